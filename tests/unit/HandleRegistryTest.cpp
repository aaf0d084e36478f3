// The registry of open devices by handle.

#include "midi/detail/HandleRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using velcadi::midi::HandleRegistry;

struct Port {
    int id = 0;
};
// Declared but not defined here, so a handle can be compared and passed on but not dereferenced.
struct HandleTag;
using Handle = HandleTag*;

TEST(HandleRegistry, EachHandleFindsItsOwnPortUntilRemovedWhateverTheOrder) {
    HandleRegistry<Port> registry;
    std::vector<Handle> handles;
    for (int i = 0; i < 6; ++i)
        handles.push_back(registry.Add<Handle>(std::make_shared<Port>(Port{i})));
    registry.Remove(handles[3]);
    registry.Remove(handles[0]);
    registry.Remove(handles[3]); // twice: no harm
    // Added after two ports were removed: handles 0 and 3 must still find nothing below, so the
    // new handle may not equal either of them.
    const Handle later = registry.Add<Handle>(std::make_shared<Port>(Port{6}));
    registry.Remove(handles[5]);

    for (const int i : {1, 2, 4}) {
        const auto port = registry.Find(handles[i]);
        ASSERT_NE(port, nullptr) << i;
        EXPECT_EQ(port->id, i);
    }
    for (const int i : {0, 3, 5})
        EXPECT_EQ(registry.Find(handles[i]), nullptr) << i;
    ASSERT_NE(registry.Find(later), nullptr);
    EXPECT_EQ(registry.Find(later)->id, 6);
    // A null handle and a made-up number must both give null rather than some port.
    EXPECT_EQ(registry.Find(Handle{}), nullptr);
    EXPECT_EQ(registry.Find(reinterpret_cast<Handle>(std::uintptr_t{1000})), nullptr);

    std::vector<int> open;
    for (const auto& port : registry.All())
        open.push_back(port->id);
    EXPECT_EQ(open, (std::vector<int>{1, 2, 4, 6}));
}

} // namespace
