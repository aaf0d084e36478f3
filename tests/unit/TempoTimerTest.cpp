/*
 * Drives a TTempoTimer by a clock and timer services that the test moves by hand, and checks which
 * callback delivers which tick. Fire advances the clock, runs one callback and reads the tick from
 * Delivered, where the handler puts it; Run and RunUntilTicks repeat this one period at a time.
 * The expected numbers fit one rule: a tick is due once TimerCount periods reach TickCount tick
 * lengths. Starting, stopping and the setters are checked by these counters and by the log of
 * service calls. The last two tests use the real timer thread and wait for it to end.
 */
#include "timing/TempoTimer.h"

#include "midi/testing/TimerSeams.h"
#include "platform/Exception.h"
#include "tests/unit/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mmtest = velcadi::mmtest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using velcadi::test::WaitFor;

namespace {

// Opens the schedule's state to the tests.
class TProbeTimer : public TTempoTimer {
public:
    using TTempoTimer::LastTime;
    using TTempoTimer::TickCount;
    using TTempoTimer::TickLength;
    using TTempoTimer::TimerCount;
    using TTempoTimer::TimerID;
    using TTempoTimer::TTempoTimer;
};

// Lies outside the tick numbers 0 to 95, so it cannot be taken for a delivered tick.
constexpr int NoTick = -1;

// The ticks delivered by a run of callbacks, and where.
struct Schedule {
    // Numbers and Callbacks run in parallel: entry i of both belongs to the same tick.
    std::vector<int> Numbers;   // tick numbers in order
    std::vector<int> Callbacks; // the 1-based callback that delivered each
    std::vector<int> Gaps() const {
        // One entry fewer than there are ticks, and none for zero or one tick: ticks at callbacks
        // 1, 6 and 10 give the gaps 5 and 4.
        std::vector<int> gaps;
        for (std::size_t i = 1; i < Callbacks.size(); ++i)
            gaps.push_back(Callbacks[i] - Callbacks[i - 1]);
        return gaps;
    }
};

// Spells a call as the log of timer calls does, for values known only at run time, such as an
// event's id.
std::string Str(const char* call, UINT value) {
    return std::string(call) + "(" + std::to_string(value) + ")";
}

// A timer on the hand-driven clock and timer: a test fires its callbacks one
// by one on the test's thread.
class TempoTimerTest : public ::testing::Test {
protected:
    static constexpr DWORD StartTime = 1000;

    TempoTimerTest() {
        // Fire learns of a tick only through Delivered, so a test that sets a handler of its own
        // must push the tick there too.
        Timer.OnTimer = [this](TObject* Sender, char Tick) {
            EXPECT_EQ(Sender, &Timer);
            Delivered.push_back(Tick);
        };
    }

    UINT EventId() const {
        // Meant for a running timer, when exactly one event is live. With none it fails the test
        // and returns 0 instead of reading the front of an empty list.
        const auto events = mmtest::LiveTimerEvents();
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? 0 : events.front().id;
    }

    // One callback of the running event after `elapsed` ms; the tick it
    // delivered, or NoTick.
    int Fire(DWORD elapsed) {
        // The clock moves first, so the callback already reads the later time. An `elapsed` of 0
        // stands for a callback that arrives together with the one before it.
        Clock.Advance(elapsed);
        const std::size_t before = Delivered.size();
        EXPECT_TRUE(mmtest::FireTimer(EventId()));
        return Delivered.size() > before ? Delivered.back() : NoTick;
    }

    // `count` callbacks, one period apart.
    Schedule Run(int count) {
        Schedule schedule;
        // Callbacks are numbered from 1 in each run, not from the start of the timer.
        for (int callback = 1; callback <= count; ++callback) {
            const int tick = Fire(static_cast<DWORD>(Timer.Resolution()));
            if (tick != NoTick) {
                schedule.Numbers.push_back(tick);
                schedule.Callbacks.push_back(callback);
            }
        }
        return schedule;
    }

    // Fires until `ticks` more ticks have come; the callbacks that took.
    int RunUntilTicks(std::size_t ticks) {
        const std::size_t target = Delivered.size() + ticks;
        int callbacks = 0;
        // The cap ends a run in which no more ticks come. Ten ticks from a start at tempo 120 take
        // 39 callbacks: the tenth is due at 9 × 20.833 = 187.5 ms, which 38 periods after the
        // first callback reach.
        while (Delivered.size() < target && callbacks < 100000) {
            Fire(static_cast<DWORD>(Timer.Resolution()));
            ++callbacks;
        }
        return callbacks;
    }

    // Members are destroyed in reverse order, so Clock and Timers must stand before Timer: its
    // destructor still calls the services when it is running.
    mmtest::ManualClock Clock{StartTime};
    mmtest::ManualTimers Timers;
    TProbeTimer Timer{nullptr};
    std::vector<int> Delivered;
};

TEST_F(TempoTimerTest, NewTimerHasItsDefaultsAndStartsNothing) {
    EXPECT_FALSE(Timer.Enabled());
    EXPECT_EQ(Timer.Tempo(), 120);
    EXPECT_EQ(Timer.Resolution(), 5);
    EXPECT_EQ(Timer.Accuracy(), 5u);
    EXPECT_EQ(Timer.MaxPending(), 2);
    // 60000 ms ÷ 120 beats ÷ 24 ticks a beat. In the same way tempo 100 gives 25 ms and tempo 600
    // gives 4.17 ms.
    EXPECT_NEAR(static_cast<double>(Timer.TickLength), 20.8333333333, 1e-9);
    EXPECT_EQ(Timer.TickCount, 0);
    EXPECT_EQ(Timer.TimerCount, 0);
    EXPECT_EQ(Timer.TimerID, 0u);
    EXPECT_THAT(mmtest::LiveTimerEvents(), IsEmpty());
    EXPECT_THAT(mmtest::TimerCalls(), IsEmpty());
}

TEST_F(TempoTimerTest, StartAndStopCallTheServicesInOrder) {
    // Near the top of the 32-bit range, so that LastTime is seen to keep the whole unsigned value.
    Clock.Set(0xFFFFFFF0u);
    Timer.SetEnabled(true);
    const UINT id = EventId();
    EXPECT_EQ(Timer.TimerID, id);
    EXPECT_EQ(Timer.LastTime, 0xFFFFFFF0u);
    EXPECT_THAT(mmtest::TimerCalls(),
                ElementsAre("timeBeginPeriod(5)", "timeSetEvent(5, 5)", "timeGetTime"));
    const auto event = mmtest::LiveTimerEvents().front();
    EXPECT_EQ(event.callback, &TimerCallback);
    EXPECT_EQ(event.user, reinterpret_cast<DWORD_PTR>(&Timer));
    EXPECT_EQ(event.flags, TIME_PERIODIC);

    mmtest::ClearTimerCalls();
    Timer.SetEnabled(false);
    // Windows wants each timeBeginPeriod matched by a timeEndPeriod with the same value; the empty
    // list of open periods below confirms the pair.
    EXPECT_THAT(mmtest::TimerCalls(), ElementsAre(Str("timeKillEvent", id), "timeEndPeriod(5)"));
    EXPECT_EQ(Timer.TimerID, 0u);
    EXPECT_THAT(mmtest::LiveTimerEvents(), IsEmpty());
    EXPECT_THAT(mmtest::OpenTimerPeriods(), IsEmpty());
}

struct ScheduleRow {
    unsigned short Tempo;
    int FirstGap;          // callbacks from tick 1 to tick 2
    std::set<int> Gaps;    // the gaps between ticks within a cycle
    int GapAfterTickZero;  // callbacks from tick 0 to the next tick 1
    int CallbacksPerCycle; // from one tick 1 to the next
};

class TempoScheduleTest : public TempoTimerTest,
                          public ::testing::WithParamInterface<ScheduleRow> {};

TEST_P(TempoScheduleTest, TicksFallOnWholeCallbacksAndNumber1To95Then0) {
    const ScheduleRow& row = GetParam();
    Timer.SetTempo(row.Tempo);
    Timer.SetEnabled(true);
    // Stops just before a third cycle: at tempo 120 the 192nd tick comes at callback 798 and the
    // next would come at 803, one after the 802 run here.
    const Schedule schedule = Run(2 * row.CallbacksPerCycle);

    // Two whole cycles from the first callback, which delivers tick 1.
    ASSERT_EQ(schedule.Numbers.size(), 2u * TTempoTimer::TicksPerCycle);
    EXPECT_EQ(schedule.Callbacks.front(), 1);
    std::vector<int> numbers;
    for (int cycle = 0; cycle < 2; ++cycle)
        for (int tick = 1; tick <= TTempoTimer::TicksPerCycle; ++tick)
            numbers.push_back(tick % TTempoTimer::TicksPerCycle);
    EXPECT_THAT(schedule.Numbers, ElementsAreArray(numbers));

    const std::vector<int> gaps = schedule.Gaps();
    EXPECT_EQ(gaps.front(), row.FirstGap);
    const int afterZero = TTempoTimer::TicksPerCycle - 1; // index of the gap from tick 0 to 1
    EXPECT_EQ(gaps[afterZero], row.GapAfterTickZero);
    // The gap after tick 0 is left out because it may differ from the others: at tempo 100 it is 6
    // and they are 5.
    for (std::size_t i = 0; i < gaps.size(); ++i)
        if (i != static_cast<std::size_t>(afterZero)) {
            EXPECT_TRUE(row.Gaps.contains(gaps[i])) << "gap " << i << " is " << gaps[i];
        }
    EXPECT_EQ(schedule.Callbacks[TTempoTimer::TicksPerCycle] - schedule.Callbacks[0],
              row.CallbacksPerCycle);
}

// A cycle is the way to tick 0 plus the gap after it. At tempo 120 tick 0 is due at 95 × 20.833 =
// 1979.2 ms, which takes 396 periods, and 5 more make 401. Tempo 100 gives 95 × 5 + 6 = 481, and
// tempo 600 gives 95 + 1 = 96.
INSTANTIATE_TEST_SUITE_P(
    Tempos, TempoScheduleTest,
    ::testing::Values(
        // 20.833 ms a tick: 4 or 5 callbacks, the first gap 5.
        ScheduleRow{120, 5, {4, 5}, 5, 401},
        // Exactly 25 ms: 5 callbacks, but 6 after tick 0 as the cycle re-bases.
        ScheduleRow{100, 5, {5}, 6, 481},
        // Shorter than a callback: one tick each, 200 a second.
        ScheduleRow{600, 1, {1}, 1, 96}),
    [](const auto& info) { return "Tempo" + std::to_string(info.param.Tempo); });

TEST_F(TempoTimerTest, DisablingClearsTheCountersAndEnablingStartsAgainAtTick1) {
    Timer.SetEnabled(true);
    RunUntilTicks(10);
    Run(2); // between ticks: TimerCount is off the tick
    ASSERT_EQ(Timer.TickCount, 10);

    Timer.SetEnabled(false);
    EXPECT_EQ(Timer.TickCount, 0);
    EXPECT_EQ(Timer.TimerCount, 0);

    Timer.SetEnabled(true);
    // With the old counters this callback would bring no tick: the 41 periods before it make 205
    // ms, and tick 11 is due at 208.3 ms.
    EXPECT_EQ(Fire(5), 1);
}

struct SetterRow {
    const char* Name;
    std::function<void(TTempoTimer&)> Set;
    bool Restarts;
    bool Rebases; // a new tick length or period: TimerCount moves
    // Delay is compared only in rows that restart; Accuracy is compared in every row, as the
    // period left open at the end.
    UINT Delay;   // of the restarted event
    UINT Accuracy;
};

class TempoSetterTest : public TempoTimerTest, public ::testing::WithParamInterface<SetterRow> {};

TEST_P(TempoSetterTest, ChangesRestartARunningTimerAndKeepTheTickNumber) {
    const SetterRow& row = GetParam();
    Timer.SetEnabled(true);
    RunUntilTicks(10);
    Run(2);
    const UINT id = EventId();
    const auto tickLength = Timer.TickLength;
    const auto timerCount = Timer.TimerCount;
    const DWORD lastTime = Timer.LastTime;
    // Moves the clock past the last callback, so that a LastTime read afresh on a restart differs
    // from one left alone.
    Clock.Advance(3);
    mmtest::ClearTimerCalls();

    row.Set(Timer);

    EXPECT_TRUE(Timer.Enabled());
    EXPECT_EQ(Timer.TickCount, 10);
    if (row.Restarts) {
        // The old event and period go before the new ones are opened, and timeEndPeriod gets the
        // old accuracy of 5 even where the row sets another.
        EXPECT_THAT(mmtest::TimerCalls(), ElementsAre(Str("timeKillEvent", id), "timeEndPeriod(5)",
                                                      Str("timeBeginPeriod", row.Accuracy),
                                                      "timeSetEvent(" + std::to_string(row.Delay) +
                                                          ", " + std::to_string(row.Accuracy) + ")",
                                                      "timeGetTime"));
        EXPECT_EQ(Timer.LastTime, Clock.Now());
    } else {
        EXPECT_THAT(mmtest::TimerCalls(), IsEmpty());
        EXPECT_EQ(Timer.LastTime, lastTime);
    }
    // Where a row does rebase, the new values are left to a test of their own; here the other rows
    // must leave both untouched.
    if (!row.Rebases) {
        EXPECT_EQ(Timer.TickLength, tickLength);
        EXPECT_EQ(Timer.TimerCount, timerCount);
    }
    // Exactly one period stays open, so a restart has neither left the old one behind nor closed
    // the new one.
    EXPECT_THAT(mmtest::OpenTimerPeriods(), ElementsAre(row.Accuracy));
}

// The resolution becomes the event's delay, while the accuracy goes to both timeBeginPeriod and
// timeSetEvent: resolution 10 gives 10 and 5, accuracy 2 gives 5 and 2. Setting the present value,
// or a resolution of zero or less, must not touch the services.
INSTANTIATE_TEST_SUITE_P(
    Setters, TempoSetterTest,
    ::testing::Values(
        SetterRow{"Tempo", [](TTempoTimer& t) { t.SetTempo(100); }, true, true, 5, 5},
        SetterRow{"Resolution", [](TTempoTimer& t) { t.SetResolution(10); }, true, true, 10, 5},
        SetterRow{"Accuracy", [](TTempoTimer& t) { t.SetAccuracy(2); }, true, false, 5, 2},
        SetterRow{"SameTempo", [](TTempoTimer& t) { t.SetTempo(120); }, false, false, 5, 5},
        SetterRow{"SameResolution", [](TTempoTimer& t) { t.SetResolution(5); }, false, false, 5, 5},
        SetterRow{"SameAccuracy", [](TTempoTimer& t) { t.SetAccuracy(5); }, false, false, 5, 5},
        SetterRow{"EnabledAgain", [](TTempoTimer& t) { t.SetEnabled(true); }, false, false, 5, 5},
        SetterRow{"MaxPending", [](TTempoTimer& t) { t.SetMaxPending(7); }, false, false, 5, 5},
        SetterRow{"ZeroResolution", [](TTempoTimer& t) { t.SetResolution(0); }, false, false, 5, 5},
        SetterRow{"NegativeResolution", [](TTempoTimer& t) { t.SetResolution(-5); }, false, false,
                  5, 5}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TempoTimerTest, ARefusedResolutionIsNotStored) {
    Timer.SetResolution(0);
    Timer.SetResolution(-5);
    EXPECT_EQ(Timer.Resolution(), 5);
}

TEST_F(TempoTimerTest, ANewTickLengthOrPeriodRebasesTheScheduleAndTheNumberingGoesOn) {
    Timer.SetEnabled(true);
    RunUntilTicks(10);

    // TimerCount = trunc(10 ticks × tick length ÷ period), truncated, not rounded.
    Timer.SetTempo(100); // 250 ms ÷ 5
    EXPECT_EQ(Timer.TimerCount, 50);
    Timer.SetResolution(7); // 250 ms ÷ 7 = 35.7
    EXPECT_EQ(Timer.TimerCount, 35);
    Timer.SetTempo(83); // 301.2 ms ÷ 7 = 43.03
    EXPECT_EQ(Timer.TimerCount, 43);
    EXPECT_EQ(Timer.TickCount, 10);

    // 43 periods are 301 ms, just short of the 301.2 ms at which tick 11 is due; 44 are 308 ms and
    // bring it.
    EXPECT_EQ(Fire(7), NoTick);
    EXPECT_EQ(Fire(7), 11);
}

TEST_F(TempoTimerTest, WithoutAHandlerTheCountersStandStillButTheClockIsFollowed) {
    Timer.SetTempo(100); // a limit of 50 ms
    auto handler = std::exchange(Timer.OnTimer, nullptr);
    Timer.SetEnabled(true);
    // Each callback comes 40 ms after the last, within the limit. Had LastTime stood still
    // meanwhile, the callback after the handler returns would be 160 ms late and would be skipped.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Fire(40), NoTick);
    EXPECT_EQ(Timer.TickCount, 0);
    EXPECT_EQ(Timer.TimerCount, 0);
    EXPECT_EQ(Timer.LastTime, Clock.Now());

    Timer.OnTimer = handler;
    EXPECT_EQ(Fire(40), 1);
}

struct CatchUpRow {
    DWORD Start;
    DWORD Elapsed;
    bool Processed;
};

class CatchUpLimitTest : public TempoTimerTest, public ::testing::WithParamInterface<CatchUpRow> {};

TEST_P(CatchUpLimitTest, ACallbackMoreThanMaxPendingTickLengthsLateIsSkipped) {
    const CatchUpRow& row = GetParam();
    Timer.SetTempo(100); // exactly 25 ms a tick: 2 tick lengths are 50 ms
    Clock.Set(row.Start);
    Timer.SetEnabled(true);

    // The limit itself still passes: 50 ms late delivers tick 1, 51 ms does not.
    EXPECT_EQ(Fire(row.Elapsed), row.Processed ? 1 : NoTick);
    // A skipped callback brings LastTime one period nearer to the clock.
    EXPECT_EQ(Timer.LastTime, row.Processed ? Clock.Now() : row.Start + 5);
}

// Unsigned subtraction carries the distance over the wrap: 50 ms after 0xFFFFFFF0 the clock reads
// 0x22, and 0x22 − 0xFFFFFFF0 is 50 again in 32 bits.
INSTANTIATE_TEST_SUITE_P(Elapsed, CatchUpLimitTest,
                         ::testing::Values(CatchUpRow{1000, 50, true}, CatchUpRow{1000, 51, false},
                                           // The 32-bit clock wraps between the two reads.
                                           CatchUpRow{0xFFFFFFF0u, 50, true},
                                           CatchUpRow{0xFFFFFFF0u, 51, false},
                                           CatchUpRow{0xFFFFFFFFu, 1, true}),
                         [](const auto& info) {
                             // Both values are in the name because starts repeat between rows, and
                             // googletest needs a unique name for each.
                             return "From" + std::to_string(info.param.Start) + "After" +
                                    std::to_string(info.param.Elapsed);
                         });

TEST_F(TempoTimerTest, LateCallbacksArrivingTogetherLetTicksResume) {
    Timer.SetTempo(600); // 4.17 ms a tick: a limit of 8.3 ms
    Timer.SetEnabled(true);
    ASSERT_EQ(Fire(5), 1);

    // The thread was held up for 30 ms; its missed periods then come at once.
    Clock.Advance(30);
    std::vector<int> ticks;
    // The clock stands still here, and each skipped callback brings LastTime 5 ms closer. The
    // callbacks find themselves 30, 25, 20, 15 and 10 ms late, all over 8.3 ms; the sixth is 5 ms
    // late and delivers tick 2, the seventh 0 ms late and delivers tick 3.
    for (int i = 0; i < 7; ++i)
        ticks.push_back(Fire(0));
    EXPECT_THAT(ticks, ElementsAre(NoTick, NoTick, NoTick, NoTick, NoTick, 2, 3));
}

struct OverRow {
    unsigned short Tempo;
    unsigned short MaxPending;
};

class AlwaysOverTest : public TempoTimerTest, public ::testing::WithParamInterface<OverRow> {};

TEST_P(AlwaysOverTest, NoTickComesWhenEveryPeriodIsOverTheLimit) {
    Timer.SetTempo(GetParam().Tempo);
    Timer.SetMaxPending(GetParam().MaxPending);
    Timer.SetEnabled(true);
    // Clock and LastTime both move 5 ms per callback, so the lag is 5 ms each time and never gets
    // under the limit. A skipped callback does not count as a period, which keeps TimerCount at 0.
    EXPECT_THAT(Run(100).Numbers, IsEmpty());
    EXPECT_EQ(Timer.TimerCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, AlwaysOverTest,
                         ::testing::Values(OverRow{120, 0},
                                           // 2 tick lengths of 2.4975 ms are under 5 ms.
                                           OverRow{1001, 2}),
                         [](const auto& info) {
                             return "Tempo" + std::to_string(info.param.Tempo) + "MaxPending" +
                                    std::to_string(info.param.MaxPending);
                         });

TEST_F(TempoTimerTest, TempoZeroIsStoredButRaisesAndKeepsTheOldTickLength) {
    Timer.SetEnabled(true);
    RunUntilTicks(10);
    Run(2);
    const auto tickLength = Timer.TickLength;
    const auto timerCount = Timer.TimerCount;
    const UINT id = EventId();
    mmtest::ClearTimerCalls();

    // The exception does not undo the call: afterwards Tempo reads 0 while TickLength is still
    // 20.833 ms.
    EXPECT_THROW(Timer.SetTempo(0), EZeroDivide);
    EXPECT_EQ(Timer.Tempo(), 0);
    EXPECT_EQ(Timer.TickLength, tickLength);
    EXPECT_EQ(Timer.TimerCount, timerCount);
    // Restarted as for any change, and ticking on at the old tick length.
    EXPECT_THAT(mmtest::TimerCalls(),
                ElementsAre(Str("timeKillEvent", id), "timeEndPeriod(5)", "timeBeginPeriod(5)",
                            "timeSetEvent(5, 5)", "timeGetTime"));
    EXPECT_TRUE(Timer.Enabled());
    // The timer has had 39 + 2 = 41 callbacks. Tick 11 needs 42 whole periods to reach 208.3 ms
    // and so comes at the 43rd, the second of this run.
    const Schedule next = Run(2);
    EXPECT_THAT(next.Numbers, ElementsAre(11));
    EXPECT_THAT(next.Callbacks, ElementsAre(2)); // due at 10 × 20.833 ms

    mmtest::ClearTimerCalls();
    EXPECT_NO_THROW(Timer.SetTempo(0)); // the same value: nothing happens
    EXPECT_THAT(mmtest::TimerCalls(), IsEmpty());
}

TEST_F(TempoTimerTest, AHandlerMayDisableTheTimerFromInsideItsTick) {
    Timer.OnTimer = [this](TObject*, char Tick) {
        Delivered.push_back(Tick);
        if (Tick == 3)
            Timer.SetEnabled(false);
    };
    Timer.SetEnabled(true);
    const UINT id = EventId();
    mmtest::ClearTimerCalls();

    int callbacks = 0;
    // Uses the saved id, since EventId would fail the test once the event is gone; FireTimer
    // returning false then ends the loop. The clock is not moved: ticks are counted in callbacks,
    // and tick 3 comes at the tenth.
    while (mmtest::FireTimer(id) && callbacks < 1000)
        ++callbacks;

    EXPECT_THAT(Delivered, ElementsAre(1, 2, 3));
    EXPECT_FALSE(Timer.Enabled());
    // The counters must still be zero after the handler has returned, so the callback may not
    // count on once its tick has disabled the timer.
    EXPECT_EQ(Timer.TickCount, 0);
    EXPECT_EQ(Timer.TimerCount, 0);
    EXPECT_THAT(mmtest::LiveTimerEvents(), IsEmpty());
    // A superset, because the callbacks' own service calls are in the log as well.
    EXPECT_THAT(mmtest::TimerCalls(), ::testing::IsSupersetOf({Str("timeKillEvent", id),
                                                               std::string("timeEndPeriod(5)")}));
}

TEST_F(TempoTimerTest, DestroyingATimerStopsItsEventAndEndsItsPeriod) {
    auto running = std::make_unique<TTempoTimer>(nullptr);
    running->SetEnabled(true);
    auto stopped = std::make_unique<TTempoTimer>(nullptr);
    // Only `running` has an event; `stopped` and the fixture's Timer were never enabled, so
    // `stopped` covers destruction with nothing to end.
    ASSERT_EQ(mmtest::LiveTimerEvents().size(), 1u);

    running.reset();
    stopped.reset();
    EXPECT_THAT(mmtest::LiveTimerEvents(), IsEmpty());
    EXPECT_THAT(mmtest::OpenTimerPeriods(), IsEmpty());
}

// The real timer thread: only that ticks come and that they stop.

TEST(TempoTimerThreadTest, TicksComeOnTheTimerThreadUntilTheHandlerDisablesTheTimer) {
    constexpr int LastTick = 5;
    TTempoTimer timer(nullptr);
    timer.SetTempo(600); // a tick every callback
    std::atomic<int> ticks{0};
    timer.OnTimer = [&](TObject*, char) {
        // This runs on the timer's own thread, so disabling must not wait here for the running
        // callback to finish: it would wait for itself.
        if (++ticks == LastTick)
            timer.SetEnabled(false);
    };
    timer.SetEnabled(true);

    // Once the thread has ended no further tick can come.
    ASSERT_TRUE(WaitFor([&] { return !timer.Enabled() && mmtest::RunningTimerThreads() == 0; }));
    EXPECT_EQ(ticks, LastTick);
}

TEST(TempoTimerThreadTest, NoTickComesOnceDisablingOnAnotherThreadHasReturned) {
    TTempoTimer timer(nullptr);
    timer.SetTempo(600);
    std::atomic<int> ticks{0};
    timer.OnTimer = [&](TObject*, char) { ++ticks; };
    timer.SetEnabled(true);
    // Ticks must be seen to come first; otherwise a timer that never ran would pass.
    ASSERT_TRUE(WaitFor([&] { return ticks >= 3; }));

    timer.SetEnabled(false);
    // Read only after SetEnabled has returned. A tick delivered later would raise the count before
    // the thread ends, and the comparison below would fail.
    const int ticksAtStop = ticks;
    ASSERT_TRUE(WaitFor([] { return mmtest::RunningTimerThreads() == 0; }));
    EXPECT_EQ(ticks, ticksAtStop);
}

} // namespace
