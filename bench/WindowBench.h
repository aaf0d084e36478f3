#pragma once

// The real window, headless, against emulated devices or a private JACK
// server: what the pacing, CPU and reception benchmarks share.

#include "app/Dialogs.h"
#include "app/DumpBuffers.h"
#include "app/Unit1.h"
#include "bench/BenchSupport.h"
#include "midi/backends/jack/JackBackend.h"
#include "midi/components/MidiIn.h"
#include "midi/components/MidiOut.h"
#include "midi/testing/DeviceSeams.h"
#include "timing/TempoTimer.h"

#include <QByteArray>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace velcadi::bench {

// Nobody answers: file dialogs are cancelled, message boxes closed with Ok.
class QuietDialogs final : public TDialogs {
public:
    std::optional<QString> ExecuteFileDialog(QWidget*, const TFileDialog&) override { return {}; }
    TModalResult MessageBox(QWidget*, const QString&, const QString&, TMessageButtons,
                            TMessageIcon) override {
        return TModalResult::Ok;
    }
};

// A device dump: F0 00 00 7E 43 02, data bytes, F7; Length bytes in all.
inline QByteArray DumpOfLength(int Length) {
    QByteArray dump;
    for (int v : {0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02})
        dump.append(static_cast<char>(v));
    for (int i = 0; dump.size() < Length - 1; ++i)
        dump.append(static_cast<char>(i % 0x80));
    dump.append(static_cast<char>(0xF7));
    return dump;
}

// Makes Dump the current dump, as a file load would.
inline void SetCurrentDump(const QByteArray& Dump) {
    std::lock_guard lock(SendBufferMutex);
    std::fill(std::begin(SendBuffer), std::end(SendBuffer), 0);
    std::copy(Dump.begin(), Dump.end(), SendBuffer);
}

// The user picks the row of Box that reads Name; false when there is none.
inline bool PickPort(QComboBox* Box, const QString& Name) {
    const int row = Box->findText(Name);
    if (row < 0)
        return false;
    Box->setCurrentIndex(row);
    emit Box->activated(row);
    return true;
}

inline void PickFirstPort(QComboBox* Box) {
    Box->setCurrentIndex(0);
    emit Box->activated(0);
}

// Runs the window's event loop until Done() holds (looked at every 100 ms,
// rarely enough not to show in the process's CPU time) or Bound has passed;
// says whether Done() held.
inline bool RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Bound) {
    QEventLoop loop;
    QTimer poll;
    const std::int64_t deadline = MonotonicNs() + Bound.count() * 1'000'000;
    bool met = Done();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        met = Done();
        if (met || MonotonicNs() >= deadline)
            loop.quit();
    });
    if (!met) {
        poll.start(100);
        loop.exec();
    }
    return met;
}

// Runs the window's event loop for Time, adding no wake-up of its own.
inline void RunFor(std::chrono::milliseconds Time) {
    QEventLoop loop;
    QTimer::singleShot(Time, &loop, &QEventLoop::quit);
    loop.exec();
}

// The services list only a JACK client of the current server (the private
// server that the caller started), named apart from every other program of
// this user, until the scope ends. Create before the window lists its ports.
class ScopedJackOnly : public mmtest::ScopedBackends {
public:
    explicit ScopedJackOnly(const std::string& ClientName)
        : mmtest::ScopedBackends(JackOnly(ClientName)) {}

private:
    static std::vector<std::unique_ptr<midi::Backend>> JackOnly(const std::string& ClientName) {
        std::vector<std::unique_ptr<midi::Backend>> Backends;
        Backends.push_back(midi::MakeJackBackend(ClientName));
        return Backends;
    }
};

} // namespace velcadi::bench
