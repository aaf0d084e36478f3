#include "midi/backends/alsa/AlsaBackend.h"

#include "midi/backends/PortNames.h"
#include "midi/backends/WirePacer.h"
#include "midi/backends/alsa/AlsaEvents.h"
#include "midi/components/MidiIn.h"
#include "midi/testing/DeviceSeams.h"
#include "tests/alsa/AlsaPeer.h"
#include "tests/support/AlsaSequencer.h"
#include "tests/support/MidiProbes.h"
#include "tests/support/PortProbes.h"
#include "tests/unit/WaitFor.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>

using namespace velcadi::midi;
using namespace velcadi::test;
using ::testing::Contains;
using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

constexpr const char* UnderTest = "VelcadiUnderTest";
// A hardware port's client hands SysEx over in events of this size.
constexpr std::size_t HardwareEventBytes = 256;
// More than the backend's input pool holds (2000 cells of 28 bytes).
constexpr std::size_t FloodBytes = 3 * 32999;
// One SysEx event too large for that pool: the sequencer cannot deliver it.
constexpr std::size_t TooLargeEventBytes = 60000;

std::size_t IndexOf(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// Collects what arrives like CollectingSink, and can hold the reader up: its
// Receive waits while held, as a reader that the machine keeps from running.
class HoldingSink final : public InputSink {
public:
    // Called on the reader thread.
    void Receive(std::span<const std::uint8_t> bytes) override {
        std::unique_lock lock(mutex_);
        ++receiving_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        changed_.notify_all();
    }

    // Called on the reader thread.
    void Damaged() override {
        std::lock_guard lock(mutex_);
        ++damage_;
        changed_.notify_all();
    }

    void Hold() { Set(held_, true); }
    void Release() { Set(held_, false); }

    // Waits (bounded) until the reader is inside Receive.
    bool WaitUntilReceiving() {
        return WaitUntil([this] { return receiving_ > 0; });
    }
    // Waits (bounded) until `bytes` end what has arrived.
    bool WaitForTail(const Bytes& bytes) {
        return WaitUntil([&] {
            return bytes_.size() >= bytes.size() &&
                   std::equal(bytes.begin(), bytes.end(), bytes_.end() - bytes.size());
        });
    }
    bool WaitForDamage() {
        return WaitUntil([this] { return damage_ > 0; });
    }
    unsigned Damage() {
        std::lock_guard lock(mutex_);
        return damage_;
    }

private:
    void Set(bool& flag, bool value) {
        std::lock_guard lock(mutex_);
        flag = value;
        changed_.notify_all();
    }
    template <typename Ready> bool WaitUntil(Ready ready) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, HangGuard, ready);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    unsigned receiving_ = 0;
    unsigned damage_ = 0;
    Bytes bytes_;
};

class AlsaBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELCADI_NEED_ALSA_SEQUENCER();
        peer_ = std::make_unique<AlsaPeer>();
        ASSERT_TRUE(peer_->Ready());
        backend_ = MakeAlsaBackend(
            AlsaBackendOptions{.clientName = UnderTest, .readResult = [this](int result) {
                                   return failReads_ ? -EIO : result;
                               }});
        ASSERT_TRUE(backend_->Available());
    }

    std::unique_ptr<InputDevice> OpenPeerInput(InputSink& sink, MMRESULT expected) {
        const auto names = backend_->InputNames();
        MMRESULT result = MMSYSERR_ERROR;
        auto input = backend_->OpenInput(IndexOf(names, PeerPortName), sink, result);
        EXPECT_EQ(result, expected);
        return input;
    }

    std::unique_ptr<OutputDevice> OpenPeerOutput() {
        const auto names = backend_->OutputNames();
        MMRESULT result = MMSYSERR_ERROR;
        auto output = backend_->OpenOutput(IndexOf(names, PeerPortName), result);
        EXPECT_EQ(result, MMSYSERR_NOERROR);
        return output;
    }

    std::atomic<bool> failReads_{false};
    std::unique_ptr<AlsaPeer> peer_;
    std::unique_ptr<Backend> backend_;
    CollectingSink sink_;
    DoneRecorder done_;
};

TEST(AlsaBackendNoSequencer, IsUnavailableQuietlyAndListsNothing) {
    if (HaveSequencer()) {
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    }
    ::testing::internal::CaptureStderr();
    auto backend = MakeAlsaBackend();
    EXPECT_EQ(backend->Name(), "alsa");
    EXPECT_FALSE(backend->Available());
    EXPECT_THAT(backend->OutputNames(), IsEmpty());
    EXPECT_THAT(backend->InputNames(), IsEmpty());
    MMRESULT result = MMSYSERR_NOERROR;
    EXPECT_EQ(backend->OpenOutput(0, result), nullptr);
    EXPECT_NE(result, MMSYSERR_NOERROR);
    CollectingSink sink;
    result = MMSYSERR_NOERROR;
    EXPECT_EQ(backend->OpenInput(0, sink, result), nullptr);
    EXPECT_NE(result, MMSYSERR_NOERROR);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
}

TEST_F(AlsaBackendTest, ListsOtherClientsPortsButNotItsOwn) {
    EXPECT_THAT(backend_->OutputNames(), Contains(PeerPortName));
    EXPECT_THAT(backend_->InputNames(), Contains(PeerPortName));
    auto output = OpenPeerOutput();
    ASSERT_TRUE(output);
    const std::string own = std::string(UnderTest) + ":";
    EXPECT_THAT(backend_->OutputNames(), Each(Not(StartsWith(own))));
    EXPECT_THAT(backend_->InputNames(), Each(Not(StartsWith(own))));
    for (const auto& name : backend_->OutputNames()) {
        EXPECT_LE(name.size(), PortNameChars);
    }
}

TEST_F(AlsaBackendTest, LargestDumpArrivesWholeInSafeChunks) {
    auto output = OpenPeerOutput();
    ASSERT_TRUE(output);
    const Bytes dump = SysexOf(32999);
    ASSERT_EQ(output->SendLong(dump, done_.Callback()), MMSYSERR_NOERROR);
    const auto events = peer_->ReadEvents(dump.size());
    EXPECT_EQ(done_.WaitFor(1), std::vector<bool>{true});
    Bytes received;
    for (const auto& event : events) {
        EXPECT_LE(event.size(), SafeChunkBytes);
        received.insert(received.end(), event.begin(), event.end());
    }
    EXPECT_EQ(received, dump);
}

// The paced send of a dump: each block goes out at once as one event of
// exactly its bytes, with nothing held back or added.
TEST_F(AlsaBackendTest, HeadAndPiecesGoOutAsTheyAre) {
    auto output = OpenPeerOutput();
    ASSERT_TRUE(output);
    const std::vector<Bytes> blocks = {
        {0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02}, {0x01, 0x02, 0x03}, {0x04, 0x05, 0x06}, {0x07, 0xF7}};
    std::vector<Bytes> received;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(output->SendLong(blocks[i], done_.Callback()), MMSYSERR_NOERROR);
        const auto events = peer_->ReadEvents(blocks[i].size());
        received.insert(received.end(), events.begin(), events.end());
        EXPECT_EQ(done_.WaitFor(i + 1).size(), i + 1);
    }
    const Bytes note = {0x90, 0x3C, 0x64};
    ASSERT_EQ(output->SendShort(note), MMSYSERR_NOERROR);
    const auto events = peer_->ReadEvents(note.size());
    received.insert(received.end(), events.begin(), events.end());

    std::vector<Bytes> expected = blocks;
    expected.push_back(note);
    EXPECT_EQ(received, expected);
    EXPECT_THAT(done_.Results(), Each(true));
}

// A hardware port's client hands a large SysEx over in pieces of 256 bytes,
// real-time bytes between them; the sink gets every byte in wire order.
TEST_F(AlsaBackendTest, InputDeliversEveryByteInOrder) {
    const auto names = backend_->InputNames();
    MMRESULT result = MMSYSERR_ERROR;
    auto input = backend_->OpenInput(IndexOf(names, PeerPortName), sink_, result);
    ASSERT_EQ(result, MMSYSERR_NOERROR);
    ASSERT_TRUE(input);

    const Bytes dump = SysexOf(32999);
    Bytes expected;
    for (const auto& chunk : alsa::PlanChunks(dump.size(), 256)) {
        const auto piece = std::span(dump).subspan(chunk.offset, chunk.length);
        ASSERT_NO_FATAL_FAILURE(peer_->Send(alsa::MakeSysexEvent(piece)));
        expected.insert(expected.end(), piece.begin(), piece.end());
        if (chunk.offset == 0) {
            ASSERT_NO_FATAL_FAILURE(peer_->Send(*alsa::MakeShortEvent(Bytes{0xF8})));
            expected.push_back(0xF8);
        }
    }
    ASSERT_NO_FATAL_FAILURE(peer_->Send(*alsa::MakeShortEvent(Bytes{0x90, 0x3C, 0x64})));
    expected.insert(expected.end(), {0x90, 0x3C, 0x64});
    EXPECT_EQ(sink_.WaitFor(expected.size()), expected);
}

TEST_F(AlsaBackendTest, VanishedPortFailsToOpenAndToSend) {
    const auto names = backend_->OutputNames();
    auto output = OpenPeerOutput();
    ASSERT_TRUE(output);
    peer_->DeletePort();

    MMRESULT result = MMSYSERR_NOERROR;
    EXPECT_EQ(backend_->OpenOutput(IndexOf(names, PeerPortName), result), nullptr);
    EXPECT_EQ(result, MIDIERR_NODEVICE);

    const Bytes block = {0xF0, 0x7D, 0x01, 0xF7};
    ASSERT_EQ(output->SendLong(block, done_.Callback()), MMSYSERR_NOERROR);
    EXPECT_EQ(done_.WaitFor(1), std::vector<bool>{false});
}

// The sequencer announces a port that leaves while its client stays: the
// devices open on it are gone, and the backend counts a change of its lists.
// Another client's port that comes is a change too; the devices stay.
TEST_F(AlsaBackendTest, APeerPortThatLeavesIsGoneAndEveryChangeIsCounted) {
    auto output = OpenPeerOutput();
    ASSERT_TRUE(output);
    auto input = OpenPeerInput(sink_, MMSYSERR_NOERROR);
    ASSERT_TRUE(input);

    const std::uint64_t before = backend_->Changes();
    AlsaPeer other;
    ASSERT_TRUE(other.Ready());
    ASSERT_TRUE(WaitFor([&] { return backend_->Changes() > before; }));
    EXPECT_FALSE(output->Gone());
    EXPECT_FALSE(input->Gone());

    const std::uint64_t added = backend_->Changes();
    peer_->DeletePort();
    ASSERT_TRUE(WaitFor([&] { return output->Gone() && input->Gone(); }));
    EXPECT_GT(backend_->Changes(), added);
    EXPECT_THAT(backend_->OutputNames(), Contains(PeerPortName)); // the other client's
}

TEST_F(AlsaBackendTest, ResetEndsPendingBlocksBeforeItReturns) {
    auto output = OpenPeerOutput();
    ASSERT_TRUE(output);
    const Bytes first = SysexOf(32999); // about ten seconds on the wire
    const Bytes second = SysexOf(2055);
    ASSERT_EQ(output->SendLong(first, done_.Callback()), MMSYSERR_NOERROR);
    ASSERT_EQ(output->SendLong(second, done_.Callback()), MMSYSERR_NOERROR);
    output->Reset();
    EXPECT_EQ(done_.Results(), (std::vector<bool>{false, false}));
}

// The reader is held up while a flood arrives, more than the client's input
// pool holds: the sequencer drops events and says so (-ENOSPC). Every open
// input hears of the damage, and reading goes on.
TEST_F(AlsaBackendTest, AnInputThatOverrunsIsDamagedAndReadsOn) {
    HoldingSink sink;
    auto input = OpenPeerInput(sink, MMSYSERR_NOERROR);
    ASSERT_TRUE(input);
    sink.Hold();
    // Let go whatever fails below: closing the input waits for the reader.
    struct LetGo {
        HoldingSink& sink;
        ~LetGo() { sink.Release(); }
    } letGo{sink};
    ASSERT_NO_FATAL_FAILURE(peer_->SendNote());
    ASSERT_TRUE(sink.WaitUntilReceiving());

    const Bytes flood = SysexOf(FloodBytes);
    int refused = 0;
    for (const auto& chunk : alsa::PlanChunks(flood.size(), HardwareEventBytes)) {
        const auto piece = std::span(flood).subspan(chunk.offset, chunk.length);
        refused += peer_->TrySend(alsa::MakeSysexEvent(piece)) < 0 ? 1 : 0;
    }
    EXPECT_GT(refused, 0) << "the flood fitted the input pool: nothing overran";
    EXPECT_EQ(sink.Damage(), 0u);

    sink.Release();
    ASSERT_NO_FATAL_FAILURE(peer_->SendNote());
    EXPECT_TRUE(sink.WaitForTail(Note)) << "input ended after the overrun";
    EXPECT_TRUE(sink.WaitForDamage());
}

// A read that fails ends the reader: every open input hears of the damage, a
// later open fails at once with a clear code instead of giving a port that
// never hears anything, and once the lists are made again a new client reads.
TEST_F(AlsaBackendTest, AFailedReadDamagesOpenInputsAndLaterOpensFailUntilListedAgain) {
    HoldingSink first;
    auto input = OpenPeerInput(first, MMSYSERR_NOERROR);
    ASSERT_TRUE(input);
    ASSERT_NO_FATAL_FAILURE(peer_->SendNote());
    ASSERT_TRUE(first.WaitForTail(Note));
    EXPECT_EQ(first.Damage(), 0u);

    // The lists as they are before the failure: the port stays there.
    const std::size_t inputIndex = IndexOf(backend_->InputNames(), PeerPortName);
    const std::size_t outputIndex = IndexOf(backend_->OutputNames(), PeerPortName);
    failReads_ = true;
    ASSERT_NO_FATAL_FAILURE(peer_->SendNote());
    EXPECT_TRUE(first.WaitForDamage());
    failReads_ = false;

    HoldingSink refused;
    MMRESULT result = MMSYSERR_NOERROR;
    EXPECT_EQ(backend_->OpenInput(inputIndex, refused, result), nullptr);
    EXPECT_EQ(result, MIDIERR_NODEVICE);
    result = MMSYSERR_NOERROR;
    EXPECT_EQ(backend_->OpenOutput(outputIndex, result), nullptr);
    EXPECT_EQ(result, MIDIERR_NODEVICE);

    // OpenPeerInput makes the lists again, on a new client.
    HoldingSink second;
    auto again = OpenPeerInput(second, MMSYSERR_NOERROR);
    ASSERT_TRUE(again);
    ASSERT_NO_FATAL_FAILURE(peer_->SendNote());
    EXPECT_TRUE(second.WaitForTail(Note));
    EXPECT_EQ(second.Damage(), 0u);
}

// An event too large for the input pool never arrives: the sequencer refuses
// it to the sender and tells Velcadi's client that input was lost. The open
// TMidiIn counts the damage, and what comes after it arrives.
TEST(AlsaInputDamage, AnOverrunIsCountedAtTheOpenPort) {
    VELCADI_NEED_ALSA_SEQUENCER();
    AlsaPeer peer;
    ASSERT_TRUE(peer.Ready());
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(MakeAlsaBackend(UnderTest));
    velcadi::mmtest::ScopedBackends scoped(std::move(backends));

    TMidiIn in(nullptr);
    std::atomic<int> notes{0};
    in.OnShort = [&](TObject*, unsigned char status, unsigned char, unsigned char) {
        notes += status == Note.front() ? 1 : 0;
    };
    const int device = DeviceNumber(in, PeerPortName);
    ASSERT_GE(device, 0) << ::testing::PrintToString(DeviceNames(in));
    in.SetPort(device);
    in.SetUsing(true);
    ASSERT_EQ(in.OpenResult(), MMSYSERR_NOERROR);
    EXPECT_EQ(in.DamageCount(), 0u);

    const Bytes tooLarge = SysexOf(TooLargeEventBytes);
    EXPECT_EQ(peer.TrySend(alsa::MakeSysexEvent(tooLarge)), -ENOMEM);
    // The client hears of the loss when it next reads: the next event wakes it
    // (and goes with what the sequencer throws away).
    ASSERT_NO_FATAL_FAILURE(peer.SendNote());
    EXPECT_TRUE(WaitFor([&] { return in.DamageCount() > 0; }));

    const int before = notes;
    ASSERT_NO_FATAL_FAILURE(peer.SendNote());
    EXPECT_TRUE(WaitFor([&] { return notes > before; })) << "input ended after the overrun";
}

} // namespace
