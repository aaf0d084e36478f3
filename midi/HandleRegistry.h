#pragma once

// The open devices of one direction, by handle. A handle is a number that is
// never given out twice, so a closed device's handle stays invalid even when
// its memory is reused; every call looks its handle up here first.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace velcadi::midi {

template <class Port> class HandleRegistry {
public:
    template <class Handle> Handle Add(std::shared_ptr<Port> port) {
        const std::lock_guard lock(mutex_);
        const std::uintptr_t id = next_++;
        ports_.emplace(id, std::move(port));
        return reinterpret_cast<Handle>(id);
    }

    // Null for a null, stale or unknown handle. The caller's copy keeps the
    // port alive for the length of its call.
    template <class Handle> std::shared_ptr<Port> Find(Handle handle) const {
        const std::lock_guard lock(mutex_);
        const auto it = ports_.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == ports_.end() ? nullptr : it->second;
    }

    template <class Handle> void Remove(Handle handle) {
        const std::lock_guard lock(mutex_);
        ports_.erase(reinterpret_cast<std::uintptr_t>(handle));
    }

    std::vector<std::shared_ptr<Port>> All() const {
        const std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<Port>> ports;
        for (const auto& entry : ports_)
            ports.push_back(entry.second);
        return ports;
    }

private:
    mutable std::mutex mutex_;
    std::uintptr_t next_ = 1; // 0 is the null handle
    std::unordered_map<std::uintptr_t, std::shared_ptr<Port>> ports_;
};

} // namespace velcadi::midi
