// What the frame calls in the other subsystems. The link, the HDLC routing,
// the registry and the power and clock controls implement these; any of
// them may be absent (nullptr) until it is built.
#pragma once

#include <string>

#include "platform/event.h"
#include "processor/frame/hdlc_message.h"

namespace qx::frame {

class QxtObject;

// Lets the link's receive thread hand a message to its port object itself
// while the distributor has nothing in hand: one thread hand-over less on
// the way from the line to a port.
class DirectDelivery {
public:
    virtual ~DirectDelivery() = default;
    // True when the message was taken (or dropped, as the distributor would
    // drop it); false leaves it to the distributor. The link calls it only
    // while none of its received messages waits, so a port's messages keep
    // their order. Never waits for another thread.
    virtual bool TryDeliver(const HdlcMessage& message) = 0;
};

// The serial link to the rack, of the version chosen at open.
class SerialLink {
public:
    virtual ~SerialLink() = default;
    // Opens `device` for link version 1 or 2; false and `error` on failure.
    virtual bool Open(const std::string& device, bool use_v2, std::string* error) = 0;
    virtual void Close() = 0;
    // The next received message, if any.
    virtual bool Receive(HdlcMessage& out) = 0;
    virtual bool Send(const HdlcMessage& message) = 0;
    // Set whenever a received message has been queued.
    virtual platform::AutoResetEvent& ReceivedEvent() = 0;
    // The version-1 link's quiet period (restart).
    virtual void QuietStart() = 0;
    // Closing has begun: a sender waiting for room in a full link gives up
    // at once, so that stopping the threads never waits behind it.
    virtual void BeginClose() {}
    // The receive thread offers each message to `direct` first (none: every
    // message waits for the distributor). Setting it waits until a delivery
    // in progress has ended.
    virtual void SetDirectDelivery(DirectDelivery* direct) { (void)direct; }
};

class HdlcRouter {
public:
    virtual ~HdlcRouter() = default;
    virtual void Route(const HdlcMessage& message) = 0;
    // Offers again what busy ports refused; true while messages still wait
    // (the distributor then looks again soon).
    virtual bool RetryWaiting() { return false; }
    // Hands `message` to its port object only if that is quick and keeps
    // the order: nothing of its source waits, the object takes it at once
    // and nothing is to be logged. False: route it the ordinary way.
    virtual bool TryDirect(const HdlcMessage& message) {
        (void)message;
        return false;
    }
};

class RegistryControl {
public:
    virtual ~RegistryControl() = default;
    virtual void TimerExpired() = 0;
    virtual bool IsOperating() = 0;
    // Registry slot n (the object built from record n), or nullptr.
    virtual QxtObject* QxtAt(int slot) = 0;
};

class PowerControl {
public:
    virtual ~PowerControl() = default;
    virtual void TimerExpired() = 0;
    virtual void AlarmOn() = 0;
    virtual void AlarmOff() = 0;
    virtual void SetConversationActive(bool active) = 0;
    virtual void StopNotice() = 0;
};

class RtcControl {
public:
    virtual ~RtcControl() = default;
    virtual void RequestRtcTime() = 0;
    virtual void SetTime(double date_time) = 0;
};

// The call logic objects' threads, stopped when the processor closes.
class CallControl {
public:
    virtual ~CallControl() = default;
    virtual void StopCalls() = 0;
};

// The process-wide objects the frame reaches. Filled during start-up,
// before the threads start; not changed while they run.
struct Plant {
    SerialLink* link = nullptr;
    HdlcRouter* router = nullptr;
    RegistryControl* registry = nullptr;
    PowerControl* power = nullptr;
    RtcControl* rtc = nullptr;
    CallControl* calls = nullptr;
};

}  // namespace qx::frame
