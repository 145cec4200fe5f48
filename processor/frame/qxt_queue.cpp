/*
 * QxtQueue passes port objects from any thread to one consumer: Request appends under the lock to
 * a ring of kCapacity pointers and Pop takes from its front. When the ring is full, requests go to
 * a list linked through the objects, each object listed once with a count of waiting requests.
 * While that list is non-empty new requests join it even if the ring has room, so older ones keep
 * their place. RequestQXTprocessingTime uses the installed queue, or the thread's outermost
 * QxtRequestBatch, which gathers pointers and submits them with one Request.
 */
#include "processor/frame/qxt_queue.h"

#include <atomic>

#include "processor/frame/log.h"

namespace qx::frame {

void QxtQueue::Init() {
    std::lock_guard g(lock_);
    count_ = write_ = read_ = 0;
    for (auto& entry : ring_) entry = nullptr;
    while (overflow_head_) {
        QxtObject* next = overflow_head_->overflow_next_;
        // Resetting the count and link lets the object be queued again after Init.
        overflow_head_->overflow_requests_ = 0;
        overflow_head_->overflow_next_ = nullptr;
        overflow_head_ = next;
    }
    overflow_tail_ = nullptr;
}

bool QxtQueue::Request(QxtObject* const* qxts, uint32_t n) {
    uint32_t full = 0, queued = 0;
    {
        std::lock_guard g(lock_);
        for (uint32_t i = 0; i < n; ++i) {
            QxtObject* qxt = qxts[i];
            // Null entries are skipped and do not set the event.
            if (qxt == nullptr) continue;
            ++queued;
            // A non-empty overflow list takes new requests even with room in the ring, so they
            // stay behind older ones.
            if (count_ >= kCapacity || overflow_head_ != nullptr) {
                // Only requests that find the ring truly full count as errors and are logged.
                if (count_ >= kCapacity) ++full;
                // An object already listed just gets its count raised; it is never linked twice.
                if (qxt->overflow_requests_++ == 0) {
                    qxt->overflow_next_ = nullptr;
                    if (overflow_tail_) overflow_tail_->overflow_next_ = qxt;
                    else overflow_head_ = qxt;
                    overflow_tail_ = qxt;
                }
            } else {
                ring_[write_] = qxt;
                write_ = (write_ + 1) % kCapacity;
                ++count_;
            }
        }
    }
    // Logged after the lock: the writer may wait and do file I/O.
    for (uint32_t i = 0; i < full; ++i) WriteLog("RequestQXTprocessingTime: QXT_FIFO full error", 2);
    // Set once for the whole batch, after the lock is released.
    if (queued) event_.Set();
    // False means at least one request found the ring full; all of them are still kept.
    return full == 0;
}

QxtObject* QxtQueue::Pop(uint32_t* remaining) {
    std::lock_guard g(lock_);
    QxtObject* taken = nullptr;
    if (count_ > 0) {
        taken = ring_[read_];
        ring_[read_] = nullptr;
        read_ = (read_ + 1) % kCapacity;
        --count_;
    }
    // A place came free: the oldest overflowed request moves into the ring.
    if (overflow_head_ != nullptr && count_ < kCapacity) {
        QxtObject* o = overflow_head_;
        ring_[write_] = o;
        write_ = (write_ + 1) % kCapacity;
        ++count_;
        // Example: an object with three waiting requests moves one and, if others are listed, goes
        // to the tail with two.
        if (--o->overflow_requests_ == 0) {
            overflow_head_ = o->overflow_next_;
            if (overflow_head_ == nullptr) overflow_tail_ = nullptr;
            o->overflow_next_ = nullptr;
        } else if (o != overflow_tail_) {
            // Its next request waits behind those of the objects after it.
            overflow_head_ = o->overflow_next_;
            o->overflow_next_ = nullptr;
            overflow_tail_->overflow_next_ = o;
            overflow_tail_ = o;
        }
    }
    // Counts the ring only, not requests still in the overflow list.
    if (remaining) *remaining = count_;
    return taken;
}

uint32_t QxtQueue::count() const {
    std::lock_guard g(lock_);
    return count_;
}

namespace {
// Atomic so any thread may read it while the main thread installs or clears it.
std::atomic<QxtQueue*> installed{nullptr};
}

void InstallQxtQueue(QxtQueue* queue) { installed.store(queue); }
QxtQueue* InstalledQxtQueue() { return installed.load(); }

namespace {
// Thread-local: a batch on one thread never holds another thread's requests.
thread_local QxtRequestBatch* active_batch = nullptr;
}

void RequestQXTprocessingTime(QxtObject* qxt) {
    // With a batch active the request is only held; nothing reaches the queue until Submit.
    if (QxtRequestBatch* batch = active_batch) return batch->Add(qxt);
    // No queue installed: the request is dropped.
    if (QxtQueue* q = installed.load()) q->Request(qxt);
}

QxtRequestBatch::QxtRequestBatch() : outer_(active_batch) {
    // Only the outermost batch registers; a nested one has outer_ set, receives no Adds and
    // submits nothing.
    if (!outer_) active_batch = this;
}

QxtRequestBatch::~QxtRequestBatch() {
    if (outer_) return;
    active_batch = nullptr;
    Submit();
}

void QxtRequestBatch::Add(QxtObject* qxt) {
    // A full batch is submitted first, so at most kCapacity are held and order is kept.
    if (count_ == QxtQueue::kCapacity) Submit();
    held_[count_++] = qxt;
}

void QxtRequestBatch::Submit() {
    if (count_ == 0) return;
    // Without an installed queue the held requests are dropped; the count is reset either way.
    if (QxtQueue* q = installed.load()) q->Request(held_, count_);
    count_ = 0;
}

}  // namespace qx::frame
