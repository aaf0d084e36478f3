#pragma once

// Real-time scheduling for the thread that paces sends, where the user may
// have it: SCHED_FIFO within the RLIMIT_RTPRIO the system grants (members of
// the `audio` group usually get 95 or 99). Elsewhere the thread runs as
// before, and nobody is told: ordinary scheduling is the normal case. On
// Windows, where any user may, the thread runs time-critical
// (RealtimePriorityWin.cpp).

namespace velcadi::midi {

// The SCHED_FIFO priority asked for when the limit allows it: above ordinary
// threads, below the audio servers' own (JACK runs its cycle at 70 or more by
// default), so a paced send never delays a server's period.
constexpr int TimerRealtimePriority = 20;

// Called on the thread to raise: switches it to SCHED_FIFO at the highest
// priority up to TimerRealtimePriority that RLIMIT_RTPRIO allows. Returns the
// priority it got, or 0 when it stays with ordinary scheduling. On Windows:
// THREAD_PRIORITY_TIME_CRITICAL, which reads as 15.
int RequestRealtimePriority();

// Any thread: the priority the latest timer thread got from
// RequestRealtimePriority (0: ordinary scheduling; -1: none asked yet). For
// benchmarks and diagnostics.
int LastTimerPriority();
void NoteTimerPriority(int priority);

} // namespace velcadi::midi
