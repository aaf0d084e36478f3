#pragma once

// A label that other threads keep telling a new count (a paced send's bytes
// left, a reply's bytes so far) far more often than anyone can read it. It
// changes at most once an interval and always ends on the last text told: a
// text told within an interval of the last change waits for the interval's
// end, and a later one takes its place. Each change costs the window a
// layout and a paint, which over a paced send cost it more than the send.
//
// The interval is measured on the services' clock (timeGetTime), so tests
// that drive that clock by hand decide which texts wait; the wait for the
// interval's end runs on a timer of the window's. Threads: Post on any; the
// rest on the window's.

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>

class QLabel;

class TPacedCaption : public QObject {
    Q_OBJECT

public:
    // A tenth of a second: as often as a changing count can be read.
    static constexpr std::chrono::milliseconds DefaultInterval{100};

    TPacedCaption(QLabel* label, QObject* parent,
                  std::chrono::milliseconds interval = DefaultInterval);

    // Any thread: the label is to show Text: at once when its last change is
    // an interval old, else at the interval's end unless a later text comes.
    // An End (a capture's "Done !!") is shown as soon as the window takes it.
    enum class TWhen { Paced, End };
    void Post(const QString& text, TWhen when = TWhen::Paced);
    // Window thread: the label shows Text now, in place of any text told before.
    void Show(const QString& text);

    // Any thread: whether a text told waits to be shown.
    bool Pending() const;
    const QLabel* Label() const { return label_; }
    void SetInterval(std::chrono::milliseconds interval);

signals:
    // Window thread: the label has changed to Text; every change, in order.
    void Shown(const QString& text);

private:
    // Window thread: a posted text arrives (Due: its interval's end has come).
    void Deliver(bool due);
    void ShowNow(const QString& text);
    // With mutex_ held: ms until the label may change again; 0 when it may now.
    unsigned long WaitLeft() const;

    QLabel* label_;
    QTimer wait_; // window thread: runs while a text waits for its interval's end

    mutable std::mutex mutex_; // guards everything below
    unsigned long intervalMs_;
    QString told_;         // the last text told
    bool unshown_ = false; // told_ is not shown yet
    bool queued_ = false;  // a delivery is posted to the window and not yet handled
    bool waiting_ = false; // the window waits for the interval's end
    bool end_ = false;     // told_ is an end, not to wait for the interval
    bool shownOnce_ = false;
    unsigned long shownAt_ = 0; // timeGetTime() of the last change
};
