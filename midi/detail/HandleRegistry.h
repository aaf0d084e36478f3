#pragma once

// The open devices of one direction, by handle. A handle is a number that is
// never given out twice, so a closed device's handle stays invalid even when
// its memory is reused; every call looks its handle up here first.
//
// Few devices are open at a time and handles only grow, so the ports are kept
// in the order of their handles in one small array: a lookup is a short
// search of it, with no hashing and no allocation.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velcadi::midi {

template <class Port> class HandleRegistry {
public:
    template <class Handle> Handle Add(std::shared_ptr<Port> port) {
        const std::lock_guard lock(mutex_);
        const std::uintptr_t id = next_++;
        ports_.emplace_back(id, std::move(port)); // the largest handle yet: the order holds
        return reinterpret_cast<Handle>(id);
    }

    // Null for a null, stale or unknown handle. The caller's copy keeps the
    // port alive for the length of its call.
    template <class Handle> std::shared_ptr<Port> Find(Handle handle) const {
        const std::lock_guard lock(mutex_);
        const auto it = Locate(reinterpret_cast<std::uintptr_t>(handle));
        return it == ports_.end() ? nullptr : it->second;
    }

    // Calls `use` with the port of `handle` while the registry's lock is held,
    // which keeps the port alive with no reference of its own: for a short
    // step that calls nothing of the registry. False, without calling it, for
    // a null, stale or unknown handle.
    template <class Handle, class Use> bool With(Handle handle, Use&& use) const {
        const std::lock_guard lock(mutex_);
        const auto it = Locate(reinterpret_cast<std::uintptr_t>(handle));
        if (it == ports_.end())
            return false;
        std::forward<Use>(use)(*it->second);
        return true;
    }

    template <class Handle> void Remove(Handle handle) {
        const std::lock_guard lock(mutex_);
        if (const auto it = Locate(reinterpret_cast<std::uintptr_t>(handle)); it != ports_.end())
            ports_.erase(it);
    }

    std::vector<std::shared_ptr<Port>> All() const {
        std::vector<std::shared_ptr<Port>> ports;
        All(ports);
        return ports;
    }

    // The same into `ports`, in place of what it held: a caller that keeps
    // its vector allocates nothing.
    void All(std::vector<std::shared_ptr<Port>>& ports) const {
        ports.clear();
        const std::lock_guard lock(mutex_);
        for (const auto& entry : ports_)
            ports.push_back(entry.second);
    }

private:
    using Entry = std::pair<std::uintptr_t, std::shared_ptr<Port>>;

    // Under the lock: the port of `id`, or end().
    typename std::vector<Entry>::const_iterator Locate(std::uintptr_t id) const {
        const auto it = std::lower_bound(
            ports_.begin(), ports_.end(), id,
            [](const Entry& entry, std::uintptr_t wanted) { return entry.first < wanted; });
        return it != ports_.end() && it->first == id ? it : ports_.end();
    }

    mutable std::mutex mutex_;
    std::uintptr_t next_ = 1;  // 0 is the null handle
    std::vector<Entry> ports_; // by handle, ascending
};

} // namespace velcadi::midi
