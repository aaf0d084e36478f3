#include "midi/detail/RealtimePriority.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <thread>

using namespace velcadi::midi;

namespace {

struct Scheduling {
    int granted = -1; // what RequestRealtimePriority returned
    int policy = -1;  // the thread's policy and priority afterwards
    int priority = -1;
};

// Asks on a thread of its own, which ends with the answer: the test's threads
// keep their scheduling.
Scheduling AskOnNewThread() {
    Scheduling result;
    std::thread([&] {
        result.granted = RequestRealtimePriority();
        sched_param param{};
        if (pthread_getschedparam(pthread_self(), &result.policy, &param) == 0) {
            result.priority = param.sched_priority;
        }
    }).join();
    return result;
}

// Sets the soft RLIMIT_RTPRIO for the test's span, raising the hard limit
// where the process may; restores both after.
class ScopedRtprioLimit {
public:
    explicit ScopedRtprioLimit(rlim_t soft) {
        saved_ = getrlimit(RLIMIT_RTPRIO, &before_) == 0;
        rlimit wanted = before_;
        wanted.rlim_cur = soft;
        if (wanted.rlim_max != RLIM_INFINITY && wanted.rlim_max < soft) {
            wanted.rlim_max = soft; // only with the privilege to raise it
        }
        set_ = saved_ && setrlimit(RLIMIT_RTPRIO, &wanted) == 0;
    }
    ScopedRtprioLimit(const ScopedRtprioLimit&) = delete;
    ScopedRtprioLimit& operator=(const ScopedRtprioLimit&) = delete;
    ~ScopedRtprioLimit() {
        if (set_) {
            EXPECT_EQ(setrlimit(RLIMIT_RTPRIO, &before_), 0);
        }
    }
    bool Set() const { return set_; }

private:
    rlimit before_{};
    bool saved_ = false;
    bool set_ = false;
};

TEST(RealtimePriority, WithoutAnAllowanceTheThreadStaysOrdinary) {
    ScopedRtprioLimit limit(0);
    ASSERT_TRUE(limit.Set());
    const Scheduling got = AskOnNewThread();
    EXPECT_EQ(got.granted, 0);
    EXPECT_EQ(got.policy, SCHED_OTHER);
}

// Within the allowance, up to the timer's own priority; a system that refuses
// what the limit allows (a container without real-time time) leaves the
// thread ordinary, which the test cannot tell from a fault and skips.
TEST(RealtimePriority, WithinTheAllowanceTheThreadGetsFifo) {
    struct Case {
        rlim_t limit;
        int expected;
    };
    for (const Case& c : {Case{1, 1}, Case{5, 5}, Case{99, TimerRealtimePriority}}) {
        SCOPED_TRACE(c.limit);
        ScopedRtprioLimit limit(c.limit);
        if (!limit.Set()) {
            GTEST_SKIP() << "RLIMIT_RTPRIO cannot be raised to " << c.limit << " here";
        }
        const Scheduling got = AskOnNewThread();
        if (got.granted == 0 && got.policy == SCHED_OTHER) {
            GTEST_SKIP() << "the system refuses SCHED_FIFO within the limit";
        }
        EXPECT_EQ(got.granted, c.expected);
        EXPECT_EQ(got.policy, SCHED_FIFO);
        EXPECT_EQ(got.priority, c.expected);
    }
}

} // namespace
