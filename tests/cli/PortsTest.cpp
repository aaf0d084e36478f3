// Opening the port a user named, against a table of emulated devices.

#include "tests/unit/MidiTestSupport.h"

#include "midi/components/MidiIn.h"
#include "midi/components/MidiOut.h"
#include "tools/velcadi-cli/Ports.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace velcadi;
using miditest::Bytes;

// Members are built top to bottom and destroyed in reverse, so the device table is in place before
// `out` exists and outlasts it.
class Ports : public testing::Test {
protected:
    // A device's place in the list is its port number: "Out Free" is 0 and "Out Busy" is 1, the
    // numbers the messages below show.
    mmtest::ScopedDeviceTable devices{{
        .outputs = {{.name = "Out Free"},
                    {.name = "Out Busy",
                     .openResult = MMSYSERR_ALLOCATED,
                     .openFailure = "Device or resource busy"}},
    }};
    TMidiOut out{nullptr};
    std::ostringstream err;
};

TEST_F(Ports, ANamedPortIsOpened) {
    // Part of the name is enough and case is ignored; success is an empty optional, not an exit
    // code.
    EXPECT_EQ(OpenNamedPort(out, "free", err), std::nullopt);
    EXPECT_TRUE(out.Using());
    EXPECT_EQ(out.Port(), 0);
    EXPECT_EQ(err.str(), "");
}

// With the system's own words for why, where it gave them.
TEST_F(Ports, APortThatFailsToOpenIsReportedAndLeftClosed) {
    // "busy" fits one name only, so the lookup succeeds and it is the opening that fails:
    // PortNotOpened, not PortNotFound.
    EXPECT_EQ(OpenNamedPort(out, "busy", err), TExitCode::PortNotOpened);
    EXPECT_FALSE(out.Using());
    EXPECT_EQ(err.str(), "velcadi-cli: cannot open output port 1 (Out Busy): error 4: Device or "
                         "resource busy\n");
}

// Without `openFailure` the message ends at the code, with no colon left dangling after it.
TEST(PortsWithoutWords, AFailureTheSystemGaveNoWordsForIsReportedByItsCode) {
    mmtest::ScopedDeviceTable devices{
        {.outputs = {{.name = "Out Mute", .openResult = MMSYSERR_ALLOCATED}}}};
    TMidiOut out{nullptr};
    std::ostringstream err;
    EXPECT_EQ(OpenNamedPort(out, "mute", err), TExitCode::PortNotOpened);
    EXPECT_EQ(err.str(), "velcadi-cli: cannot open output port 0 (Out Mute): error 4\n");
}

TEST_F(Ports, AnAmbiguousNameListsTheCandidates) {
    // "OUT" is part of both names, so neither port is opened, not even the one that would open;
    // the message quotes the name as it was typed.
    EXPECT_EQ(OpenNamedPort(out, "OUT", err), TExitCode::PortNotFound);
    EXPECT_FALSE(out.Using());
    EXPECT_EQ(err.str(), "velcadi-cli: output port 'OUT' is ambiguous; give one of these numbers "
                         "or more of its name:\n  0  Out Free\n  1  Out Busy\n");
}

// More ports than the window's twelve rows: every one is listed, and reached
// by its number and by its name, the built-in device last among them.
class ManyPorts : public testing::Test {
protected:
    // Fourteen plain ports take numbers 0 to 13 and the built-in device gets 14; using the table
    // for both directions gives an output and its input the same number.
    static std::vector<mmtest::EmulatedPort> Table() {
        std::vector<mmtest::EmulatedPort> ports;
        for (int i = 0; i < 14; ++i)
            ports.push_back({.name = "Port " + std::to_string(i)});
        ports.push_back({.name = "Velcadi Built-in Device", .korbane = true});
        return ports;
    }
    mmtest::ScopedDeviceTable devices{{.outputs = Table(), .inputs = Table()}};
    std::ostringstream err;
};

TEST_F(ManyPorts, EveryPortIsListed) {
    std::ostringstream listed;
    ListPorts(OutputPorts(), midi::NameView::Text, listed);
    std::string expected;
    // Numbers are not padded: the names after 10 start one column further right than those after
    // 9.
    for (int i = 0; i < 14; ++i)
        expected += "  " + std::to_string(i) + "  Port " + std::to_string(i) + "\n";
    EXPECT_EQ(listed.str(), expected + "  14  Velcadi Built-in Device\n");
}

TEST_F(ManyPorts, EveryPortIsReachedByNumberAndByName) {
    // "14" occurs in no name, so it can only be a number. "Port 3" fits one port, since "Port 13"
    // does not contain it, whereas "Port 1" would also be part of "Port 10" to "Port 13".
    const std::vector<std::pair<std::string, int>> rows{
        {"14", 14}, {"built-in", 14}, {"Port 12", 12}, {"13", 13}, {"Port 3", 3}};
    for (const auto& [wanted, device] : rows) {
        SCOPED_TRACE(wanted);
        // The device answers what it is sent only where the port reaches it.
        TMidiOut out{nullptr};
        TMidiIn in{nullptr};
        // Port() is used as an index into the names below, so a row whose port did not open has to
        // end the test here.
        ASSERT_EQ(OpenNamedPort(out, wanted, err), std::nullopt) << err.str();
        ASSERT_EQ(OpenNamedPort(in, wanted, err), std::nullopt) << err.str();
        EXPECT_EQ(PortNames(out)[static_cast<std::size_t>(out.Port())],
                  device == 14 ? "Velcadi Built-in Device" : "Port " + std::to_string(device));
        EXPECT_EQ(PortNames(in)[static_cast<std::size_t>(in.Port())],
                  PortNames(out)[static_cast<std::size_t>(out.Port())]);
        // The first two rows both reach device 14: without clearing, the second would count the
        // first one's message too.
        mmtest::ClearSent();
        // A complete SysEx, from its start byte 0xF0 to its end byte 0xF7.
        const Bytes message{0xF0, 0x7D, 0x01, 0xF7};
        out.SysEx(reinterpret_cast<char*>(const_cast<std::uint8_t*>(message.data())),
                  static_cast<int>(message.size()));
        ASSERT_TRUE(out.LastSysExSent());
        ASSERT_EQ(mmtest::SentTo(static_cast<UINT>(device)).size(), 1u);
        // 0xF8 is the one-byte MIDI clock, a whole message in itself.
        EXPECT_TRUE(mmtest::InjectInput(static_cast<UINT>(device), {0xF8}));
    }
    EXPECT_EQ(err.str(), "");
}

// A name is shown as the reader can take it: never a byte that would drive
// a terminal, and on a terminal of another encoding nothing beyond ASCII.
TEST(PortsShown, NamesNeverDriveWhatReadsThem) {
    // The first two names share their beginning, newline included, so that part of it is ambiguous
    // further down.
    mmtest::ScopedDeviceTable devices{{.outputs = {{.name = "Bad\nName\x1b[31m:in\x07"},
                                                   {.name = "Bad\nName:out"},
                                                   {.name = "Cl\xc3\xa9ment"}}}};
    std::ostringstream listed;
    ListPorts(OutputPorts(), midi::NameView::AsciiScreen, listed);
    // Each control byte, and here each byte beyond ASCII, turns into \x and two hex digits: the
    // two UTF-8 bytes of one letter give \xc3\xa9. A newline in a name thus cannot split its row.
    EXPECT_EQ(listed.str(), "  0  Bad\\x0aName\\x1b[31m:in\\x07\n"
                            "  1  Bad\\x0aName:out\n"
                            "  2  Cl\\xc3\\xa9ment\n");
    TMidiOut out{nullptr};
    std::ostringstream err;
    // The name is given in its escaped spelling, as a user would copy it from the list, and is
    // matched against the names as shown.
    EXPECT_EQ(OpenNamedPort(out, "bad\\x0aname", err, midi::NameView::Screen),
              TExitCode::PortNotFound);
    EXPECT_EQ(err.str(), "velcadi-cli: output port 'bad\\x0aname' is ambiguous; give one of "
                         "these numbers or more of its name:\n"
                         "  0  Bad\\x0aName\\x1b[31m:in\\x07\n"
                         "  1  Bad\\x0aName:out\n");
    // The longer name settles it: after "Name" port 0 goes on with \x1b, so only port 1 fits.
    EXPECT_EQ(OpenNamedPort(out, "Bad\\x0aName:OUT", err), std::nullopt);
    EXPECT_EQ(out.Port(), 1);
}

} // namespace
