#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace velcadi::midi::jack {

// Open ports per direction.
constexpr std::size_t MaxSlots = 32;

// A table of slots that the process callback reads without a lock. A slot is
// freed only after the callback has finished any cycle that may have seen it.
template <typename Slot> class SlotTable {
public:
    bool Add(Slot* slot) {
        for (auto& entry : entries_) {
            Slot* expected = nullptr;
            if (entry.compare_exchange_strong(expected, slot)) {
                return true;
            }
        }
        return false;
    }
    void Remove(Slot* slot) {
        for (auto& entry : entries_) {
            Slot* expected = slot;
            entry.compare_exchange_strong(expected, nullptr);
        }
    }
    template <typename F> void ForEach(F&& f) {
        for (auto& entry : entries_) {
            if (Slot* slot = entry.load(std::memory_order_acquire)) {
                f(*slot);
            }
        }
    }

private:
    std::array<std::atomic<Slot*>, MaxSlots> entries_{};
};

} // namespace velcadi::midi::jack
