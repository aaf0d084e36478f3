/*
 * Checks the order in which a TComponent tree is destroyed and that a component deleted early is
 * dropped from its owner, using components that log their names.
 */
#include "platform/Component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes its name into a shared list when it is destroyed.
class Recorded : public TComponent {
public:
    Recorded(TComponent* owner, std::string name, std::vector<std::string>& log)
        : TComponent(owner), log_(log) {
        Name = std::move(name);
    }
    ~Recorded() override { log_.push_back(Name); }

private:
    std::vector<std::string>& log_;
};

TEST(Component, AnOwnerDestroysItsComponentsYoungestFirst) {
    std::vector<std::string> log;
    {
        Recorded owner(nullptr, "owner", log);
        auto* first = new Recorded(&owner, "first", log); // owned
        new Recorded(first, "first's own", log);
        new Recorded(&owner, "second", log);
        // Only direct children count; the third component belongs to first.
        EXPECT_EQ(owner.Components().size(), 2u);
    }
    // A parent comes before its children because its own destructor body logs before the base
    // destructor runs.
    EXPECT_EQ(log, (std::vector<std::string>{"owner", "second", "first", "first's own"}));
}

TEST(Component, AComponentDestroyedEarlyLeavesItsOwner) {
    std::vector<std::string> log;
    Recorded owner(nullptr, "owner", log);
    auto* early = new Recorded(&owner, "early", log);
    new Recorded(&owner, "kept", log);
    // If the owner still listed it, the owner's destructor would delete it again.
    delete early;
    ASSERT_EQ(owner.Components().size(), 1u);
    EXPECT_EQ(owner.Components()[0]->Name, "kept");
}

} // namespace
