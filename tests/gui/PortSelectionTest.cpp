// Choosing the MIDI ports: the two lists, the status line and the buttons that
// depend on the ports.

#include "tests/gui/WorkflowSupport.h"

#include "midi/backends/emulated/EmulatedBackend.h"
#include "midi/backends/jack/JackBackend.h"
#include "tests/support/JackPorts.h"
#include "tests/support/JackServer.h"
#include "timing/TempoTimer.h"

#include <unistd.h>

#include <QLineEdit>
#include <QPalette>
#include <QTest>

namespace {

using namespace velcadi;
using namespace velcadi::workflowtest;

// Row order is kept, so one comparison checks the names, the number of rows and the place of
// "None" together.
QStringList Rows(const QComboBox* Box) {
    QStringList Result;
    for (int I = 0; I < Box->count(); ++I)
        Result.append(Box->itemText(I));
    return Result;
}

// Reads the palette's WindowText role, the colour a label draws its text in, so the tests see the
// colour only as far as the window sets it through the palette.
QColor StatusColour(const TForm1& Form) {
    return Form.StatusLabel->palette().color(QPalette::WindowText);
}

using PortSelectionTest = WorkflowTest;

TEST_F(PortSelectionTest, StartsWithNoPortTheRedStartTextAndTheSpeedsTempo) {
    Start({.outputs = Ports("Out", 2), .inputs = Ports("In", 1)});

    // "None" comes after the devices, so its row equals their number: row 2 after two outputs, row
    // 1 after one input. The start-up selection is that row and not row 0, which would be a real
    // port.
    EXPECT_EQ(Rows(Form->MIDIOutComboBox), (QStringList{"Out 0", "Out 1", "None"}));
    EXPECT_EQ(Form->MIDIOutComboBox->currentIndex(), 2);
    EXPECT_EQ(Form->MIDIOutComboBox->currentText(), QStringLiteral("None"));
    EXPECT_EQ(Rows(Form->MIDIInComboBox), (QStringList{"In 0", "None"}));
    EXPECT_EQ(Form->MIDIInComboBox->currentIndex(), 1);
    EXPECT_EQ(Form->MIDIInComboBox->currentText(), QStringLiteral("None"));

    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("No MIDI Out Port Selected"));
    EXPECT_EQ(StatusColour(*Form), QColor(255, 0, 0));
    EXPECT_FALSE(Form->MidiOut1->Using());
    EXPECT_FALSE(Form->MidiIn1->Using());
    EXPECT_FALSE(Form->SlowSendToKorbane->isEnabled());
    EXPECT_FALSE(Form->RequestSysexDump->isEnabled());

    // The timer holds a tempo before anything is sent, and holding one must not start it.
    EXPECT_EQ(Form->SysexTimer->Tempo(), 83);
    EXPECT_FALSE(Form->SysexTimer->Enabled());
}

// Twelve rows of ports at most, then "None": past twelve ports the last row
// is the last port (the built-in device's place), which that row opens, and
// the status line says how many ports each list left out.
TEST_F(PortSelectionTest, ListsAtMostTwelveDevicesTheLastOneLastThenNone) {
    struct TCase {
        int Outputs, Inputs;
        const char* Status;
    };
    const TCase Cases[] = {
        {0, 0, "No MIDI Out Port Selected"},
        {12, 12, "No MIDI Out Port Selected"},
        {13, 12, "Only 12 of 13 MIDI OUT ports listed !"},
        {12, 20, "Only 12 of 20 MIDI IN ports listed !"},
        {15, 14, "Only 12 of 15 MIDI OUT and 12 of 14 MIDI IN ports listed !"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Status);
        SCOPED_TRACE(Case.Outputs);
        mmtest::DeviceTable Table{.outputs = Ports("Out", Case.Outputs),
                                  .inputs = Ports("In", Case.Inputs)};
        Table.recordSent = true;
        Start(std::move(Table));
        for (QComboBox* Box : {Form->MIDIOutComboBox, Form->MIDIInComboBox}) {
            const int Count = Box == Form->MIDIOutComboBox ? Case.Outputs : Case.Inputs;
            const int Listed = std::min(Count, 12);
            ASSERT_EQ(Box->count(), Listed + 1);
            EXPECT_EQ(Box->itemText(Listed), QStringLiteral("None"));
            EXPECT_EQ(Box->currentIndex(), Listed);
            if (Count > 0) {
                EXPECT_EQ(Box->itemText(Listed - 1).section(QLatin1Char(' '), 1).toInt(),
                          Count - 1);
            }
        }
        EXPECT_EQ(Form->StatusLabel->text(), QString::fromLatin1(Case.Status));
        EXPECT_EQ(StatusColour(*Form), QColor(255, 0, 0));
        if (Case.Outputs > 12) {
            Pick(Form->MIDIOutComboBox, 11);
            Form->SendToKorbaneClick();
            EXPECT_EQ(LongBlocksSentTo(static_cast<UINT>(Case.Outputs - 1)).size(), 1u);
            EXPECT_TRUE(LongBlocksSentTo(11).empty());
        }
        TearDown();
    }
}

// Ports that come later and no longer fit are said when the lists are made
// again; a port's own news then keeps the status line, and the same count is
// not said twice.
TEST_F(PortSelectionTest, PortsLeftOutLaterAreSaidOnce) {
    Start({.outputs = Ports("Out", 3), .inputs = Ports("In", 3)});
    Pick(Form->MIDIOutComboBox, 1);
    mmtest::InstallDeviceTable({.outputs = Ports("Out", 14), .inputs = Ports("In", 3)});
    Form->RefreshPorts();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Only 12 of 14 MIDI OUT ports listed !"));
    EXPECT_EQ(StatusColour(*Form), QColor(255, 0, 0));
    EXPECT_EQ(Form->MIDIOutComboBox->currentText(), QStringLiteral("Out 1"));
    EXPECT_TRUE(Form->MidiOut1->Using());

    Pick(Form->MIDIInComboBox, 0);
    Form->RefreshPorts();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("MIDI IN Port Selected ..."));

    // The open output goes as more ports come: its loss is what is said.
    mmtest::InstallDeviceTable({.outputs = Ports("Other", 15), .inputs = Ports("In", 3)});
    Form->RefreshPorts();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("MIDI OUT Port lost !"));
    Form->RefreshPorts();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Only 12 of 15 MIDI OUT ports listed !"));

    // Back among yet more ports: it says so itself, and the count follows.
    mmtest::InstallDeviceTable({.outputs = Ports("Out", 16), .inputs = Ports("In", 3)});
    Form->RefreshPorts();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("MIDI OUT Port Selected ..."));
    EXPECT_TRUE(Form->MidiOut1->Using());
    Form->RefreshPorts();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Only 12 of 16 MIDI OUT ports listed !"));
}

// A name is shown as velcadi-cli shows it on a screen: a byte that would show
// nothing, or break the row, reads \xHH; a row found by its text opens it.
TEST_F(PortSelectionTest, RowsNeverReadTheSame) {
    Start({.outputs = {{.name = "Bad\nName\x1b[31m"},
                       {.name = "Twin\x01"},
                       {.name = "Twin\x02"},
                       {.name = "Twin\xff"},
                       {.name = "Cl\xc3\xa9ment \xe2\x80\xae"}},
           .inputs = {}});
    EXPECT_EQ(Rows(Form->MIDIOutComboBox),
              (QStringList{"Bad\\x0aName\\x1b[31m", "Twin\\x01", "Twin\\x02", "Twin\\xff",
                           QStringLiteral("Cl\u00e9ment \\xe2\\x80\\xae"), "None"}));
    Form->MIDIOutComboBox->lineEdit()->clear();
    QTest::keyClicks(Form->MIDIOutComboBox->lineEdit(), QStringLiteral("Twin\\x02"));
    EXPECT_TRUE(Form->MidiOut1->Using());
    EXPECT_EQ(Form->MidiOut1->Port(), 2);
}

// One user's session: each step is a change of one box, and after it the
// status line, its colour and its tool tip (the system's words for a port
// that would not open), the buttons and the ports' state.
TEST_F(PortSelectionTest, EachChangeShowsItsStatusAndKeepsTheButtonsInStep) {
    const std::string BusyWords = "Device or resource busy";
    Start({.outputs = {{.name = "Out Good"},
                       {.name = "Out Busy",
                        .openResult = MMSYSERR_ALLOCATED,
                        .openFailure = BusyWords}},
           .inputs = {
               {.name = "In Good"},
               {.name = "In Busy", .openResult = MMSYSERR_ALLOCATED, .openFailure = BusyWords}}});
    const QColor Red(255, 0, 0), Teal(0, 128, 128);
    enum TBox { Out, In };
    constexpr int Good = 0, Busy = 1, None = 2, Typed = -1;
    struct TStep {
        const char* What;
        TBox Box;
        int Row; // Typed: the user types a name no row has
        const char* Status;
        QColor Colour;
        bool OutOpen, InOpen, Send, Request;
    };
    const TStep Steps[] = {
        {"input first", In, Good, "MIDI IN Port Selected ...", Teal, false, true, false, false},
        {"then output", Out, Good, "MIDI OUT Port Selected ...", Teal, true, true, true, true},
        {"output to none", Out, None, "No MIDI OUT Port Selected", Red, false, true, false, false},
        {"output busy", Out, Busy, "MIDI OUT Port not ready!", Red, false, true, false, false},
        {"good after busy", Out, Good, "MIDI OUT Port Selected ...", Teal, true, true, true, true},
        {"input to none", In, None, "No MIDI IN Port Selected", Red, true, false, true, false},
        {"input busy", In, Busy, "MIDI IN Port not ready!", Red, true, false, true, false},
        {"input good again", In, Good, "MIDI IN Port Selected ...", Teal, true, true, true, true},
        {"output typed", Out, Typed, "MIDI OUT Port not ready!", Red, false, true, false, false},
        {"input typed", In, Typed, "MIDI IN Port not ready!", Red, false, false, false, false},
    };
    for (const TStep& Step : Steps) {
        SCOPED_TRACE(Step.What);
        QComboBox* Box = Step.Box == Out ? Form->MIDIOutComboBox : Form->MIDIInComboBox;
        if (Step.Row == Typed) {
            Box->lineEdit()->clear();
            QTest::keyClicks(Box->lineEdit(), QStringLiteral("Elsewhere"));
        } else {
            Pick(Box, Step.Row);
        }
        EXPECT_EQ(Form->StatusLabel->text(), QString::fromLatin1(Step.Status));
        EXPECT_EQ(StatusColour(*Form), Step.Colour);
        EXPECT_EQ(Form->StatusLabel->toolTip(),
                  Step.Row == Busy ? QString::fromStdString(BusyWords) : QString());
        EXPECT_EQ(Form->MidiOut1->Using(), Step.OutOpen);
        EXPECT_EQ(Form->MidiIn1->Using(), Step.InOpen);
        EXPECT_EQ(Form->SendToKorbane->isEnabled(), Step.Send);
        EXPECT_EQ(Form->SlowSendToKorbane->isEnabled(), Step.Send);
        EXPECT_EQ(Form->RequestSysexDump->isEnabled(), Step.Request);
        EXPECT_FALSE(Form->SendToKorbane->isVisible());
    }
}

// The lists are made again when the user opens one: the open port stays open
// and selected by its name wherever it now is, a closed choice keeps its name,
// and "None" stays last.
TEST_F(PortSelectionTest, OpeningAListMakesBothListsAgain) {
    Start({.outputs = Ports("Out", 2), .inputs = Ports("In", 2)});
    Pick(Form->MIDIOutComboBox, 1);
    Pick(Form->MIDIInComboBox, 0);
    ASSERT_TRUE(Form->MidiOut1->Using());
    ASSERT_TRUE(Form->MidiIn1->Using());

    // The rows move under the open ports. "In 0" goes from row 0 to row 2, so a selection kept by
    // row would now name "New In". "Out 1" stays at row 1, but the device before it is another
    // one.
    mmtest::InstallDeviceTable(
        {.outputs = {{.name = "New"}, {.name = "Out 1"}},
         .inputs = {{.name = "New In"}, {.name = "In 1"}, {.name = "In 0"}}});
    // Only the opening of the list counts, so it is closed at once. The output list is the one
    // opened, yet the input list has to be new as well.
    Form->MIDIOutComboBox->showPopup();
    Form->MIDIOutComboBox->hidePopup();

    EXPECT_EQ(Rows(Form->MIDIOutComboBox), (QStringList{"New", "Out 1", "None"}));
    EXPECT_EQ(Form->MIDIOutComboBox->currentText(), QStringLiteral("Out 1"));
    EXPECT_EQ(Form->MidiOut1->Port(), 1);
    EXPECT_EQ(Rows(Form->MIDIInComboBox), (QStringList{"New In", "In 1", "In 0", "None"}));
    EXPECT_EQ(Form->MIDIInComboBox->currentText(), QStringLiteral("In 0"));
    EXPECT_TRUE(Form->MidiOut1->Using());
    EXPECT_TRUE(Form->MidiIn1->Using());
    // Still the text from picking the input, the last choice made: remaking the lists without
    // losing a port leaves no message of its own.
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("MIDI IN Port Selected ..."));
    EXPECT_TRUE(Form->RequestSysexDump->isEnabled());

    // An open port no longer listed is lost; "None" is shown until it is back.
    mmtest::InstallDeviceTable({.outputs = {{.name = "Out 1"}}, .inputs = {{.name = "New In"}}});
    Form->MIDIInComboBox->showPopup();
    Form->MIDIInComboBox->hidePopup();
    EXPECT_FALSE(Form->MidiIn1->Using());
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("MIDI IN Port lost !"));
    EXPECT_EQ(StatusColour(*Form), QColor(255, 0, 0));
    EXPECT_EQ(Rows(Form->MIDIInComboBox), (QStringList{"New In", "None"}));
    EXPECT_EQ(Form->MIDIInComboBox->currentText(), QStringLiteral("None"));
    EXPECT_FALSE(Form->RequestSysexDump->isEnabled());
    // The output only moved from row 1 to row 0 and stays open, so sending is still possible,
    // while a request lacks its input.
    EXPECT_TRUE(Form->SlowSendToKorbane->isEnabled());
}

// A port that went away and comes back under its name is opened again by
// itself, and the status says it is selected; one the user left for "None"
// is not.
TEST_F(PortSelectionTest, ALostPortThatComesBackIsOpenedAgain) {
    const mmtest::DeviceTable Table = {.outputs = Ports("Out", 2), .inputs = Ports("In", 2)};
    Start(Table);
    Pick(Form->MIDIOutComboBox, 1);
    Pick(Form->MIDIInComboBox, 1);
    ASSERT_TRUE(mmtest::VanishOutput(1));
    ASSERT_TRUE(mmtest::VanishInput(1));
    // The watch is called directly, so the test need not wait for a timer. One call has to notice
    // both losses, and the status line ends with the input's message.
    Form->PortWatchTimer();
    ASSERT_FALSE(Form->MidiOut1->Using());
    ASSERT_FALSE(Form->MidiIn1->Using());
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("MIDI IN Port lost !"));

    // Listed again, but not yet back: nothing opens.
    mmtest::InstallDeviceTable({.outputs = Ports("Out", 1), .inputs = Ports("In", 1)});
    // Only "Out 0" and "In 0" are listed now. A lost port is matched by its name, so these
    // neighbours must not be opened in its place.
    Form->RefreshPorts();
    EXPECT_FALSE(Form->MidiOut1->Using());
    EXPECT_EQ(Form->MIDIOutComboBox->currentText(), QStringLiteral("None"));

    mmtest::InstallDeviceTable(Table);
    // No box is touched between the loss and this call, so the window itself has to remember which
    // names were lost.
    Form->RefreshPorts();
    EXPECT_TRUE(Form->MidiOut1->Using());
    EXPECT_TRUE(Form->MidiIn1->Using());
    EXPECT_EQ(Form->MIDIOutComboBox->currentText(), QStringLiteral("Out 1"));
    EXPECT_EQ(Form->MIDIInComboBox->currentText(), QStringLiteral("In 1"));
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("MIDI IN Port Selected ..."));
    EXPECT_EQ(StatusColour(*Form), QColor(0, 128, 128));
    EXPECT_TRUE(Form->SlowSendToKorbane->isEnabled());
    EXPECT_TRUE(Form->RequestSysexDump->isEnabled());

    // Lost again, then the user picks "None": it stays closed when it is back.
    ASSERT_TRUE(mmtest::VanishOutput(1));
    Form->PortWatchTimer();
    ASSERT_FALSE(Form->MidiOut1->Using());
    // The last row is "None" however many devices are listed. The box shows "None" for a lost port
    // anyway, so picking the row already shown must still count as a choice and end the wait for
    // "Out 1".
    Pick(Form->MIDIOutComboBox, Form->MIDIOutComboBox->count() - 1);
    mmtest::InstallDeviceTable(Table);
    Form->RefreshPorts();
    EXPECT_FALSE(Form->MidiOut1->Using());
    EXPECT_EQ(Form->MIDIOutComboBox->currentText(), QStringLiteral("None"));
}

// The window against a private jackd, whose ports are the first it lists,
// the built-in device after them, as the programs list them.
class PortListOverJackTest : public testing::Test, protected TWindowDriver {
protected:
    void SetUp() override {
        VELCADI_NEED_JACK_SERVER("no JACK server to make ports on");
        Server = std::make_unique<test::JackServer>();
        ASSERT_TRUE(Server->Running()) << Server->Error();
    }
    void TearDown() override {
        Form.reset();
        Backends.reset();
        Server.reset();
    }
    void Start() {
        std::vector<std::unique_ptr<midi::Backend>> List;
        List.push_back(midi::MakeJackBackend(test::JackServer::ClientName("Velcadi")));
        List.push_back(std::make_unique<midi::emulated::EmulatedBackend>());
        Backends.emplace(std::move(List));
        Form = std::make_unique<TForm1>(Dialogs);
    }

    std::unique_ptr<test::JackServer> Server;
    std::optional<mmtest::ScopedBackends> Backends;
};

// Thirteen ports of a client named with a newline and an escape sequence,
// in both directions: the first eleven are listed, as they read on a screen,
// then the built-in device, which opens; the status line says what was left out.
TEST_F(PortListOverJackTest, TheBuiltInDeviceKeepsItsRowPastTwelvePorts) {
    std::vector<std::string> Ins, Outs;
    for (int I = 1; I <= 13; ++I) {
        Ins.push_back("in_" + std::to_string(I));
        Outs.push_back("out_" + std::to_string(I));
    }
    const test::JackPorts Ports(test::JackServer::ClientName("Bad\nName\x1b[31m"), Ins, Outs);
    ASSERT_TRUE(Ports.Running());
    Start();

    const QString Client = QStringLiteral("Bad\\x0aName\\x1b[31m-%1:").arg(::getpid());
    for (QComboBox* Box : {Form->MIDIOutComboBox, Form->MIDIInComboBox}) {
        const QString Kind =
            Box == Form->MIDIOutComboBox ? QStringLiteral("in_") : QStringLiteral("out_");
        QStringList Expected;
        for (int I = 1; I <= 11; ++I)
            Expected.append(Client + Kind + QString::number(I));
        Expected << QStringLiteral("Velcadi Built-in Device") << QStringLiteral("None");
        EXPECT_EQ(Rows(Box), Expected);
    }
    EXPECT_EQ(Form->StatusLabel->text(),
              QStringLiteral("Only 12 of 14 MIDI OUT and 12 of 14 MIDI IN ports listed !"));
    EXPECT_EQ(StatusColour(*Form), QColor(255, 0, 0));

    Pick(Form->MIDIOutComboBox, 11);
    Pick(Form->MIDIInComboBox, 11);
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("MIDI IN Port Selected ..."));
    EXPECT_TRUE(Form->RequestSysexDump->isEnabled());
}

} // namespace
