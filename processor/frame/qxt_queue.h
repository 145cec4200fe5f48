// The QXT processing queue: port objects ask here for a processing step on
// the QXT driver thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/event.h"

namespace qx::frame {

class QxtQueue;

// What the frame needs of a port object (a QXT). Port classes derive from it.
class QxtObject {
public:
    virtual ~QxtObject() = default;
    // One processing step; runs on the QXT driver thread. May throw.
    virtual void ProcessingStep() = 0;
    virtual uint8_t QxtType() const = 0;
    virtual std::string_view CallNumber() const { return {}; }

    // Checks of the extension family (types 4, 11, 12), on the wake-up thread.
    virtual void WakeUpCheck() {}
    virtual void TimeUpdateCheck() {}
    virtual void TimedServiceCheck() {}
    // 0 on hook, 1 hanging off hook (alarm), 2 off hook, not (yet) an alarm.
    virtual int HangingOffHookCheck() { return 0; }
    // The external-time-update operation, on the main thread.
    virtual void ExternalTimeUpdate() {}

private:
    friend class QxtQueue;
    // Requests that found the ring full, waiting in the overflow list.
    // Guarded by the queue's lock.
    uint32_t overflow_requests_ = 0;
    QxtObject* overflow_next_ = nullptr;
};

// A ring of 200 requests. A request that finds the ring full is logged as
// the QXT_FIFO full error but not lost: it waits in an overflow list (no
// allocation: the link is in the object) and moves into the ring as places
// come free, oldest object first. Each request gives one processing step.
class QxtQueue {
public:
    static constexpr uint32_t kCapacity = 200;

    QxtQueue() { Init(); }
    QxtQueue(const QxtQueue&) = delete;
    QxtQueue& operator=(const QxtQueue&) = delete;

    // Empties the queue (the InitQxtQueue start-up step).
    void Init();
    // Queues one step of `qxt` and sets the event. False when the ring was
    // full (the request still gets its step).
    bool Request(QxtObject* qxt) { return Request(&qxt, 1); }
    // Queues one step of each, in order, under one lock, and sets the event
    // once. False when any found the ring full.
    bool Request(QxtObject* const* qxts, uint32_t n);
    // Takes the next request, or nullptr. `remaining`: requests left after it.
    QxtObject* Pop(uint32_t* remaining);
    uint32_t count() const;

    platform::AutoResetEvent& event() { return event_; }
    platform::AutoResetEvent& drained_event() { return drained_; }

private:
    mutable std::mutex lock_;
    QxtObject* ring_[kCapacity];
    uint32_t count_ = 0, write_ = 0, read_ = 0;
    QxtObject* overflow_head_ = nullptr;
    QxtObject* overflow_tail_ = nullptr;
    platform::AutoResetEvent event_;
    platform::AutoResetEvent drained_;
};

// The process-wide queue used by RequestQXTprocessingTime.
void InstallQxtQueue(QxtQueue* queue);
QxtQueue* InstalledQxtQueue();
// Callable from any thread.
void RequestQXTprocessingTime(QxtObject* qxt);

// While one lives on a thread, that thread's RequestQXTprocessingTime calls
// are held and go to the queue together when it ends (or when it is full):
// a caller giving many ports an input at once wakes the QXT driver once,
// after the last, instead of racing it for the queue on every port. Nested
// ones leave it to the outermost.
class QxtRequestBatch {
public:
    QxtRequestBatch();
    ~QxtRequestBatch();
    QxtRequestBatch(const QxtRequestBatch&) = delete;
    QxtRequestBatch& operator=(const QxtRequestBatch&) = delete;

    void Add(QxtObject* qxt);
    void Submit();

private:
    QxtRequestBatch* outer_;
    QxtObject* held_[QxtQueue::kCapacity];
    uint32_t count_ = 0;
};

}  // namespace qx::frame
