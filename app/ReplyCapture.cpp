#include "app/ReplyCapture.h"

TReplyCapture::TReplyCapture(std::span<char, SysexBufferSize> buffer, std::atomic<int>& count)
    : capture_(buffer, count) {}

void TReplyCapture::Arm(DWORD damage) {
    requestDamage_.store(damage);
    requestPending_.store(true);
}

TReplyBlock TReplyCapture::Receive(const char* data, int size, DWORD damage) {
    if (dropRequested_.exchange(false))
        capture_.Abandon();
    TReplyBlock block{capture_.Receive(data, size)};
    if (block.report.began) {
        captureIsReply_ = requestPending_.exchange(false);
        captureDamage_ = captureIsReply_ ? requestDamage_.load() : damageSeen_;
    }
    damageSeen_ = damage;
    block.damaged = block.report.done && damage != captureDamage_;
    block.endsReply = captureIsReply_ && (block.report.done || block.report.TooLong());
    return block;
}

void TReplyCapture::Reset() {
    damageSeen_ = 0;
    captureDamage_ = NoDamage;
    captureIsReply_ = false;
    requestPending_.store(false);
    dropRequested_.store(false);
}
