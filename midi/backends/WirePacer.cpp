#include "midi/backends/WirePacer.h"

#include <algorithm>

namespace velcadi::midi {

WirePacer::Time WirePacer::Backlog(Time now) const noexcept {
    return wireFreeAt_ > now ? wireFreeAt_ - now : Time::zero();
}

std::size_t WirePacer::Allowance(Time now) const noexcept {
    const auto queued = static_cast<std::size_t>((Backlog(now) + WireByteTime - Time(1)) /
                                                 WireByteTime); // bytes still queued, rounded up
    return queued >= maxAhead_ ? 0 : maxAhead_ - queued;
}

WirePacer::Time WirePacer::When(std::size_t bytes, Time now) const noexcept {
    const std::size_t fits = std::min(bytes, maxAhead_);
    // The piece may go once the queue in front of the wire has drained to
    // what leaves room for it.
    const Time ready = wireFreeAt_ == Time::min() ? now : wireFreeAt_ - WireTime(maxAhead_ - fits);
    return std::max(now, ready);
}

void WirePacer::Sent(std::size_t bytes, Time now) noexcept {
    wireFreeAt_ = std::max(wireFreeAt_, now) + WireTime(bytes);
}

} // namespace velcadi::midi
