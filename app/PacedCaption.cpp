#include "app/PacedCaption.h"

#include "app/Caption.h"
#include "midi/mmsystem.h"

namespace {

// A copy of Text that shares no data with it. The text told crosses threads
// under the caption's lock; a QString's shared data would be let go by
// whichever thread drops it last, with a count kept inside Qt Core, which
// ThreadSanitizer cannot see.
QString Unshared(const QString& text) {
    return QString(text.constData(), text.size());
}

} // namespace

TPacedCaption::TPacedCaption(QLabel* label, QObject* parent, std::chrono::milliseconds interval)
    : QObject(parent), label_(label), intervalMs_(static_cast<unsigned long>(interval.count())) {
    wait_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, [this] { Deliver(true); });
}

void TPacedCaption::SetInterval(std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    intervalMs_ = static_cast<unsigned long>(interval.count());
}

unsigned long TPacedCaption::WaitLeft() const {
    if (!shownOnce_)
        return 0;
    // Unsigned: right across the clock's wrap.
    const auto since = static_cast<unsigned long>(static_cast<DWORD>(timeGetTime() - shownAt_));
    return since < intervalMs_ ? intervalMs_ - since : 0;
}

void TPacedCaption::Post(const QString& text, TWhen when) {
    {
        std::lock_guard lock(mutex_);
        told_ = Unshared(text);
        unshown_ = true;
        end_ = when == TWhen::End;
        // While the window waits for the interval's end, its timer shows the
        // last text: no need to wake it before, unless the end has come.
        if (queued_ || (waiting_ && !end_ && WaitLeft() > 0))
            return;
        queued_ = true;
    }
    QMetaObject::invokeMethod(
        this, [this] { Deliver(false); }, Qt::QueuedConnection);
}

void TPacedCaption::Show(const QString& text) {
    {
        std::lock_guard lock(mutex_);
        told_ = Unshared(text);
        unshown_ = false;
        waiting_ = false;
        end_ = false;
    }
    wait_.stop();
    ShowNow(text);
}

bool TPacedCaption::Pending() const {
    std::lock_guard lock(mutex_);
    return unshown_;
}

void TPacedCaption::Deliver(bool due) {
    QString text;
    {
        std::lock_guard lock(mutex_);
        if (!due) {
            queued_ = false;
            if (const unsigned long left = end_ ? 0 : WaitLeft(); left > 0) {
                if (!waiting_) {
                    waiting_ = true;
                    wait_.start(static_cast<int>(left));
                }
                return;
            }
        }
        waiting_ = false;
        if (!unshown_)
            return; // shown already, or replaced by the window's own text
        text = Unshared(told_);
        unshown_ = false;
        end_ = false;
    }
    wait_.stop();
    ShowNow(text);
}

void TPacedCaption::ShowNow(const QString& text) {
    {
        std::lock_guard lock(mutex_);
        shownOnce_ = true;
        shownAt_ = timeGetTime();
    }
    SetCaption(label_, text);
    emit Shown(text);
}
