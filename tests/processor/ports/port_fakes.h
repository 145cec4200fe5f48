// Fakes for driving port objects without threads: a link that keeps what is
// sent, CLOs that record the calls made on them, a pool, a scheduler whose
// requests the test runs by hand, and a log in a temporary directory.
#pragma once

#include "tests/support/captured_log.h"

#include <stdlib.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "processor/frame/log.h"
#include "processor/ports/basic_qxt.h"

namespace qx::ports::test {

// Stands in for the serial link: Open always succeeds and Receive always returns false, so nothing
// ever comes in. Send stores each message, and the test reads the stored messages back through
// Sent or drops them with Clear.
class CaptureLink : public frame::SerialLink {
public:
    bool Open(const std::string&, bool, std::string*) override { return true; }
    void Close() override {}
    bool Receive(frame::HdlcMessage&) override { return false; }
    // The lock lets ports on other threads send while the test reads Sent. While refuse is set,
    // Send returns false and stores nothing, so a refused message never shows up in sent.
    bool Send(const frame::HdlcMessage& m) override {
        std::lock_guard g(mutex);
        if (refuse) return false;
        sent.push_back(m);
        return true;
    }
    platform::AutoResetEvent& ReceivedEvent() override { return event; }
    void QuietStart() override {}
    // Returns a copy taken under the lock, so the caller can walk it while sends go on.
    std::vector<frame::HdlcMessage> Sent() {
        std::lock_guard g(mutex);
        return sent;
    }
    void Clear() {
        std::lock_guard g(mutex);
        sent.clear();
    }

    std::mutex mutex;
    std::vector<frame::HdlcMessage> sent;
    // Read by each Send: while it is true every send fails and nothing is recorded.
    bool refuse = false;
    platform::AutoResetEvent event;
};

// Records each call as "<name>" (with a few arguments where tests need them).
class FakeClo : public Clo {
public:
    // Only kind and number are kept, e.g. kind 2 with number "10" is recorded as "Seizure 2 10".
    void Seizure(uint32_t, TBASIC_QXT_CLASS*, uint8_t kind, uint8_t, uint8_t, std::string_view number, std::string_view,
                 const GroupSet*, const GroupSet*, uint8_t, CloRef) override {
        Add("Seizure " + std::to_string(kind) + " " + std::string(number));
    }
    void Dialling(uint32_t, TBASIC_QXT_CLASS*, std::string_view text) override { Add("Dialling " + std::string(text)); }
    void CallTerminate(uint32_t, TBASIC_QXT_CLASS*) override { Add("CallTerminate"); }
    void Cancel(uint32_t, TBASIC_QXT_CLASS*) override { Add("Cancel"); }
    void PTT(uint32_t, TBASIC_QXT_CLASS*, bool) override { Add("PTT"); }
    void PCMchannelAcknowledge(uint32_t, TBASIC_QXT_CLASS*) override { Add("PCMchannelAcknowledge"); }
    // Only the accept flag is kept, as "SeizureAcknowledge accept" or "SeizureAcknowledge denied".
    void SeizureAcknowledge(uint32_t, TBASIC_QXT_CLASS*, uint8_t, uint8_t, uint8_t, std::string_view, bool accept,
                            const GroupSet*, const GroupSet*, const void*, CloRef, CloRef) override {
        Add(accept ? "SeizureAcknowledge accept" : "SeizureAcknowledge denied");
    }
    void CallAnswered(uint32_t, TBASIC_QXT_CLASS*) override { Add("CallAnswered"); }
    void DialStart(uint32_t, TBASIC_QXT_CLASS*, bool) override { Add("DialStart"); }
    void EnoughDigits(uint32_t, TBASIC_QXT_CLASS*) override { Add("EnoughDigits"); }
    void SetOnHold(uint32_t, TBASIC_QXT_CLASS*) override { Add("SetOnHold"); }
    void GetFromHold(uint32_t, TBASIC_QXT_CLASS*, uint8_t, uint8_t, int32_t, uint8_t, const GroupSet*, const GroupSet*,
                     std::string_view, uint8_t) override {
        Add("GetFromHold");
    }
    // The seconds are kept, so a two-second request reads "StartTimer 2".
    void StartTimer(uint32_t, TBASIC_QXT_CLASS*, int32_t s) override { Add("StartTimer " + std::to_string(s)); }
    void RequestTimedDelay(uint32_t, TBASIC_QXT_CLASS*, int32_t) override { Add("RequestTimedDelay"); }
    void FacilityAwaitingBanswer(uint32_t, TBASIC_QXT_CLASS*) override { Add("FacilityAwaitingBanswer"); }
    void FacilityEncounteredBanswer(uint32_t, TBASIC_QXT_CLASS*, std::string_view, std::string_view) override {
        Add("FacilityEncounteredBanswer");
    }
    // The last argument is kept, so hook off and on in paging read "PACallBack 1" and "PACallBack
    // 0".
    void PACallBack(uint32_t, TBASIC_QXT_CLASS*, uint8_t, std::string_view, int32_t v) override {
        Add("PACallBack " + std::to_string(v));
    }

    // Builds a CloRef from this object and a generation, 1 by default. FakePool passes its own
    // counter here.
    CloRef Ref(uint32_t generation = 1) { return CloRef{this, generation}; }
    std::vector<std::string> Calls() {
        std::lock_guard g(mutex);
        return calls;
    }
    void ClearCalls() {
        std::lock_guard g(mutex);
        calls.clear();
    }

    // When set, each call throws after it has been recorded, so Calls still lists it.
    bool throw_on_call = false;

private:
    // The inner block releases the lock before the throw, so the mutex is not held while the
    // exception leaves, and the entry is already stored.
    void Add(std::string s) {
        {
            std::lock_guard g(mutex);
            calls.push_back(std::move(s));
        }
        if (throw_on_call) throw std::runtime_error("clo broke");
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

class FakePool : public CloPool {
public:
    // The generation is raised before use, so the first ref carries 11 and the next 12. When
    // available is false an empty CloRef comes back and generation stays as it is.
    CloRef AcquireCLO(TBASIC_QXT_CLASS*) override { return available ? clo.Ref(++generation) : CloRef{}; }
    FakeClo clo;
    uint32_t generation = 10;
    bool available = true;
};

// Keeps the requested objects; the test runs their steps.
class ManualScheduler : public Scheduler {
public:
    // Only queues the pointer, and nothing runs until RunAll, so the test decides when port steps
    // happen. A repeated request is queued again.
    void Request(frame::QxtObject* qxt) override {
        std::lock_guard g(mutex);
        queue.push_back(qxt);
    }
    // Runs every requested step, including those requested meanwhile.
    int RunAll() {
        // Takes one entry under the lock and runs its step with the lock released, so a step that
        // calls Request does not block on the mutex, and its new entry runs in the same loop.
        // Returns the number of steps run, 0 when the queue was already empty.
        int n = 0;
        for (;;) {
            frame::QxtObject* q;
            {
                std::lock_guard g(mutex);
                if (queue.empty()) return n;
                q = queue.front();
                queue.pop_front();
            }
            q->ProcessingStep();
            ++n;
        }
    }
    std::mutex mutex;
    std::deque<frame::QxtObject*> queue;
};

using TestLog = qx::test::CapturedLog;

// A zeroed configuration image on the heap.
inline std::unique_ptr<SYSTEM_CONFIG> NewConfig() {
    // Every byte of the image is cleared, so each record starts with qxt_type 0 and the tests set
    // only the fields they use.
    auto c = std::make_unique<SYSTEM_CONFIG>();
    std::memset(c.get(), 0, sizeof(SYSTEM_CONFIG));
    return c;
}

}  // namespace qx::ports::test
