#include "midi/backends/alsa/AlsaBackend.h"

#include "midi/backends/PortNames.h"
#include "midi/backends/WirePacer.h"
#include "midi/backends/alsa/AlsaEvents.h"
#include "tests/support/MidiProbes.h"

#include <alsa/asoundlib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

using namespace velcadi::midi;
using namespace velcadi::test;
using Bytes = std::vector<std::uint8_t>;
using ::testing::Contains;
using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

constexpr const char* SequencerDevice = "/dev/snd/seq";
constexpr const char* UnderTest = "VelcadiUnderTest";
constexpr const char* PeerPortName = "VelcadiAlsaPeer:port";
constexpr int PeerPoolCells = 2000;
constexpr int PollMs = 50;

bool HaveSequencer() {
    return ::access(SequencerDevice, R_OK | W_OK) == 0;
}

std::size_t IndexOf(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// An independent sequencer client with one port that both reads and writes,
// as a synthesizer or a hardware port would offer.
class AlsaPeer {
public:
    AlsaPeer() {
        snd_seq_t* raw = nullptr;
        if (snd_seq_open(&raw, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
            return;
        }
        seq_.reset(raw);
        if (snd_seq_set_client_name(raw, "VelcadiAlsaPeer") < 0 ||
            snd_seq_set_client_pool_input(raw, PeerPoolCells) < 0 ||
            snd_seq_set_client_pool_output(raw, PeerPoolCells) < 0) {
            seq_.reset();
            return;
        }
        port_ = snd_seq_create_simple_port(raw, "port",
                                           SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                               SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC);
        if (port_ < 0) {
            seq_.reset();
        }
    }

    bool Ready() const { return seq_ != nullptr; }

    void DeletePort() { ASSERT_EQ(snd_seq_delete_simple_port(seq_.get(), port_), 0); }

    // Reads events until `count` bytes have come (bounded); each event's bytes.
    std::vector<Bytes> ReadEvents(std::size_t count) {
        std::vector<Bytes> events;
        std::size_t total = 0;
        const auto giveUp = std::chrono::steady_clock::now() + HangGuard;
        pollfd fd{};
        snd_seq_poll_descriptors(seq_.get(), &fd, 1, POLLIN);
        while (total < count && std::chrono::steady_clock::now() < giveUp) {
            ::poll(&fd, 1, PollMs);
            snd_seq_event_t* event = nullptr;
            while (snd_seq_event_input(seq_.get(), &event) >= 0 && event != nullptr) {
                Bytes bytes;
                alsa::AppendEventBytes(*event, bytes);
                if (!bytes.empty()) {
                    total += bytes.size();
                    events.push_back(std::move(bytes));
                }
            }
        }
        return events;
    }

    // Sends to whoever subscribed to the port, as a hardware port's client does.
    void Send(snd_seq_event_t event) {
        snd_seq_ev_set_source(&event, port_);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        int result = -EAGAIN;
        const auto giveUp = std::chrono::steady_clock::now() + HangGuard;
        while (result == -EAGAIN && std::chrono::steady_clock::now() < giveUp) {
            result = snd_seq_event_output_direct(seq_.get(), &event);
        }
        ASSERT_GE(result, 0) << snd_strerror(result);
    }

private:
    struct Closer {
        void operator()(snd_seq_t* seq) const { snd_seq_close(seq); }
    };
    std::unique_ptr<snd_seq_t, Closer> seq_;
    int port_ = -1;
};

class AlsaBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveSequencer()) {
            GTEST_SKIP() << "no ALSA sequencer here (" << SequencerDevice << ")";
        }
        peer_ = std::make_unique<AlsaPeer>();
        ASSERT_TRUE(peer_->Ready());
        backend_ = MakeAlsaBackend(UnderTest);
        ASSERT_TRUE(backend_->Available());
    }

    std::unique_ptr<OutputDevice> OpenPeerOutput() {
        const auto names = backend_->OutputNames();
        MMRESULT result = MMSYSERR_ERROR;
        auto output = backend_->OpenOutput(IndexOf(names, PeerPortName), result);
        EXPECT_EQ(result, MMSYSERR_NOERROR);
        return output;
    }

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
    std::uint8_t running = 0;
    for (const auto& chunk : alsa::PlanChunks(dump.size(), 256)) {
        const auto piece = std::span(dump).subspan(chunk.offset, chunk.length);
        ASSERT_NO_FATAL_FAILURE(peer_->Send(alsa::MakeSysexEvent(piece)));
        expected.insert(expected.end(), piece.begin(), piece.end());
        if (chunk.offset == 0) {
            ASSERT_NO_FATAL_FAILURE(peer_->Send(*alsa::MakeShortEvent(Bytes{0xF8}, running)));
            expected.push_back(0xF8);
        }
    }
    ASSERT_NO_FATAL_FAILURE(peer_->Send(*alsa::MakeShortEvent(Bytes{0x90, 0x3C, 0x64}, running)));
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

} // namespace
