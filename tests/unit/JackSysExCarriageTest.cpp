// How the JACK backend puts a SysEx into events, on whatever server the tests
// run against: jackd, or PipeWire's JACK library in the pipewire stage. A
// whole message goes out as one event where one holds it; a longer one in
// pieces where the server carries pieces, and is refused where it does not.
//
// What a device gets is read at an input of a second backend (PipeWire 1.4
// hands a long message to a JACK input in runs of 6-byte events, too many
// for jack_midi_dump's buffer); the events as they were written, at
// jack_midi_dump, where the server hands them on as they are.

#include "midi/backends/jack/JackBackend.h"
#include "midi/backends/jack/JackServerIdentity.h"
#include "tests/support/JackMidiMonitor.h"
#include "tests/support/JackServer.h"
#include "tests/support/MidiProbes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace velcadi::midi;
using namespace velcadi::test;
using Bytes = std::vector<std::uint8_t>;
using ::testing::Contains;

namespace {

constexpr std::size_t DumpBytes = 2055;
constexpr std::size_t LargestDumpBytes = 32999;
// The head of a paced send: a piece of a message, not a whole one.
const Bytes PacedHead{0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02};
// A whole message that follows a refused one: when it is the first to
// arrive, nothing of the refused one did.
const Bytes Marker{0xF0, 0x00, 0x00, 0x7E, 0x43, 0x01, 0xF7};

class JackSysExCarriageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!JackServer::Installed()) {
            GTEST_SKIP() << "no JACK server program is installed to test against";
        }
        server_ = std::make_unique<JackServer>();
        ASSERT_TRUE(server_->Running()) << server_->Error();
        monitor_ = std::make_unique<JackMidiMonitor>(*server_);
        ASSERT_TRUE(monitor_->Running()) << monitor_->Output();
        backend_ = MakeJackBackend(JackServer::ClientName("Velcadi"));
        const auto outputs = backend_->OutputNames();
        ASSERT_THAT(outputs, Contains(monitor_->InputPort()));
        const auto at = std::find(outputs.begin(), outputs.end(), monitor_->InputPort());
        MMRESULT result = MMSYSERR_ERROR;
        output_ = backend_->OpenOutput(static_cast<std::size_t>(at - outputs.begin()), result);
        ASSERT_EQ(result, MMSYSERR_NOERROR);
        ASSERT_TRUE(output_);
        // A device's input on the output, beside the monitor.
        peer_ = MakeJackBackend(JackServer::ClientName("VelcadiPeer"));
        const auto inputs = peer_->InputNames();
        const std::string ownPort = JackServer::ClientName("Velcadi") + ":out_1";
        ASSERT_THAT(inputs, Contains(ownPort));
        const auto from = std::find(inputs.begin(), inputs.end(), ownPort);
        input_ = peer_->OpenInput(static_cast<std::size_t>(from - inputs.begin()), device_, result);
        ASSERT_EQ(result, MMSYSERR_NOERROR);
        ASSERT_TRUE(input_);
        // The peer made the link into our port: we have our end of it once
        // the server says it carries.
        ASSERT_TRUE(server_->AwaitActiveLinks()) << server_->FailureReport();
    }

    void TearDown() override {
        // Reported while the test's links are there.
        if (HasFailure() && server_) {
            std::cerr << server_->FailureReport();
        }
        input_.reset();
        peer_.reset();
        output_.reset();
        backend_.reset();
        monitor_.reset();
        server_.reset();
    }

    MMRESULT Send(const Bytes& bytes) { return output_->SendLong(bytes, done_.Callback()); }

    // What the device got once `count` bytes have come, or the wait's bound has passed.
    Bytes Arrived(std::size_t count) { return device_.WaitFor(count); }

    // Where the server hands events on as they were written, `bytes` went
    // out as one event.
    void ExpectOneEvent(const Bytes& bytes) {
        if (!InPieces()) {
            return; // PipeWire 1.x cuts it again on its way to an input
        }
        const auto events = monitor_->WaitForEvents(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].bytes, bytes);
    }

    // The port refuses `bytes`, and nothing of them goes out: the marker
    // sent next is all that arrives.
    void ExpectRefusedWhole(const Bytes& bytes) {
        EXPECT_EQ(Send(bytes), MMSYSERR_NOTSUPPORTED);
        ASSERT_EQ(Send(Marker), MMSYSERR_NOERROR);
        EXPECT_EQ(Arrived(Marker.size()), Marker);
    }

    static bool InPieces() { return jack::LoadedJackServer().CarriesSysExInPieces(); }

    std::unique_ptr<JackServer> server_;
    std::unique_ptr<JackMidiMonitor> monitor_;
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<OutputDevice> output_;
    std::unique_ptr<Backend> peer_;
    CollectingSink device_;
    std::unique_ptr<InputDevice> input_;
    DoneRecorder done_;
};

TEST_F(JackSysExCarriageTest, AWholeDumpGoesOutAsOneEvent) {
    const Bytes dump = SysexOf(DumpBytes);
    ASSERT_EQ(Send(dump), MMSYSERR_NOERROR);
    EXPECT_EQ(Arrived(dump.size()), dump);
    ExpectOneEvent(dump);
    EXPECT_EQ(device_.Damage(), 0u);
}

TEST_F(JackSysExCarriageTest, ThePortSaysHowItCarriesASysEx) {
    const SysExCarriage carriage = output_->Carriage();
    EXPECT_EQ(carriage.inPieces, InPieces()) << jack::LoadedJackServer().Describe();
    if (!carriage.inPieces) {
        // Known once the port is handed out; every dump of the family fits.
        EXPECT_GE(carriage.largestWhole, DumpBytes);
        EXPECT_LT(carriage.largestWhole, LargestDumpBytes);
    }
}

// The largest dump is longer than any event: it goes out in pieces where
// the server carries them, and is refused whole where it does not, so that
// the device never gets its first event alone.
TEST_F(JackSysExCarriageTest, ADumpLongerThanAnEventArrivesWholeOrIsRefused) {
    const Bytes dump = SysexOf(LargestDumpBytes);
    if (InPieces()) {
        ASSERT_EQ(Send(dump), MMSYSERR_NOERROR);
        EXPECT_EQ(Arrived(dump.size()), dump);
        return;
    }
    ExpectRefusedWhole(dump);
}

// What a paced send hands over first: where the server would drop the rest
// of the message, the piece is refused and nothing goes out.
TEST_F(JackSysExCarriageTest, APieceOfAMessageGoesOutOnlyWhereTheServerCarriesPieces) {
    if (InPieces()) {
        ASSERT_EQ(Send(PacedHead), MMSYSERR_NOERROR);
        EXPECT_EQ(Arrived(PacedHead.size()), PacedHead);
        return;
    }
    ExpectRefusedWhole(PacedHead);
}

// A port that takes a message only whole takes one as long as it says, as
// one event: below the server's own largest, which PipeWire 1.4.2 cannot take.
TEST_F(JackSysExCarriageTest, TheLongestWholeMessageAPortTakesArrivesWhole) {
    if (InPieces()) {
        GTEST_SKIP() << jack::LoadedJackServer().Describe()
                     << " carries a SysEx in pieces: no port of it has a longest message";
    }
    const Bytes longest = SysexOf(output_->Carriage().largestWhole);
    ASSERT_EQ(Send(longest), MMSYSERR_NOERROR);
    EXPECT_EQ(Arrived(longest.size()), longest);
    EXPECT_EQ(device_.Damage(), 0u);
    EXPECT_EQ(Send(SysexOf(longest.size() + 1)), MMSYSERR_NOTSUPPORTED);
}

} // namespace
