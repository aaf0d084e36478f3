#pragma once

// The window in the test process: what every test that drives it shares
// (TWindowDriver: its dialogs, a folder for its files, the user's picks), and
// against a table of emulated MIDI devices what the port, send and receive
// tests share (WorkflowTest).

#include "app/DumpBuffers.h"
#include "app/PacedCaption.h"
#include "app/Unit1.h"
#include "midi/components/MidiIn.h"
#include "midi/components/MidiOut.h"
#include "midi/testing/DeviceSeams.h"
#include "tests/gui/ScriptedDialogs.h"
#include "tests/gui/WaitForWindow.h"

#include <QByteArray>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace velcadi::workflowtest {

using TBytes = QByteArray;

inline TBytes Bytes(std::span<const std::uint8_t> Values) {
    return TBytes(reinterpret_cast<const char*>(Values.data()),
                  static_cast<qsizetype>(Values.size()));
}
inline TBytes AsQt(std::span<const std::uint8_t> Values) {
    return Bytes(Values);
}

// A device dump: F0 00 00 7E Model 02, Length - 7 data bytes from Seed on, F7.
inline TBytes DumpOfLength(int Length, int Model = 0x43, int Seed = 0) {
    TBytes Dump;
    for (int V : {0xF0, 0x00, 0x00, 0x7E, Model, 0x02})
        Dump.append(static_cast<char>(V));
    for (int I = 0; Dump.size() < Length - 1; ++I)
        Dump.append(static_cast<char>((Seed + I) % 0x80));
    Dump.append(static_cast<char>(0xF7));
    return Dump.left(Length);
}

inline TBytes SendBufferNow() {
    std::lock_guard Lock(SendBufferMutex);
    return TBytes(SendBuffer, SysexBufferSize);
}

inline TBytes CurrentDump() {
    std::lock_guard Lock(SendBufferMutex);
    return TBytes(SendBuffer, DumpLength(SendBuffer));
}

// Makes Dump the current dump; the rest of the buffer is cleared.
inline void SetCurrentDump(const TBytes& Dump) {
    std::lock_guard Lock(SendBufferMutex);
    std::fill(std::begin(SendBuffer), std::end(SendBuffer), 0);
    std::copy(Dump.begin(), Dump.end(), SendBuffer);
}

// The SysEx blocks output `Device` was sent, oldest first.
inline std::vector<TBytes> LongBlocksSentTo(UINT Device) {
    std::vector<TBytes> Blocks;
    for (const mmtest::SentRecord& Record : mmtest::SentTo(Device))
        if (Record.kind == mmtest::SentRecord::Kind::Long)
            Blocks.push_back(Bytes(Record.bytes));
    return Blocks;
}

inline std::vector<int> Sizes(const std::vector<TBytes>& Blocks) {
    std::vector<int> Result;
    for (const TBytes& Block : Blocks)
        Result.push_back(static_cast<int>(Block.size()));
    return Result;
}

inline TBytes Joined(const std::vector<TBytes>& Blocks) {
    TBytes Result;
    for (const TBytes& Block : Blocks)
        Result += Block;
    return Result;
}

// The window's counts that other threads tell it (TPacedCaption).
inline QList<TPacedCaption*> CountsOf(const QObject* Window) {
    return Window->findChildren<TPacedCaption*>();
}

// The count that shows in Label.
inline TPacedCaption* CountOf(const QObject* Window, const QLabel* Label) {
    for (TPacedCaption* Caption : CountsOf(Window))
        if (Caption->Label() == Label)
            return Caption;
    ADD_FAILURE() << "no count shows in " << Label->objectName().toStdString();
    return nullptr;
}

// Every text a count label of the window is given, in order, as its caption
// shows them: a capture's "Done !!" after another's is a text of its own.
class TLabelHistory : public QObject {
public:
    TLabelHistory(const QObject* Window, const QLabel* Label) {
        if (TPacedCaption* Caption = CountOf(Window, Label))
            connect(Caption, &TPacedCaption::Shown, this,
                    [this](const QString& Text) { Texts.append(Text); });
    }
    QStringList Texts;
};

// Texts a count showed, Shown, against every text it was told, Told: some
// in between may have been skipped (one interval shows one), but those shown
// came in order, and the last one told was shown last.
inline ::testing::AssertionResult ShownInOrder(const QStringList& Shown, const QStringList& Told) {
    if (Shown.isEmpty() || Shown.last() != Told.last())
        return ::testing::AssertionFailure()
               << "the last text shown is not " << Told.last().toStdString() << ": "
               << Shown.join(QLatin1Char(' ')).toStdString();
    qsizetype At = 0;
    for (const QString& Text : Shown) {
        while (At < Told.size() && Told[At] != Text)
            ++At;
        if (At == Told.size())
            return ::testing::AssertionFailure()
                   << Text.toStdString() << " was shown out of order, or never told: "
                   << Shown.join(QLatin1Char(' ')).toStdString();
        ++At;
    }
    return ::testing::AssertionSuccess();
}

// Handles the window's events until each count shows the last text it was
// told: a count told again within its interval shows it at the interval's end.
inline void ShowCounts(const QObject* Window) {
    const auto Shown = [Window] {
        const QList<TPacedCaption*> Counts = CountsOf(Window);
        return std::none_of(Counts.begin(), Counts.end(),
                            [](const TPacedCaption* Count) { return Count->Pending(); });
    };
    ASSERT_TRUE(WaitForWindow(Shown)) << "a count never showed its last text";
}

// Plain ports named Out/In 0, 1, ...
inline std::vector<mmtest::EmulatedPort> Ports(const char* Prefix, int Count) {
    std::vector<mmtest::EmulatedPort> Result;
    for (int I = 0; I < Count; ++I)
        Result.push_back({.name = std::string(Prefix) + " " + std::to_string(I)});
    return Result;
}

// One output and one input wired to an emulated Belmic that answers at once.
inline mmtest::DeviceTable KorbaneTable() {
    return {.outputs = {{.name = "Korbane Emulator", .korbane = true}},
            .inputs = {{.name = "Korbane Emulator", .korbane = true}}};
}

// The window with scripted dialogs, and a temporary folder for the files it
// opens and stores: a part of a test fixture, which creates Form.
class TWindowDriver {
protected:
    // The user picks Row of a port box.
    static void Pick(QComboBox* Box, int Row) {
        Box->setCurrentIndex(Row);
        emit Box->activated(Row);
    }
    // The user picks the row that shows Name.
    static void Pick(QComboBox* Box, const QString& Name) {
        const int Row = Box->findText(Name);
        ASSERT_GE(Row, 0) << Name.toStdString() << " is not listed";
        Pick(Box, Row);
    }

    QString PathOf(const QString& Name) const { return Dir.filePath(Name); }
    QString WriteFile(const QString& Name, const TBytes& Content) const {
        QFile File(PathOf(Name));
        EXPECT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(Content);
        return File.fileName();
    }
    static TBytes ReadFile(const QString& Path) {
        QFile File(Path);
        EXPECT_TRUE(File.open(QIODevice::ReadOnly)) << Path.toStdString();
        return File.readAll();
    }
    // The user stores the current dump as Name: what the file then holds.
    TBytes StoreThroughTheWindow(const QString& Name) {
        Dialogs.FileAnswers.push_back(PathOf(Name));
        Form->StoreSysexClick();
        return ReadFile(PathOf(Name));
    }
    // The user opens a file Name of Content; the window takes it without a word.
    void OpenThroughTheWindow(const QString& Name, const TBytes& Content) {
        Dialogs.FileAnswers.push_back(WriteFile(Name, Content));
        Form->OpenSysexClick();
        ASSERT_TRUE(Dialogs.Messages.empty());
    }

    // The user opens a file of Content: it becomes the current dump.
    void Load(const QString& Name, std::span<const std::uint8_t> Content) {
        ASSERT_NO_FATAL_FAILURE(OpenThroughTheWindow(Name, AsQt(Content)));
        ASSERT_EQ(CurrentDump(), AsQt(Content));
    }

    // The user picks the output and the input port of these names; both open,
    // and the window lets a dump be requested and sent.
    void ChoosePorts(const QString& Output, const QString& Input) {
        Pick(Form->MIDIOutComboBox, Output);
        EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("MIDI OUT Port Selected ..."));
        Pick(Form->MIDIInComboBox, Input);
        EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("MIDI IN Port Selected ..."));
        ASSERT_TRUE(Form->RequestSysexDump->isEnabled());
        ASSERT_TRUE(Form->SlowSendToKorbane->isEnabled());
    }

    QTemporaryDir Dir;
    TScriptedDialogs Dialogs;
    std::unique_ptr<TForm1> Form;
};

// The paced send's head pause in these tests (ms): a pause all the same, not a wait.
constexpr int ShortHeadPause = 1;

class WorkflowTest : public testing::Test, protected TWindowDriver {
protected:
    // The components list the devices when the window creates them: the
    // table goes in first.
    void Start(mmtest::DeviceTable Table) {
        ASSERT_TRUE(Dir.isValid());
        Devices.emplace(std::move(Table));
        Form = std::make_unique<TForm1>(Dialogs);
        Form->HeadPauseWait = ShortHeadPause; // the window's events still run through it
        // Each count shows every text it is told once the window handles it,
        // so that a test reads each as it was told: how often a count changes
        // is SendTest.ACountChangesAtMostOnceAnInterval's.
        for (TPacedCaption* Count : CountsOf(Form.get()))
            Count->SetInterval(std::chrono::milliseconds(0));
    }
    void TearDown() override {
        Form.reset();
        Devices.reset();
    }

    void OpenBothPorts() {
        Pick(Form->MIDIInComboBox, 0);
        Pick(Form->MIDIOutComboBox, 0);
        ASSERT_TRUE(Form->MidiIn1->Using());
        ASSERT_TRUE(Form->MidiOut1->Using());
    }

    // Lets the devices and input threads finish, then runs what they posted,
    // until the counts show what they were told last.
    void Settle() {
        mmtest::DrainInputs();
        QCoreApplication::sendPostedEvents();
        ShowCounts(Form.get());
    }

    // A block as the input thread hands it to the window.
    void Receive(const TBytes& Block) {
        TBytes Copy = Block;
        Form->MidiIn1SysEx(Form->MidiIn1, Copy.data(), static_cast<int>(Copy.size()));
        QCoreApplication::sendPostedEvents();
        ShowCounts(Form.get());
    }

    std::optional<mmtest::ScopedDeviceTable> Devices;
};

} // namespace velcadi::workflowtest
