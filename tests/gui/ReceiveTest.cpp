// What the window does with the SysEx blocks and short messages that arrive
// at its input port.

#include "tests/gui/WorkflowSupport.h"

#include "app/DeviceModel.h"
#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"

#include <chrono>

namespace {

using namespace velcadi;
using namespace velcadi::workflowtest;
using namespace std::chrono_literals;

TBytes Raw(std::initializer_list<int> Values) {
    TBytes Result;
    for (int V : Values)
        Result.append(static_cast<char>(V));
    return Result;
}

bool Inject(const TBytes& Bytes) {
    return mmtest::InjectInput(
        0, std::span(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size()));
}

// Everything a received block may change on the window.
struct TShown {
    QString Status, Count;
    int ModelRow;
    TBytes Dump;
    int ReceiveCount;
    bool operator==(const TShown&) const = default;
};

class ReceiveTest : public WorkflowTest {
protected:
    void StartWithPlainPorts() {
        Start({.outputs = Ports("Out", 1), .inputs = Ports("In", 1)});
        OpenBothPorts();
    }
    TShown Shown() const {
        return {Form->StatusLabel->text(), Form->SysexReceiveCount->text(),
                Form->EmulatedBox->currentIndex(), CurrentDump(), Form->MidiIn1->Tag};
    }
    // Feeds Dump to the handler in blocks of 128 bytes, as the input port would.
    void ReceiveInBlocks(const TBytes& Dump, qsizetype From = 0) {
        for (qsizetype At = From; At < Dump.size(); At += 128)
            Receive(Dump.mid(At, 128));
    }
};

// Only a message start of a known command changes the window: the rest of a
// message whose start was not captured, a message start too short to have a
// command, an unknown command and short messages change nothing, before the
// first capture and after one has finished.
TEST_F(ReceiveTest, NothingButAKnownMessageStartChangesTheWindow) {
    StartWithPlainPorts();
    const TBytes StartOfADump = DumpOfLength(20, 0x45);
    const auto NothingChanges = [&] {
        const TShown Before = Shown();
        Receive(Raw({0x01, 0x02, 0x03}));
        Receive(Raw({0x04, 0xF7}));
        TBytes Memory = StartOfADump; // a Dalvex dump, were its byte 5 read
        Form->MidiIn1SysEx(Form->MidiIn1, Memory.data(), 5);
        Receive(Raw({0xF0, 0x00, 0x00, 0x7E, 0x44, 0x03, 0xF7}));
        ASSERT_TRUE(Inject(Raw({0x90, 0x40, 0x7F, 0xB0, 0x07, 0x64})));
        Settle();
        EXPECT_EQ(Shown(), Before);
    };
    {
        SCOPED_TRACE("before any capture");
        NothingChanges();
    }
    const TBytes Dump = DumpOfLength(300, 0x42);
    ASSERT_TRUE(Inject(Dump));
    Settle();
    ASSERT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
    ASSERT_EQ(CurrentDump(), Dump);
    {
        SCOPED_TRACE("after Done !!");
        NothingChanges();
    }
}

TEST_F(ReceiveTest, ANewDumpDiscardsTheOpenCapture) {
    StartWithPlainPorts();
    Receive(DumpOfLength(500, 0x42).left(128));
    ASSERT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("128"));

    const TBytes Dump = DumpOfLength(300, 0x44, 9);
    TLabelHistory Counts(Form.get(), Form->SysexReceiveCount);
    ReceiveInBlocks(Dump);
    // The count starts again; the last block's count and "Done !!" come
    // together, and the window shows the last.
    EXPECT_EQ(Counts.Texts, (QStringList{"128", "256", "Done !!"}));
    EXPECT_EQ(Form->EmulatedBox->currentIndex(), Corsim);
    EXPECT_EQ(CurrentDump(), Dump);
}

TEST_F(ReceiveTest, ABankDumpRequestLeavesTheOpenCaptureGoingOn) {
    StartWithPlainPorts();
    const TBytes Dump = DumpOfLength(300, 0x43);
    Receive(Dump.left(128));

    Receive(Raw({0xF0, 0x00, 0x00, 0x7E, 0x44, 0x08, 0xF7}));
    EXPECT_EQ(Form->StatusLabel->text(),
              QStringLiteral("Bank Dump Request from Corsim received !"));
    EXPECT_EQ(Form->EmulatedBox->currentIndex(), Corsim);
    EXPECT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("128"));

    ReceiveInBlocks(Dump, 128);
    EXPECT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
    EXPECT_EQ(CurrentDump(), Dump);
}

// The device announces itself whenever its input is opened, and asks for
// dumps: the status line shows it, and a dump the user loaded stays the
// current one.
TEST_F(ReceiveTest, TheDevicesOwnMessagesShowInTheStatusLine) {
    // The device announces itself once the input has started, not after a
    // delay that a busy machine may outlast before the input starts.
    Start(KorbaneTable());
    Form->EmulatedBox->setCurrentIndex(Arvane);
    OpenBothPorts();
    mmtest::KorbaneAnnounces();
    Settle();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Belmic Detected !"));
    EXPECT_EQ(Form->EmulatedBox->currentIndex(), Belmic);

    Form->RequestSysexDumpClick();
    Settle();
    ASSERT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
    const TBytes Loaded = DumpOfLength(30, 0x45);
    OpenThroughTheWindow(QStringLiteral("loaded.syx"), Loaded);

    Pick(Form->MIDIInComboBox, 1);
    Pick(Form->MIDIInComboBox, 0);
    mmtest::KorbaneAnnounces(); // as it does when its input is opened again
    Settle();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Belmic Detected !"));
    EXPECT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
    EXPECT_EQ(CurrentDump(), Loaded);

    mmtest::KorbaneRequestsDump();
    Settle();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Dump Request from Belmic received !"));
    mmtest::KorbaneRequestsBankDump();
    Settle();
    EXPECT_EQ(Form->StatusLabel->text(),
              QStringLiteral("Bank Dump Request from Belmic received !"));
    EXPECT_EQ(CurrentDump(), Loaded);
}

// The count of a capture changes at most once an interval, but its end shows
// as soon as the window takes it: here the interval never ends.
TEST_F(ReceiveTest, ACapturesEndShowsAtOnce) {
    StartWithPlainPorts();
    TPacedCaption* Received = CountOf(Form.get(), Form->SysexReceiveCount);
    ASSERT_NE(Received, nullptr);
    Received->SetInterval(std::chrono::hours(1));
    const TBytes Dump = DumpOfLength(300, 0x43);
    const auto Hand = [&](const TBytes& Block) {
        TBytes Copy = Block;
        Form->MidiIn1SysEx(Form->MidiIn1, Copy.data(), static_cast<int>(Copy.size()));
        QCoreApplication::sendPostedEvents();
    };
    Hand(Dump.left(128));
    EXPECT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("128"));
    Hand(Dump.mid(128, 128));
    EXPECT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("128"))
        << "a count within the interval";
    Hand(Dump.mid(256));
    EXPECT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
    EXPECT_EQ(CurrentDump(), Dump);
}

// What each device message says in the status line, in the colour the ports
// left; a message of another maker, or of a model byte that names no model,
// is said in red, once until the next request, and leaves the model row and
// the current dump alone.
TEST_F(ReceiveTest, EachDeviceMessageSaysItselfInTheStatusLine) {
    StartWithPlainPorts();
    const QString Foreign = QStringLiteral("SysEx of another device ignored !");
    const TBytes Before = CurrentDump();
    const struct {
        std::vector<int> Bytes;
        QString Status;
        int Row;
        QColor Colour;
        bool RequestFirst = false;
    } Cases[] = {
        {{0xF0, 0x00, 0x00, 0x7E, 0x42, 0x01},
         "Dump Request from Arvane received !",
         Arvane,
         TForm1::clTeal},
        {{0xF0, 0x00, 0x00, 0x7E, 0x44, 0x08},
         "Bank Dump Request from Corsim received !",
         Corsim,
         TForm1::clTeal},
        {{0xF0, 0x00, 0x00, 0x7E, 0x45, 0x0F}, "Dalvex Detected !", Dalvex, TForm1::clTeal},
        {{0xF0, 0x00, 0x00, 0x7E, 0x41, 0x01}, Foreign, Dalvex, TForm1::clRed},
        {{0xF0, 0x00, 0x00, 0x7E, 0x43, 0x0F}, "Belmic Detected !", Belmic, TForm1::clTeal},
        // Said already: a chatty device does not hide what came since.
        {{0xF0, 0x00, 0x00, 0x7E, 0x10, 0x02, 0x01, 0xF7},
         "Belmic Detected !",
         Belmic,
         TForm1::clTeal},
        {{0xF0, 0x41, 0x10, 0x42, 0x44, 0x02, 0x01, 0xF7}, Foreign, Belmic, TForm1::clRed, true},
        {{0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02}, "Receiving Belmic data !", Belmic, TForm1::clTeal},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Status.toStdString());
        TBytes Message;
        for (const int Byte : Case.Bytes)
            Message.append(static_cast<char>(Byte));
        if (Case.RequestFirst)
            QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton);
        Receive(Message);
        EXPECT_EQ(Form->StatusLabel->text(), Case.Status);
        EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), Case.Colour);
        EXPECT_EQ(Form->EmulatedBox->currentIndex(), Case.Row);
    }
    EXPECT_EQ(CurrentDump(), Before) << "no foreign dump was taken";
}

// Bytes lost or doubled on the way (damage injected as a backend reports it)
// while a capture is open, or just before its first block: the window says so
// in red, never "Done !!", and keeps the current dump. Damage before a request
// does not touch its reply; a whole dump after a damaged one is done again.
TEST_F(ReceiveTest, ADamagedCaptureIsNeverDone) {
    Start(KorbaneTable());
    OpenBothPorts();
    Settle();
    const TBytes Current = DumpOfLength(40, 0x45);
    OpenThroughTheWindow(QStringLiteral("current.syx"), Current);
    const TBytes Dump = DumpOfLength(300, 0x42, 5);
    const auto ExpectDamaged = [&] {
        EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Dump damaged, request it again !"));
        EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), TForm1::clRed);
        EXPECT_NE(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
        EXPECT_EQ(Form->MidiIn1->Tag, -1);
        EXPECT_EQ(CurrentDump(), Current);
    };
    {
        SCOPED_TRACE("damage in the middle");
        ASSERT_TRUE(Inject(Dump.left(200)));
        Settle();
        ASSERT_TRUE(mmtest::InjectDamage(0));
        ASSERT_TRUE(Inject(Dump.mid(200)));
        Settle();
        ExpectDamaged();
    }
    {
        SCOPED_TRACE("damage just before the first block");
        ASSERT_TRUE(mmtest::InjectDamage(0));
        ASSERT_TRUE(Inject(Dump));
        Settle();
        ExpectDamaged();
    }
    {
        SCOPED_TRACE("damage before the request");
        ASSERT_TRUE(mmtest::InjectDamage(0));
        Form->EmulatedBox->setCurrentIndex(Belmic);
        Form->RequestSysexDumpClick();
        Settle();
        EXPECT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
        EXPECT_EQ(CurrentDump(),
                  Bytes(midi::emulated::KorbaneDevice::FactoryDump(korbane::ModelBelmic)));
    }
    {
        SCOPED_TRACE("a whole dump");
        ASSERT_TRUE(Inject(Dump));
        Settle();
        EXPECT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
        EXPECT_EQ(CurrentDump(), Dump);
    }
}

TEST_F(ReceiveTest, ADumpTooLongForTheBufferLeavesTheCurrentDump) {
    StartWithPlainPorts();
    const TBytes Current = CurrentDump();
    ReceiveInBlocks(DumpOfLength(SysexBufferSize + 100, 0x44));

    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Dump too long to receive !"));
    EXPECT_NE(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
    EXPECT_EQ(Form->MidiIn1->Tag, -1);
    EXPECT_EQ(CurrentDump(), Current);
}

} // namespace
