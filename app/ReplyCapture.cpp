/*
 * Tells the reply to a request from other dumps that arrive. Arm notes the model and damage value
 * of the request; Receive hands each block to capture_, decides as a dump begins whether it is the
 * reply, and holds that answer in captureIsReply_ until the dump ends.
 */
#include "app/ReplyCapture.h"

#include "app/DeviceModel.h"

TReplyCapture::TReplyCapture(std::span<char, SysexBufferSize> buffer, std::atomic<int>& count)
    : capture_(buffer, count) {}

void TReplyCapture::Arm(DWORD damage, unsigned char model) {
    requestDamage_.store(damage);
    requestModel_.store(model);
    replyOpen_.store(false);
    waiting_.store(true);
    // Set last, so that a Receive that finds it newly true reads this request's model and damage,
    // not the previous ones.
    requestPending_.store(true);
}

TReplyBlock TReplyCapture::Receive(const char* data, int size, DWORD damage) {
    // Done before the block is looked at, so the block meets an abandoned capture; requestPending_
    // stays as it is.
    if (dropRequested_.exchange(false)) {
        capture_.Abandon();
        captureIsReply_ = false;
        waiting_.store(false);
        replyOpen_.store(false);
    }
    TReplyBlock block{capture_.Receive(data, size)};
    const TCaptureReport& report = block.report;
    if (report.began) {
        const bool reply =
            requestPending_.load() && report.modelRow == ModelRow(requestModel_.load());
        if (reply) {
            requestPending_.store(false);
            replyOpen_.store(true);
        }
        // A reply cut off by another dump's start stays open: it never ended.
        captureIsReply_ = reply;
        // A reply counts damage since its request, another dump since the block before it:
        // damageSeen_ takes this block's value only afterwards.
        captureDamage_ = reply ? requestDamage_.load() : damageSeen_;
    }
    damageSeen_ = damage;
    block.damaged = report.done && damage != captureDamage_;
    block.ofReply = captureIsReply_ && (report.count || report.TooLong());
    block.endsReply = captureIsReply_ && (report.done || report.TooLong());
    const bool foreign = report.news == TCaptureNews::Foreign;
    const bool otherModel = report.modelRow && report.modelRow != ModelRow(requestModel_.load());
    block.besideReply = (foreign || otherModel) && !block.ofReply && waiting_.load();
    // Cleared after the flags above, which read captureIsReply_ and waiting_.
    if (block.endsReply) {
        captureIsReply_ = false;
        waiting_.store(false);
        replyOpen_.store(false);
    }
    return block;
}

void TReplyCapture::Reset() {
    damageSeen_ = 0;
    captureDamage_ = NoDamage;
    captureIsReply_ = false;
    requestPending_.store(false);
    dropRequested_.store(false);
    waiting_.store(false);
    replyOpen_.store(false);
}
