/*
 * Turns SysEx blocks arriving on the input thread into one outcome the main thread can wait for.
 * Receive feeds the capture and records the outcome, the dump and notices under lock_; Wait sleeps
 * on changed_ and collects them. Each request takes Arm, then Wait, then Damaged or Dump.
 */
#include "tools/velcadi-cli/DumpReceiver.h"

#include "app/DeviceModel.h"
#include "midi/components/MidiIn.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace {

// How many of a foreign message's first bytes a notice shows.
constexpr int ShownBytes = 6;

// Takes a row of the table, not a model's identifier byte.
std::string ModelName(int row) {
    return std::string(DeviceModelNames[static_cast<std::size_t>(row)]);
}

} // namespace

TDumpReceiver::TDumpReceiver(TMidiIn& in)
    : in_(in), capture_(std::span<char, SysexBufferSize>(buffer_), in.Tag) {
    in_.OnSysEx = [this](TObject*, char* data, int size) { Receive(data, size); };
}

TDumpReceiver::~TDumpReceiver() {
    in_.SetUsing(false); // waits for a block being handled
    in_.OnSysEx = nullptr;
}

std::string TDumpReceiver::Describe(const TCaptureReport& report, const char* data, int size) {
    const std::string model = report.modelRow ? ModelName(*report.modelRow) : std::string();
    switch (report.news) {
    case TCaptureNews::DumpRequested:
        return "a dump request from a " + model;
    case TCaptureNews::BankDumpRequested:
        return "a bank dump request from a " + model;
    case TCaptureNews::Detected:
        return "a " + model + " announcing itself";
    case TCaptureNews::Receiving:
        return "a " + model + " dump";
    case TCaptureNews::None:
    case TCaptureNews::TooLong:
    case TCaptureNews::Foreign:
        break;
    }
    std::string bytes;
    // A three-byte message F0 01 F7 reads "(F0 01 F7 ...)".
    for (int i = 0; i < std::min(size, ShownBytes); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(data[i]));
        bytes += hex;
    }
    return "a SysEx message of another device (" + bytes + "...)";
}

void TDumpReceiver::Receive(const char* data, int size) {
    const TReplyBlock block = capture_.Receive(data, size, in_.DamageCount());
    std::lock_guard lock(lock_);
    // Messages one to five are described, the sixth adds the empty notice, and told_ at 6 then
    // shuts out the rest.
    if (block.besideReply && armed_ && !outcome_ && told_ <= MaxNotices) {
        // Past the last one told, an empty notice says that the rest go unsaid.
        notices_.push_back(told_ < MaxNotices ? Describe(block.report, data, size) : std::string());
        ++told_;
        changed_.notify_all();
    }
    if (block.ofReply)
        lastBlock_ = TClock::now();
    // The first outcome stands until the next Arm, so a later dump cannot replace dump_ while the
    // main thread reads it through Dump's span.
    if (!block.endsReply || !armed_ || outcome_)
        return; // still coming, or not the reply, or after it
    const TCaptureReport& report = block.report;
    outcome_ = report.done ? TReceiveOutcome::Captured : TReceiveOutcome::TooLong;
    damaged_ = block.damaged;
    if (report.done)
        dump_.assign(report.dump.data(), report.dump.data() + DumpLength(report.dump.data()));
    changed_.notify_all();
}

// stopped_ is not reset: after a signal, a later Wait without a reply ends as Interrupted too.
void TDumpReceiver::Arm(unsigned char model) {
    std::lock_guard lock(lock_);
    capture_.Arm(in_.DamageCount(), model);
    armed_ = true;
    outcome_.reset();
    damaged_ = false;
    notices_.clear();
    told_ = 0;
    lastBlock_ = TClock::now();
}

bool TDumpReceiver::Damaged(TReceiveOutcome outcome) const {
    // A captured reply keeps the verdict made at its end, so damage to later messages does not
    // count against it.
    if (outcome == TReceiveOutcome::Captured)
        return damaged_;
    return capture_.ReplyDamaged(in_.DamageCount());
}

void TDumpReceiver::Stop() {
    {
        // Set under the lock, so the change cannot slip in between Wait's check and its sleep and
        // go unnoticed.
        std::lock_guard lock(lock_);
        stopped_ = true;
    }
    changed_.notify_all();
}

TReceiveOutcome TDumpReceiver::Wait(std::chrono::milliseconds timeout, TInterruptWatch& watch,
                                    const std::function<bool()>& portsGone, std::ostream& notices) {
    const auto subscription = watch.Subscribe([this] { Stop(); });
    std::unique_lock lock(lock_);
    for (;;) {
        std::vector<std::string> told;
        told.swap(notices_);
        // Neither the notices nor the ports are asked under the lock, which
        // the input thread takes with every block.
        lock.unlock();
        for (const std::string& notice : told) {
            if (notice.empty())
                notices << "velcadi-cli: further messages that are not the reply are ignored "
                           "unsaid\n";
            else
                notices << "velcadi-cli: ignored " << notice << ": not the reply\n";
        }
        const bool gone = portsGone && portsGone();
        lock.lock();
        // Looked at first, so a reply completed while the lock was free wins over a signal or a
        // lost port.
        if (outcome_)
            return *outcome_;
        if (stopped_)
            return TReceiveOutcome::Interrupted;
        if (gone)
            return TReceiveOutcome::PortLost;
        // Every block of the reply moves the deadline on; a wake-up before it looks again.
        const TClock::time_point deadline = lastBlock_ + timeout;
        const TClock::time_point now = TClock::now();
        if (now >= deadline)
            return TReceiveOutcome::NoReply;
        // Notices added while the lock was free are told at once, as their wake-up has passed.
        // Otherwise the sleep lasts at most 100 ms, so that the ports are asked again.
        if (notices_.empty())
            changed_.wait_until(lock, std::min(deadline, now + PortLookInterval));
    }
}
