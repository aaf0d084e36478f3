#include "midi/backends/jack/JackBackend.h"

#include "midi/backends/PortNames.h"
#include "midi/backends/jack/JackClose.h"
#include "midi/backends/jack/JackOpen.h"
#include "midi/backends/jack/JackServerIdentity.h"
#include "tests/support/JackMidiMonitor.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackStaller.h"
#include "tests/support/MidiProbes.h"
#include "tests/unit/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <iostream>
#include <set>
#include <thread>

using namespace velcadi::midi;
using namespace velcadi::test;
using Bytes = std::vector<std::uint8_t>;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

std::size_t IndexOf(const std::vector<std::string>& names, const std::string& name) {
    const auto found = std::find(names.begin(), names.end(), name);
    return static_cast<std::size_t>(found - names.begin());
}

// A Korbane dump's length: one event on every server.
constexpr std::size_t DumpBytes = 2055;

// Whether the server at hand carries a SysEx in pieces (jackd, PipeWire
// 0.3); PipeWire 1.x takes one only whole, as one event, and the port
// refuses what it cannot carry: a piece, or a message longer than an event.
bool InPieces() {
    return jack::LoadedJackServer().CarriesSysExInPieces();
}

std::string Server() {
    return jack::LoadedJackServer().Describe();
}

class JackBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELCADI_NEED_JACK_SERVER("no JACK server to test against");
        server_ = std::make_unique<JackServer>();
        ASSERT_TRUE(server_->Running()) << server_->Error();
        // An independent peer whose input is the first port our output can reach.
        monitor_ = std::make_unique<JackMidiMonitor>(*server_);
        ASSERT_TRUE(monitor_->Running()) << monitor_->Output();
    }

    void TearDown() override {
        // Reported while the test's links are there.
        if (HasFailure() && server_) {
            std::cerr << server_->FailureReport();
        }
        output_.reset();
        input_.reset();
        monitor_.reset();
        server_.reset();
    }

    // Opens `from`'s output to the monitor, and `to`'s input from that output:
    // what `from` sends reaches both.
    void Chain(Backend& from, Backend& to) {
        const std::string fromName = velcadiName_;
        const auto outputs = from.OutputNames();
        MMRESULT result = MMSYSERR_ERROR;
        output_ = from.OpenOutput(IndexOf(outputs, monitorPort_), result);
        ASSERT_EQ(result, MMSYSERR_NOERROR);
        ASSERT_TRUE(output_);
        const auto inputs = to.InputNames();
        ASSERT_THAT(inputs, Contains(fromName + ":out_1"));
        input_ = to.OpenInput(IndexOf(inputs, fromName + ":out_1"), sink_, result);
        ASSERT_EQ(result, MMSYSERR_NOERROR);
        ASSERT_TRUE(input_);
        // `to` made the link into `from`'s port; `from` has its end of it
        // once the server says it carries.
        ASSERT_TRUE(server_->AwaitActiveLinks()) << server_->FailureReport();
    }

    // Stops the server, runs `end` on a thread of its own and waits for it
    // with a bound, then lets the server run again.
    struct Ending {
        bool held = false;
        bool inTime = false;
        std::string said; // on stderr meanwhile
    };
    Ending EndWhileHeld(const std::function<void()>& end) {
        Ending ending;
        ending.held = server_->Hold();
        ::testing::internal::CaptureStderr();
        std::promise<void> ended;
        std::future<void> returned = ended.get_future();
        std::thread thread([&] {
            end();
            ended.set_value();
        });
        ending.inTime = returned.wait_for(WaitLimit) == std::future_status::ready;
        server_->Release();
        thread.join();
        ending.said = ::testing::internal::GetCapturedStderr();
        return ending;
    }

    // Once every close given up on is over, a new client of the same name is
    // served and sees the monitor.
    void ExpectServedAgain() {
        EXPECT_TRUE(WaitFor([] { return jack::ClosesUnderway() == 0; }));
        auto again = MakeJackBackend(velcadiName_);
        EXPECT_TRUE(again->Available());
        EXPECT_THAT(again->OutputNames(), Contains(monitorPort_));
    }

    static constexpr std::chrono::milliseconds ShortCloseBound{200};

    const std::string velcadiName_ = JackServer::ClientName("Velcadi");
    const std::string peerName_ = JackServer::ClientName("VelcadiPeer");
    const std::string monitorPort_ = JackServer::ClientName("monitor") + ":input"; // its input
    std::unique_ptr<JackServer> server_;
    std::unique_ptr<JackMidiMonitor> monitor_;
    CollectingSink sink_;
    DoneRecorder done_;
    std::unique_ptr<OutputDevice> output_;
    std::unique_ptr<InputDevice> input_;
};

TEST(JackBackendNoServer, IsUnavailableQuietlyAndListsNothing) {
    ScopedJackServerName nobody(UnusedJackServerName());
    ::testing::internal::CaptureStderr();
    auto backend = MakeJackBackend("Velcadi");
    EXPECT_EQ(backend->Name(), "jack");
    EXPECT_FALSE(backend->Available());
    EXPECT_THAT(backend->OutputNames(), IsEmpty());
    EXPECT_THAT(backend->InputNames(), IsEmpty());
    MMRESULT result = MMSYSERR_NOERROR;
    EXPECT_EQ(backend->OpenOutput(0, result), nullptr);
    EXPECT_NE(result, MMSYSERR_NOERROR);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
}

TEST_F(JackBackendTest, ListsOtherClientsPortsButNotItsOwn) {
    auto velcadi = MakeJackBackend(velcadiName_);
    auto peer = MakeJackBackend(peerName_);
    ASSERT_TRUE(velcadi->Available());
    EXPECT_THAT(velcadi->OutputNames(), Contains(monitorPort_));
    EXPECT_THAT(velcadi->InputNames(), IsEmpty()); // MIDI ports only: no audio capture
    Chain(*velcadi, *peer);

    // Inputs have a client of their own, "<name> in", so that a device's two
    // ports never close a loop in the server's graph.
    EXPECT_THAT(velcadi->InputNames(), Each(Not(StartsWith(velcadiName_ + ":"))));
    EXPECT_THAT(velcadi->OutputNames(), Each(Not(StartsWith(velcadiName_ + ":"))));
    EXPECT_THAT(velcadi->OutputNames(), Each(Not(StartsWith(velcadiName_ + " in:"))));
    EXPECT_THAT(peer->InputNames(), Each(Not(StartsWith(peerName_ + ":"))));
    EXPECT_THAT(velcadi->OutputNames(), Contains(peerName_ + " in:in_1"));

    MMRESULT result = MMSYSERR_NOERROR;
    EXPECT_EQ(velcadi->OpenOutput(99, result), nullptr);
    EXPECT_EQ(result, MMSYSERR_BADDEVICEID);
}

// A port whose name is too long for a product name is listed cut; the
// backend keeps the server's whole name of it beside the cut one.
TEST_F(JackBackendTest, KeepsTheWholeNameOfAPortItListsCut) {
    const std::string longPeer = JackServer::ClientName("VelcadiPeer With A Long Client Name");
    auto velcadi = MakeJackBackend(velcadiName_);
    auto peer = MakeJackBackend(longPeer);
    ASSERT_TRUE(velcadi->Available());
    Chain(*velcadi, *peer);

    const auto names = velcadi->OutputNames();
    const std::string whole = longPeer + " in:in_1";
    std::size_t index = 0;
    while (index < names.size() && velcadi->FullName(true, index) != whole) {
        ++index;
    }
    ASSERT_LT(index, names.size()) << whole;
    EXPECT_LE(names[index].size(), PortNameChars);
    EXPECT_THAT(names[index], ::testing::EndsWith(":in_1"));
    EXPECT_EQ(velcadi->FullName(true, IndexOf(names, monitorPort_)), monitorPort_);
    EXPECT_EQ(velcadi->FullName(true, names.size()), "");
}

// Where the server takes a SysEx only whole, the largest dump is longer than
// an event: it is refused, nothing of it goes out, and a dump of the family's
// usual length arrives whole and in order after it.
TEST_F(JackBackendTest, LargestDumpArrivesWholeAndInOrder) {
    auto velcadi = MakeJackBackend(velcadiName_);
    auto peer = MakeJackBackend(peerName_);
    ASSERT_NO_FATAL_FAILURE(Chain(*velcadi, *peer));

    if (!InPieces()) {
        EXPECT_EQ(output_->SendLong(SysexOf(32999), done_.Callback()), MMSYSERR_NOTSUPPORTED)
            << Server();
        EXPECT_TRUE(done_.Results().empty()); // a refused block gets no SendDone
        const Bytes dump = SysexOf(DumpBytes);
        ASSERT_EQ(output_->SendLong(dump, done_.Callback()), MMSYSERR_NOERROR);
        EXPECT_EQ(done_.WaitFor(1), std::vector<bool>{true});
        EXPECT_EQ(sink_.WaitFor(dump.size()), dump);
        const auto pieces = sink_.Pieces();
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces.front().front(), 0xF0);
        EXPECT_EQ(pieces.back().back(), 0xF7);
        return;
    }
    const Bytes dump = SysexOf(32999);
    ASSERT_EQ(output_->SendLong(dump, done_.Callback()), MMSYSERR_NOERROR);
    EXPECT_EQ(done_.WaitFor(1), std::vector<bool>{true});
    EXPECT_EQ(sink_.WaitFor(dump.size()), dump);
    // A run of SysEx pieces, the first starting with F0 and the last ending with F7.
    const auto pieces = sink_.Pieces();
    EXPECT_GT(pieces.size(), 1u);
    EXPECT_EQ(pieces.front().front(), 0xF0);
    EXPECT_EQ(pieces.back().back(), 0xF7);
}

// The paced send of a dump: a 6-byte head, then 3-byte pieces, each handed over
// when the one before is done; a short message between blocks. The peer and
// jack_midi_dump both see each block as one event of exactly its bytes.
// Where the server takes a SysEx only whole, it would drop every piece but
// the head: each block is refused, and only the short message goes out.
TEST_F(JackBackendTest, HeadAndPiecesGoOutAsTheyAre) {
    auto velcadi = MakeJackBackend(velcadiName_);
    auto peer = MakeJackBackend(peerName_);
    ASSERT_NO_FATAL_FAILURE(Chain(*velcadi, *peer));

    const std::vector<Bytes> blocks = {
        {0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02}, {0x01, 0x02, 0x03}, {0x04, 0x05, 0x06}, {0x07, 0xF7}};
    if (!InPieces()) {
        for (const Bytes& block : blocks) {
            EXPECT_EQ(output_->SendLong(block, done_.Callback()), MMSYSERR_NOTSUPPORTED)
                << Server();
        }
        EXPECT_TRUE(done_.Results().empty());
        const Bytes note = {0x90, 0x3C, 0x64};
        ASSERT_EQ(output_->SendShort(note), MMSYSERR_NOERROR);
        EXPECT_EQ(sink_.WaitFor(note.size()), note);
        EXPECT_EQ(sink_.Pieces(), std::vector<Bytes>{note});
        const auto events = monitor_->WaitForEvents(1);
        ASSERT_EQ(events.size(), 1u) << monitor_->Output();
        EXPECT_EQ(events[0].bytes, note);
        return;
    }
    Bytes expected;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(output_->SendLong(blocks[i], done_.Callback()), MMSYSERR_NOERROR);
        EXPECT_EQ(done_.WaitFor(i + 1).size(), i + 1);
        expected.insert(expected.end(), blocks[i].begin(), blocks[i].end());
    }
    const Bytes note = {0x90, 0x3C, 0x64};
    ASSERT_EQ(output_->SendShort(note), MMSYSERR_NOERROR);
    expected.insert(expected.end(), note.begin(), note.end());

    EXPECT_THAT(done_.Results(), Each(true));
    EXPECT_EQ(sink_.WaitFor(expected.size()), expected);
    std::vector<Bytes> events = blocks;
    events.push_back(note);
    EXPECT_EQ(sink_.Pieces(), events);

    std::vector<Bytes> dumped;
    for (const MonitoredEvent& event : monitor_->WaitForEvents(events.size()))
        dumped.push_back(event.bytes);
    EXPECT_EQ(dumped, events);
}

// A client too slow for its period holds the server up: the server reports
// an xrun, and every open input hears that its bytes may have been damaged.
// Bytes still flow afterwards.
TEST_F(JackBackendTest, AnXrunAnywhereInTheGraphDamagesOpenInputs) {
    if (jack::LoadedJackServer().pipewire) {
        GTEST_SKIP()
            << Server()
            << ": a client that holds up the graph brings no xrun callback there (PipeWire "
               "reports its driver's xruns, not a late client's), so nothing would damage "
               "the inputs; the test needs JACK2's xrun reporting";
    }
    auto velcadi = MakeJackBackend(velcadiName_);
    auto peer = MakeJackBackend(peerName_);
    ASSERT_NO_FATAL_FAILURE(Chain(*velcadi, *peer));
    const unsigned before = sink_.Damage();
    JackStaller staller;
    ASSERT_TRUE(staller.Running());

    staller.Stall(true);
    EXPECT_TRUE(WaitFor([&] { return staller.XRuns() > 0; })) << "the server reported no xrun";
    EXPECT_TRUE(WaitFor([&] { return sink_.Damage() > before; }));
    staller.Stall(false);

    const Bytes block = {0xF0, 0x7D, 0x01, 0xF7};
    ASSERT_EQ(output_->SendLong(block, done_.Callback()), MMSYSERR_NOERROR);
    EXPECT_EQ(done_.WaitFor(1), std::vector<bool>{true});
    const Bytes received = sink_.WaitFor(block.size());
    EXPECT_TRUE(std::equal(block.rbegin(), block.rend(), received.rbegin()));
}

// The peer's port goes away (its client closes) while ours is open: the
// output has lost its port and refuses what it is handed from then on.
TEST_F(JackBackendTest, AnOutputWhosePeerVanishesRefusesLaterBlocks) {
    auto velcadi = MakeJackBackend(velcadiName_);
    const auto outputs = velcadi->OutputNames();
    MMRESULT result = MMSYSERR_ERROR;
    output_ = velcadi->OpenOutput(IndexOf(outputs, monitorPort_), result);
    ASSERT_EQ(result, MMSYSERR_NOERROR);
    const Bytes note = {0x90, 0x3C, 0x64};
    ASSERT_EQ(output_->SendShort(note), MMSYSERR_NOERROR);

    monitor_->Stop();
    EXPECT_TRUE(WaitFor([&] { return output_->SendShort(note) != MMSYSERR_NOERROR; }))
        << "the output still takes messages for a port that has gone";
    const Bytes block = {0xF0, 0x7D, 0x01, 0xF7};
    EXPECT_EQ(output_->SendLong(block, done_.Callback()), MIDIERR_NODEVICE);
    EXPECT_TRUE(done_.Results().empty()); // a refused block gets no SendDone
}

// A patchbay may connect other ports to ours and take them away again: only
// the connection to the port a device was opened for belongs to it, so a
// listener that leaves, or a second source that closes, loses nothing.
TEST_F(JackBackendTest, OtherConnectionsToOurPortsComeAndGoFreely) {
    auto velcadi = MakeJackBackend(velcadiName_);
    auto peer = MakeJackBackend(peerName_);
    ASSERT_NO_FATAL_FAILURE(Chain(*velcadi, *peer));
    const std::string ourOutput = velcadiName_ + ":out_1";
    const std::string peerInput = peerName_ + " in:in_1";
    ASSERT_EQ(server_->Ports(peerInput), std::vector<std::string>{peerInput});

    // A listener on our output, and a second source into the peer's input.
    const std::string listener = JackServer::ClientName("listener");
    auto listening = server_->RunPeer({"jack_midi_dump", listener});
    ASSERT_TRUE(server_->WaitForPort(listener + ":input")) << listening->Output();
    // The server refuses to connect a port of a client not yet active.
    ASSERT_TRUE(WaitFor([&] { return server_->Connect(ourOutput, listener + ":input"); }));
    auto other = MakeJackBackend(JackServer::ClientName("other"));
    const auto outputs = other->OutputNames();
    MMRESULT result = MMSYSERR_ERROR;
    auto source = other->OpenOutput(IndexOf(outputs, monitorPort_), result);
    ASSERT_EQ(result, MMSYSERR_NOERROR);
    const std::string sourcePort = JackServer::ClientName("other") + ":out_1";
    ASSERT_TRUE(server_->Connect(sourcePort, peerInput));

    const std::uint64_t changes = velcadi->Changes();
    listening->Stop();
    source.reset();
    ASSERT_TRUE(server_->WaitForPort(listener + ":input", false));
    ASSERT_TRUE(server_->WaitForPort(sourcePort, false));
    // The port's unregistration reaches our client after its disconnection.
    ASSERT_TRUE(WaitFor([&] { return velcadi->Changes() > changes; }));

    const Bytes block = SysexOf(300);
    ASSERT_EQ(output_->SendLong(block, done_.Callback()), MMSYSERR_NOERROR);
    EXPECT_EQ(sink_.WaitFor(block.size()), block);
    EXPECT_FALSE(output_->Gone());
    EXPECT_FALSE(input_->Gone());
}

TEST_F(JackBackendTest, PacedBlockArrivesWhole) {
    auto velcadi = MakeJackBackend(JackBackendOptions{velcadiName_, true});
    auto peer = MakeJackBackend(peerName_);
    ASSERT_NO_FATAL_FAILURE(Chain(*velcadi, *peer));

    const Bytes block = SysexOf(700);
    ASSERT_EQ(output_->SendLong(block, done_.Callback()), MMSYSERR_NOERROR);
    EXPECT_EQ(done_.WaitFor(1), std::vector<bool>{true});
    EXPECT_EQ(sink_.WaitFor(block.size()), block);
    // Paced, it went out in small pieces as the wire took it.
    EXPECT_GT(sink_.Pieces().size(), 2u);
}

// Each block is done as soon as the output has taken it, before any cycle can
// have put it out, and goes out a period later at its hand-over place in the
// cycle: the monitor's frame stamps follow the hand-over order, and are not
// all bunched at the start of their cycles.
TEST_F(JackBackendTest, TakesBlocksAtOnceAndStampsThemAtTheirHandOver) {
    auto velcadi = MakeJackBackend(velcadiName_);
    auto peer = MakeJackBackend(peerName_);
    ASSERT_NO_FATAL_FAILURE(Chain(*velcadi, *peer));

    constexpr std::size_t Blocks = 16;
    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < Blocks; ++i) {
        sent.push_back({0xF0, 0x7D, static_cast<std::uint8_t>(i), 0xF7});
        ASSERT_EQ(output_->SendLong(sent.back(), done_.Callback()), MMSYSERR_NOERROR);
        // Done when SendLong returns: no cycle has had to run for it.
        EXPECT_EQ(done_.Results().size(), i + 1);
        // The next hand-over comes once this block has reached the monitor, at
        // whatever place in a cycle that wake-up falls.
        ASSERT_EQ(monitor_->WaitForEvents(i + 1).size(), i + 1) << monitor_->Output();
    }
    EXPECT_THAT(done_.Results(), Each(true));

    const auto events = monitor_->Events();
    ASSERT_EQ(events.size(), Blocks);
    std::set<std::uint64_t> placesInCycle;
    for (std::size_t i = 0; i < Blocks; ++i) {
        EXPECT_EQ(events[i].bytes, sent[i]);
        if (i > 0) {
            EXPECT_GT(events[i].frame, events[i - 1].frame);
        }
        placesInCycle.insert(events[i].frame %
                             static_cast<std::uint64_t>(JackServerOptions{}.period));
    }
    EXPECT_GT(placesInCycle.size(), 1u) << "every block went out at the same place in its cycle";
}

// Closing waits until what the output has taken has gone out: a paced block
// that needs a quarter of a second on the wire arrives whole, or, when the
// server lost a cycle on the way (a busy machine), the input says so.
TEST_F(JackBackendTest, CloseWaitsForTheQueueToGoOut) {
    auto velcadi = MakeJackBackend(JackBackendOptions{velcadiName_, true});
    auto peer = MakeJackBackend(peerName_);
    ASSERT_NO_FATAL_FAILURE(Chain(*velcadi, *peer));

    const Bytes block = SysexOf(700);
    ASSERT_EQ(output_->SendLong(block, done_.Callback()), MMSYSERR_NOERROR);
    EXPECT_EQ(done_.Results(), std::vector<bool>{true});
    output_.reset();
    const Bytes arrived = sink_.WaitFor(block.size());
    if (arrived != block) {
        EXPECT_TRUE(WaitFor([&] { return sink_.Damage() > 0; }))
            << "the block arrived changed (" << arrived.size() << " of " << block.size()
            << " bytes) and no damage was reported";
    }
}

// A queue that cannot take a block refuses it, with no SendDone; after a reset
// has emptied it, it takes blocks again. Where the server takes a SysEx only
// whole, a paced port sends each message whole in the next cycle, so nothing
// stays queued: the server is held (no cycle runs) while the queue fills and
// is reset, and nothing of what was dropped goes out.
TEST_F(JackBackendTest, AFullQueueRefusesAndAResetEmptiesIt) {
    auto velcadi = MakeJackBackend(JackBackendOptions{velcadiName_, true});
    auto peer = MakeJackBackend(peerName_);
    ASSERT_NO_FATAL_FAILURE(Chain(*velcadi, *peer));

    if (!InPieces()) {
        constexpr std::size_t MostTaken = 1000;
        const Bytes dump = SysexOf(DumpBytes);
        ASSERT_TRUE(server_->Hold()) << "the server did not stop";
        std::size_t taken = 0;
        MMRESULT result = MMSYSERR_NOERROR;
        while (taken < MostTaken &&
               (result = output_->SendLong(dump, done_.Callback())) == MMSYSERR_NOERROR) {
            ++taken;
        }
        EXPECT_EQ(result, MIDIERR_NOTREADY);
        EXPECT_GE(taken, 2u);
        EXPECT_LT(taken, MostTaken);
        EXPECT_EQ(done_.Results(), std::vector<bool>(taken, true));
        output_->Reset(); // unanswered while held: the queue is dropped before anything goes out
        server_->Release();

        const Bytes after = {0xF0, 0x7D, 0x01, 0xF7};
        // Taken once the callback has answered the reset.
        EXPECT_TRUE(WaitFor(
            [&] { return output_->SendLong(after, done_.Callback()) == MMSYSERR_NOERROR; }));
        EXPECT_TRUE(output_->Drain());
        EXPECT_EQ(sink_.WaitFor(after.size()), after) << "what was dropped went out";
        return;
    }

    // Paced at the wire rate, each takes over ten seconds to go out.
    const Bytes dump = SysexOf(32999);
    std::size_t taken = 0;
    MMRESULT result = MMSYSERR_NOERROR;
    while (taken < 10 && (result = output_->SendLong(dump, done_.Callback())) == MMSYSERR_NOERROR) {
        ++taken;
    }
    EXPECT_EQ(result, MIDIERR_NOTREADY);
    EXPECT_GE(taken, 2u);
    EXPECT_LT(taken, 10u);
    EXPECT_EQ(done_.Results(), std::vector<bool>(taken, true));

    output_->Reset();
    const Bytes after = {0xF0, 0x7D, 0x01, 0xF7};
    ASSERT_EQ(output_->SendLong(after, done_.Callback()), MMSYSERR_NOERROR);
    EXPECT_TRUE(output_->Drain());
    const auto received = sink_.WaitUntil([&](const Bytes& bytes) {
        return bytes.size() >= after.size() &&
               std::equal(after.begin(), after.end(), bytes.end() - after.size());
    });
    EXPECT_TRUE(std::equal(after.rbegin(), after.rend(), received.rbegin()));
    // Of the dropped dumps, at most a few pieces went out.
    EXPECT_LT(received.size(), dump.size());
}

// Where the server takes a SysEx only whole, a paced port sends a message
// whole in the next cycle: the server is held with a dump queued and then
// ends (SIGKILL), so that no cycle puts the dump out.
TEST_F(JackBackendTest, ServerStopFailsTheDrainAndRefusesLaterSends) {
    auto velcadi = MakeJackBackend(JackBackendOptions{velcadiName_, true});
    auto peer = MakeJackBackend(peerName_);
    ASSERT_NO_FATAL_FAILURE(Chain(*velcadi, *peer));

    // Paced where pieces are carried: the largest dump takes ten seconds on the wire.
    const Bytes dump = SysexOf(InPieces() ? 32999 : DumpBytes);
    if (InPieces()) {
        ASSERT_EQ(output_->SendLong(dump, done_.Callback()), MMSYSERR_NOERROR);
        server_->Stop();
    } else {
        ASSERT_TRUE(server_->Hold()) << "the server did not stop";
        ASSERT_EQ(output_->SendLong(dump, done_.Callback()), MMSYSERR_NOERROR);
        server_->Kill();
    }
    EXPECT_FALSE(output_->Drain()); // what was queued never went out

    EXPECT_NE(output_->SendLong(dump, done_.Callback()), MMSYSERR_NOERROR);
    EXPECT_NE(output_->SendShort(Bytes{0x90, 0x3C, 0x64}), MMSYSERR_NOERROR);
    EXPECT_EQ(done_.Results().size(), 1u); // a refused block gets no SendDone
    output_->Reset();
    output_.reset();
    input_.reset();

    EXPECT_FALSE(velcadi->Available());
    EXPECT_THAT(velcadi->OutputNames(), IsEmpty());
    MMRESULT result = MMSYSERR_NOERROR;
    EXPECT_EQ(velcadi->OpenOutput(0, result), nullptr);
    EXPECT_NE(result, MMSYSERR_NOERROR);
}

// A server that no longer answers (held with SIGSTOP, as one stuck in a
// cycle would be) keeps libjack's close of our client waiting: the backend
// gives up on it after its bound and goes on, and says so. Once the server
// answers again, the close ends on its own and the server serves new clients.
TEST_F(JackBackendTest, ClosingGivesUpOnAServerThatDoesNotAnswer) {
    auto velcadi = MakeJackBackend(
        JackBackendOptions{.clientName = velcadiName_, .closeBound = ShortCloseBound});
    ASSERT_TRUE(velcadi->Available());

    const Ending ending = EndWhileHeld([&] { velcadi.reset(); });
    ASSERT_TRUE(ending.held) << "the server did not stop";
    EXPECT_TRUE(ending.inTime) << "destroying the backend waited for the stopped server";
    EXPECT_THAT(ending.said,
                HasSubstr("did not answer the close of client \"" + velcadiName_ + "\""));
    ExpectServedAgain();
}

// Closing a device unregisters its port, which waits for the server as the
// client's close does: it gives up after the same bound, and the port's
// thread keeps the client until the server answers.
TEST_F(JackBackendTest, ClosingADeviceGivesUpOnAServerThatDoesNotAnswer) {
    auto velcadi = MakeJackBackend(
        JackBackendOptions{.clientName = velcadiName_, .closeBound = ShortCloseBound});
    ASSERT_TRUE(velcadi->Available());
    // Velcadi's output to the monitor, its input from a peer's output.
    MMRESULT result = MMSYSERR_ERROR;
    output_ = velcadi->OpenOutput(IndexOf(velcadi->OutputNames(), monitorPort_), result);
    ASSERT_TRUE(output_) << result;
    auto peer = MakeJackBackend(peerName_);
    auto peerOutput = peer->OpenOutput(IndexOf(peer->OutputNames(), monitorPort_), result);
    ASSERT_TRUE(peerOutput) << result;
    const auto inputs = velcadi->InputNames();
    ASSERT_THAT(inputs, Contains(peerName_ + ":out_1"));
    input_ = velcadi->OpenInput(IndexOf(inputs, peerName_ + ":out_1"), sink_, result);
    ASSERT_TRUE(input_) << result;

    const Ending ending = EndWhileHeld([&] {
        output_.reset();
        input_.reset();
        velcadi.reset();
    });
    ASSERT_TRUE(ending.held) << "the server did not stop";
    EXPECT_TRUE(ending.inTime) << "closing the devices waited for the stopped server";
    EXPECT_THAT(ending.said, HasSubstr("did not answer the unregistering of a port of client \"" +
                                       velcadiName_ + "\""));
    ExpectServedAgain();
}

// A server that no longer answers when the backend first connects keeps
// libjack's open waiting: the backend gives up on it after its bound, lists no
// port and says so once, trying no other open while that one still waits.
// Once the server answers again, the open left behind closes the client it
// got (else the next client of that name would be renamed) and the same
// backend, like a new one, is served.
TEST_F(JackBackendTest, OpeningGivesUpOnAServerThatDoesNotAnswer) {
    constexpr std::chrono::milliseconds ShortOpenBound{200};
    auto velcadi = MakeJackBackend(
        JackBackendOptions{.clientName = velcadiName_, .openBound = ShortOpenBound});

    const bool held = server_->Hold();
    ::testing::internal::CaptureStderr();
    struct Seen {
        bool available = true;
        std::vector<std::string> outputs;
        std::vector<std::string> inputs;
    };
    std::promise<Seen> seen;
    std::future<Seen> returned = seen.get_future();
    std::thread connecting([&] {
        Seen now;
        now.available = velcadi->Available();
        now.outputs = velcadi->OutputNames();
        now.inputs = velcadi->InputNames();
        seen.set_value(std::move(now));
    });
    const bool connectedInTime = returned.wait_for(WaitLimit) == std::future_status::ready;
    server_->Release();
    connecting.join();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(held) << "the server did not stop";
    ASSERT_TRUE(connectedInTime) << "connecting waited for the stopped server";
    const Seen whileHeld = returned.get();
    EXPECT_FALSE(whileHeld.available);
    EXPECT_THAT(whileHeld.outputs, IsEmpty());
    EXPECT_THAT(whileHeld.inputs, IsEmpty());
    const std::string line = "Velcadi: JACK: the server did not answer the open of client \"" +
                             velcadiName_ + "\" within 200 ms; going on without it\n";
    EXPECT_EQ(said, line);

    ASSERT_TRUE(WaitFor([] { return jack::OpensUnderway() == 0; }));
    // A server not found is looked for again a second later.
    ASSERT_TRUE(WaitFor([&] { return velcadi->Available(); }));
    auto peer = MakeJackBackend(peerName_);
    EXPECT_THAT(peer->OutputNames(), Contains(monitorPort_));
    Chain(*velcadi, *peer); // the peer finds our port under our exact name
}

TEST_F(JackBackendTest, VanishedPortFailsToOpen) {
    // The port that vanishes belongs to a client that closes it cleanly: a
    // killed client would stall a synchronous server until its timeout.
    auto peer = MakeJackBackend(peerName_);
    const auto peerOutputs = peer->OutputNames();
    MMRESULT result = MMSYSERR_ERROR;
    auto peerOutput = peer->OpenOutput(IndexOf(peerOutputs, monitorPort_), result);
    ASSERT_EQ(result, MMSYSERR_NOERROR);
    const std::string peerPort = peerName_ + ":out_1";

    auto velcadi = MakeJackBackend(velcadiName_);
    const auto inputs = velcadi->InputNames();
    ASSERT_THAT(inputs, Contains(peerPort));
    peerOutput.reset();
    ASSERT_TRUE(server_->WaitForPort(peerPort, false));

    result = MMSYSERR_NOERROR;
    EXPECT_EQ(velcadi->OpenInput(IndexOf(inputs, peerPort), sink_, result), nullptr);
    EXPECT_EQ(result, MIDIERR_NODEVICE);
    // Said in words, once.
    EXPECT_EQ(velcadi->TakeOpenFailure(), "the JACK server no longer has the port " + peerPort);
    EXPECT_EQ(velcadi->TakeOpenFailure(), "");
}

} // namespace
