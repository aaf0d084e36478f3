/*
 * Raises the calling thread to SCHED_FIFO within its soft RLIMIT_RTPRIO, and answers 0 at each
 * refusal, leaving its scheduling as it was.
 */
#include "midi/detail/RealtimePriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace velcadi::midi {

int RequestRealtimePriority() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0)
        return 0;
    // RLIM_INFINITY is handled apart from the numeric limits: a limit of 10 gives 10, one of 95
    // gives 20.
    const rlim_t allowed =
        limit.rlim_cur == RLIM_INFINITY
            ? static_cast<rlim_t>(TimerRealtimePriority)
            : std::min(limit.rlim_cur, static_cast<rlim_t>(TimerRealtimePriority));
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    sched_param param{};
    param.sched_priority = std::max(lowest, static_cast<int>(allowed));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        return 0; // a container or a policy may refuse what the limit allows
    return param.sched_priority;
}

} // namespace velcadi::midi
