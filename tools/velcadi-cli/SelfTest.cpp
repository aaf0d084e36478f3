/*
 * Runs the loopback rounds: TestLoopback goes through the paces, and Try sends one message, waits
 * for its return and judges it. The collector takes over In's SysEx event before openPorts runs
 * and closes In when the function returns, whichever way it leaves. A failed send or a wrong echo
 * only marks its pace as not exact and the test goes on; an interrupt ends it without a verdict.
 */
#include "tools/velcadi-cli/SelfTest.h"

#include "app/PacedSend.h"
#include "midi/components/MidiIn.h"
#include "midi/components/MidiOut.h"
#include "tools/velcadi-cli/DumpSender.h"
#include "tools/velcadi-cli/ExitCodes.h"
#include "tools/velcadi-cli/LoopbackCheck.h"
#include "tools/velcadi-cli/ProgressLine.h"
#include "tools/velcadi-cli/SysExCollector.h"

#include <iomanip>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

// A MIDI cable carries 3125 bytes a second; a real interface can be no faster.
constexpr int CableBytesPerSecond = 3125;
constexpr int SizeWidth = 6;
// setw pads but never cuts. The longest default pace, "paced at 1000 bytes/s", has 21 characters,
// which leaves one space.
constexpr int PaceWidth = 22;

struct TPace {
    bool fast;
    int speed;
};

std::string Named(TPace pace) {
    return pace.fast ? "as one block" : "paced at " + std::to_string(pace.speed) + " bytes/s";
}

// What became of one message of the round.
struct TTrial {
    bool exact = false;
    std::string how;
    bool interrupted = false;
};

TTrial Try(TMidiOut& out, TMidiIn& in, TSysExCollector& back, TPace pace, std::size_t size,
           std::uint8_t tag, const TSelfTestPlan& plan, TInterruptWatch& watch) {
    std::vector<char> message = LoopbackMessage(size, tag);
    const int length = static_cast<int>(message.size());
    switch (CarriageOf(out, length, !pace.fast)) {
    case TCarriage::Carried:
        break;
    case TCarriage::NotInPieces:
    case TCarriage::TooLong:
        return {false, "not sent: the MIDI server takes a SysEx only as one event", false};
    }
    // Blocks of an earlier message that arrived after its wait ended must not be taken for this
    // one's echo.
    back.Clear();
    const DWORD damageBefore = in.DamageCount();
    TDumpSender sender(out, watch);
    TProgressLine progress(stderr, false, length);
    const TSendOutcome sent = sender.Send(message, {pace.fast, pace.speed}, progress);
    if (sent == TSendOutcome::Interrupted)
        return {false, "", true};
    if (sent == TSendOutcome::Failed || !out.Drain())
        return {false, "not sent: the port refused or lost a block", false};
    // For 2055 bytes this is 2055000 / 3125 = 657 ms, rounded down; with the default grace the
    // wait ends about 2657 ms after Drain returned.
    const auto onTheCable = std::chrono::milliseconds(1000LL * length / CableBytesPerSecond);
    const std::optional<std::vector<char>> received =
        back.Next(TSysExCollector::TClock::now() + onTheCable + plan.grace);
    TLoopbackJudgement judged = JudgeLoopback(message, received.value_or(std::vector<char>{}));
    if (!judged.exact && in.DamageCount() != damageBefore)
        judged.how += " (the MIDI system reported lost or doubled bytes)";
    return {judged.exact, judged.how, false};
}

} // namespace

int TestLoopback(TMidiOut& out, TMidiIn& in, const TSelfTestPlan& plan, TInterruptWatch& watch,
                 std::ostream& report, const std::function<std::optional<int>()>& openPorts) {
    TSysExCollector back(in);
    if (const std::optional<int> code = openPorts())
        return *code;
    // The single block comes first and the speeds follow in the plan's order. The verdict names
    // the first exact pace, so it is the fastest only if the plan lists its speeds from high to
    // low, as the default 1000, 300, 100 does.
    std::vector<TPace> paces{{true, 0}};
    for (const int speed : plan.speeds)
        paces.push_back({false, speed});

    std::optional<TPace> fastestExact;
    // Goes up with each call of Try and wraps from 255 to 0, so neighbouring messages are built
    // with different tags.
    std::uint8_t tag = 0;
    for (const TPace pace : paces) {
        bool allExact = true;
        for (const std::size_t size : LoopbackSizes) {
            if (size > plan.maxSize || (!pace.fast && size > plan.maxPacedSize))
                continue;
            const TTrial trial = Try(out, in, back, pace, size, tag++, plan, watch);
            if (trial.interrupted) {
                report << "velcadi-cli: interrupted\n";
                return InterruptedExitCode(watch.Signal());
            }
            allExact = allExact && trial.exact;
            report << std::left << std::setw(PaceWidth) << Named(pace) << std::right
                   << std::setw(SizeWidth) << size << " bytes: " << trial.how << std::endl;
        }
        // Later paces are still run for the report, but no longer change the verdict.
        if (allExact && !fastestExact)
            fastestExact = pace;
    }
    if (!fastestExact) {
        report << "No pace came back exact: the interface, its cable or its driver loses or "
                  "changes SysEx data\n";
        return static_cast<int>(TExitCode::SelfTestFailed);
    }
    report << "Fastest pace that came back exact every time: " << Named(*fastestExact) << '\n';
    return static_cast<int>(TExitCode::Ok);
}
