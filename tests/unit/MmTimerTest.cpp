/*
 * Checks the multimedia timer calls: setting and killing events, timer periods and the millisecond
 * clock. The first group of tests holds a ManualTimers or ManualClock guard, so events run when
 * FireTimer is called and time moves by hand; the MmTimerThreadTest group uses real timer threads
 * and waits with WaitFor. Callbacks are plain functions, so each test passes the address of its
 * own state through the user value, and that state has to outlive the event.
 */
#include "midi/mmsystem.h"
#include "midi/testing/TimerSeams.h"
#include "tests/unit/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <time.h>
#include <vector>

namespace mmtest = velcadi::mmtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velcadi::test::WaitFor;

namespace {

// What a callback was given, one entry per call.
struct Call {
    UINT Id;
    UINT Msg;
    DWORD_PTR User;
};

// Travels to Record as the event's user value. It has no lock, which suits events fired by hand,
// where the test reads the calls after FireTimer has returned.
struct Recorder {
    std::vector<Call> Calls;
    // Kills its own event from inside the call with this number (1-based).
    std::size_t KillOnCall = 0;
};

// Turns the user value back into the Recorder and logs the call first, so the size compared with
// KillOnCall is the number of the current call. The default of 0 never matches, because the size
// is at least 1 by then.
void Record(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* recorder = reinterpret_cast<Recorder*>(user);
    recorder->Calls.push_back({id, msg, user});
    if (recorder->Calls.size() == recorder->KillOnCall) {
        EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    }
}

DWORD_PTR AsUser(Recorder& recorder) {
    return reinterpret_cast<DWORD_PTR>(&recorder);
}

TEST(MmTimerTest, ManualEventsCallBackOnlyWhenFiredAndEndWhenKilled) {
    mmtest::ManualTimers timers;
    Recorder recorder;
    const UINT id = timeSetEvent(5, 1, Record, AsUser(recorder), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    // An event made under ManualTimers gets no thread, so nothing but FireTimer can call it back.
    EXPECT_EQ(mmtest::RunningTimerThreads(), 0u);

    const auto live = mmtest::LiveTimerEvents();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].id, id);
    EXPECT_EQ(live[0].delay, 5u);
    EXPECT_EQ(live[0].resolution, 1u);
    EXPECT_EQ(live[0].callback, &Record);
    EXPECT_EQ(live[0].user, AsUser(recorder));
    EXPECT_EQ(live[0].flags, TIME_PERIODIC);
    EXPECT_THAT(recorder.Calls, IsEmpty());

    ASSERT_TRUE(mmtest::FireTimer(id));
    ASSERT_TRUE(mmtest::FireTimer(id));
    ASSERT_EQ(recorder.Calls.size(), 2u);
    EXPECT_EQ(recorder.Calls[0].Id, id);
    EXPECT_EQ(recorder.Calls[0].Msg, 0u);
    EXPECT_EQ(recorder.Calls[0].User, AsUser(recorder));

    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    EXPECT_THAT(mmtest::LiveTimerEvents(), IsEmpty());
    EXPECT_FALSE(mmtest::FireTimer(id));
    // A killed id is no longer known, so a second kill reports a bad parameter instead of
    // succeeding quietly.
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
    EXPECT_EQ(recorder.Calls.size(), 2u);
}

// Covers one reason for refusal per call: a delay of zero, a null callback and the one-shot flag.
// The id 0 marks the failure, so killing 0 must fail as well.
TEST(MmTimerTest, RefusedEventsGetIdZeroAndNeverCallBack) {
    mmtest::ManualTimers timers;
    Recorder recorder;
    EXPECT_EQ(timeSetEvent(0, 5, Record, AsUser(recorder), TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(5, 5, nullptr, AsUser(recorder), TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(5, 5, Record, AsUser(recorder), TIME_ONESHOT), 0u);
    EXPECT_THAT(mmtest::LiveTimerEvents(), IsEmpty());
    EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
}

TEST(MmTimerTest, IdsAreNeverZeroAndNeverThoseOfLiveEvents) {
    mmtest::ManualTimers timers;
    Recorder recorder;
    std::vector<UINT> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(timeSetEvent(5, 5, Record, AsUser(recorder), TIME_PERIODIC));
    // Frees an id in the middle, so that the next event has a gap it might fall into. The loop
    // below compares all four ids pairwise, which means the new one must also differ from the id
    // just killed.
    ASSERT_EQ(timeKillEvent(ids[1]), TIMERR_NOERROR);
    ids.push_back(timeSetEvent(5, 5, Record, AsUser(recorder), TIME_PERIODIC));

    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_NE(ids[i], 0u);
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(ids[i], ids[j]);
    }
    for (const UINT id : {ids[0], ids[2], ids[3]})
        EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
}

// The second firing still reports true, because its callback ran and killed the event from inside;
// the third finds no event. This also shows that a callback may call timeKillEvent while FireTimer
// is running it.
TEST(MmTimerTest, AnEventKilledInsideItsFiredCallbackIsNotCalledAgain) {
    mmtest::ManualTimers timers;
    Recorder recorder;
    recorder.KillOnCall = 2;
    const UINT id = timeSetEvent(5, 5, Record, AsUser(recorder), TIME_PERIODIC);
    EXPECT_TRUE(mmtest::FireTimer(id));
    EXPECT_TRUE(mmtest::FireTimer(id));
    EXPECT_FALSE(mmtest::FireTimer(id));
    EXPECT_EQ(recorder.Calls.size(), 2u);
    EXPECT_THAT(mmtest::LiveTimerEvents(), IsEmpty());
}

TEST(MmTimerTest, TimerPeriodsAreCountedAndZeroIsRefused) {
    mmtest::ManualTimers timers;
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
    EXPECT_EQ(timeEndPeriod(0), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(5), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(5), TIMERR_NOERROR);
    // The open periods come back in ascending order with duplicates kept: beginning 5, 1 and 5
    // gives 1, 5, 5. Ending 5, then 1 twice, leaves a single 5.
    EXPECT_THAT(mmtest::OpenTimerPeriods(), ElementsAre(1u, 5u, 5u));
    EXPECT_EQ(timeEndPeriod(5), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR); // one end too many ends nothing
    EXPECT_THAT(mmtest::OpenTimerPeriods(), ElementsAre(5u));
    EXPECT_EQ(timeEndPeriod(5), TIMERR_NOERROR);
    EXPECT_THAT(mmtest::OpenTimerPeriods(), IsEmpty());
    // The log lists calls in the order made, including the two refused with a period of 0 and the
    // surplus end of 1.
    EXPECT_THAT(mmtest::TimerCalls(),
                ElementsAre("timeBeginPeriod(0)", "timeEndPeriod(0)", "timeBeginPeriod(5)",
                            "timeBeginPeriod(1)", "timeBeginPeriod(5)", "timeEndPeriod(5)",
                            "timeEndPeriod(1)", "timeEndPeriod(1)", "timeEndPeriod(5)"));
}

TEST(MmTimerTest, ManualClockWrapsAt32BitsAndGivesTheRealClockBack) {
    {
        // Starts two below the wrap: 0xFFFFFFFE plus 3 is 0x100000001, which leaves 1 in 32 bits.
        mmtest::ManualClock clock(0xFFFFFFFEu);
        EXPECT_EQ(timeGetTime(), 0xFFFFFFFEu);
        clock.Advance(3);
        EXPECT_EQ(timeGetTime(), 1u);
        clock.Set(42);
        EXPECT_EQ(timeGetTime(), 42u);
    }
    // The guard's scope has closed, so timeGetTime reads the real clock again.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The sum is formed in 64 bits and then cut to 32, so it wraps where timeGetTime does. The
    // unsigned difference below stays small even if the wrap falls between the two reads.
    const auto expected = static_cast<DWORD>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
    // Generous: the two reads only have to be of the same clock.
    EXPECT_LT(static_cast<DWORD>(timeGetTime() - expected), 1000u);
}

// ManualClock and ManualTimers are one set of hooks behind the services: each
// guard ends only its own part, in whichever order they go.
TEST(MmTimerTest, EachGuardEndsOnlyItsOwnPart) {
    Recorder recorder;
    const auto idle = [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {};
    // Set before any guard exists, so this event runs on a real thread and must survive both
    // guards coming and going. Its callback touches no state, as it may run at any time during the
    // test.
    const UINT real = timeSetEvent(1, 1, idle, 0, TIME_PERIODIC);
    ASSERT_NE(real, 0u);
    {
        mmtest::ManualClock clock(100);
        // Declared outside the inner scope so that the id can still be tried after its guard has
        // gone.
        UINT byHand = 0;
        {
            mmtest::ManualTimers timers;
            byHand = timeSetEvent(5, 5, Record, AsUser(recorder), TIME_PERIODIC);
            ASSERT_NE(byHand, 0u);
        }
        // The events fired by hand went with their guard; the real one stays.
        EXPECT_FALSE(mmtest::FireTimer(byHand));
        const auto live = mmtest::LiveTimerEvents();
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].id, real);
        EXPECT_TRUE(live[0].ownThread);
        EXPECT_EQ(timeGetTime(), 100u);
        // With the ManualTimers guard gone, neither its earlier calls nor the timeGetTime just
        // made under the clock guard alone are listed.
        EXPECT_THAT(mmtest::TimerCalls(), IsEmpty());
    }
    {
        mmtest::ManualTimers timers;
        { mmtest::ManualClock clock(7); }
        // The clock guard has ended inside the timers guard, so its fixed 7 must be gone while
        // firing by hand and the call log go on working.
        EXPECT_NE(timeGetTime(), 7u);
        const UINT byHand = timeSetEvent(5, 5, Record, AsUser(recorder), TIME_PERIODIC);
        ASSERT_TRUE(mmtest::FireTimer(byHand));
        EXPECT_EQ(recorder.Calls.size(), 1u);
        EXPECT_THAT(mmtest::TimerCalls(), ElementsAre("timeGetTime", "timeSetEvent(5, 5)"));
    }
    EXPECT_EQ(timeKillEvent(real), TIMERR_NOERROR);
    EXPECT_THAT(mmtest::LiveTimerEvents(), IsEmpty());
}

// The real timer threads from here on.

TEST(MmTimerThreadTest, PeriodicEventCallsBackOnItsOwnThreadUntilKilledFromInside) {
    // Shared between the timer thread and the test thread, hence the atomics. OnOtherThread starts
    // true and can only be cleared, so one call on the test thread is enough to fail the check.
    struct State {
        std::atomic<int> Calls{0};
        std::atomic<bool> OnOtherThread{true};
        std::thread::id TestThread = std::this_thread::get_id();
    } state;
    constexpr int KillOnCall = 3;
    const UINT id = timeSetEvent(
        1, 1,
        [](UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
            auto& state = *reinterpret_cast<State*>(user);
            if (std::this_thread::get_id() == state.TestThread)
                state.OnOtherThread = false;
            if (++state.Calls == KillOnCall) {
                EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR); // must not wait for itself
            }
        },
        reinterpret_cast<DWORD_PTR>(&state), TIME_PERIODIC);
    ASSERT_NE(id, 0u);

    // Once the thread has ended no further call can come.
    ASSERT_TRUE(WaitFor([] { return mmtest::RunningTimerThreads() == 0; }));
    EXPECT_EQ(state.Calls, KillOnCall);
    EXPECT_TRUE(state.OnOtherThread);
    EXPECT_THAT(mmtest::LiveTimerEvents(), IsEmpty());
}

// The first callback blocks until the kill has removed the event from the live ones, so the kill
// is certain to overlap a running call. If timeKillEvent returned without waiting, FirstReturned
// could still be false when it is checked.
TEST(MmTimerThreadTest, KillFromAnotherThreadReturnsOnceTheRunningCallbackHasReturned) {
    struct State {
        std::atomic<int> Calls{0};
        std::atomic<bool> FirstReturned{false};
    } state;
    const UINT id = timeSetEvent(
        1, 1,
        [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
            auto& state = *reinterpret_cast<State*>(user);
            // Later calls leave at once; the one held open is the first.
            if (++state.Calls > 1)
                return;
            // Held until the kill has taken the event from the live ones:
            // from there on it waits for this call to return.
            EXPECT_TRUE(WaitFor([] { return mmtest::LiveTimerEvents().empty(); }));
            state.FirstReturned = true;
        },
        reinterpret_cast<DWORD_PTR>(&state), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    // The kill must not come before the first call has begun, or there would be no running
    // callback to wait for.
    ASSERT_TRUE(WaitFor([&] { return state.Calls >= 1; }));

    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    EXPECT_TRUE(state.FirstReturned);
    // Taken right after the kill and compared again once the thread has ended, which shows that no
    // call slipped in after timeKillEvent returned.
    const int callsAtKill = state.Calls;

    ASSERT_TRUE(WaitFor([] { return mmtest::RunningTimerThreads() == 0; }));
    EXPECT_EQ(state.Calls, callsAtKill);
}

// The thread sleeps to each deadline: the k-th call never comes before k
// periods have passed on the services' own clock. A sleep that returns at
// once (an error taken for a wake-up) would make the calls come in a flood.
TEST(MmTimerThreadTest, EachCallWaitsForItsDeadlineOnTheServicesClock) {
    constexpr UINT PeriodMs = 5;
    constexpr int CallsWanted = 20;
    struct State {
        std::atomic<int> Calls{0};
        DWORD Times[CallsWanted]{};
    } state;
    // Read before the event is set, so no deadline can count from an earlier moment than this one.
    const DWORD start = timeGetTime();
    const UINT id = timeSetEvent(
        PeriodMs, 1,
        [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
            auto& state = *reinterpret_cast<State*>(user);
            const DWORD now = timeGetTime();
            const int call = state.Calls.load();
            // The event keeps firing until the kill, so calls past the twentieth are dropped to
            // stay inside Times.
            if (call < CallsWanted) {
                state.Times[call] = now;
                // Stored after the time is written: once the test thread sees 20 here, all the
                // entries of Times are filled and visible to it.
                state.Calls = call + 1;
            }
        },
        reinterpret_cast<DWORD_PTR>(&state), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return state.Calls == CallsWanted; }));
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);

    // Checks lower bounds alone, so a slow machine does not fail it: the first call must be at
    // least 5 ms after start and the twentieth at least 100 ms.
    for (int call = 0; call < CallsWanted; ++call)
        EXPECT_GE(state.Times[call] - start, static_cast<DWORD>(call + 1) * PeriodMs)
            << "call " << call + 1 << " came early";
}

} // namespace
