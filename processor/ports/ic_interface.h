// The IC interface between port objects and call logic objects (CLOs): the
// CLO side as the ports call it, the pool that hands out CLOs, and the handle
// a port keeps. CLOs are pooled and reused, so a handle carries the call
// generation it was taken for; a handle of an earlier call never matches.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/fields.h"

namespace qx::ports {

class TBASIC_QXT_CLASS;
class Clo;

struct CloRef {
    Clo* clo = nullptr;
    uint32_t generation = 0;

    explicit operator bool() const noexcept { return clo != nullptr; }
    bool operator==(const CloRef&) const = default;
};

// End causes a port acts on by value.
namespace end_cause {
// CallTerminate with this cause hands the port to the given revert CLO as its
// own CLO (that CLO then connects it with its join event). The port must not
// also call GetFromHold on it, or it would join twice.
constexpr uint8_t JoinConference = 24;
}  // namespace end_cause

// The CLO side. Every input only queues in the CLO and returns; none waits for
// the CLO's thread, so a port may call it while holding its own lock. Each
// input carries the generation of the handle it was made through (`ref.generation`):
// a CLO that has been reused for another call since logs the input and drops it.
// `qxt` identifies the calling party (A, B, or neither). Any may throw.
class Clo {
public:
    virtual ~Clo() = default;
    // The A party seized: reported once by the port the CLO was acquired for.
    // `second_clo`: the call the port holds (its revert CLO for this call).
    virtual void Seizure(uint32_t generation, TBASIC_QXT_CLASS* qxt, uint8_t kind, uint8_t qxt_type,
                         uint8_t partner_flag, std::string_view call_number, std::string_view description,
                         const GroupSet* a_groups, const GroupSet* b_groups, uint8_t terminal_class,
                         CloRef second_clo) = 0;
    // `text` is the port's cumulative collected digits since its last DialStart
    // (or one digit in single-digit mode); it replaces the party's digit buffer
    // (cut at 100 characters).
    virtual void Dialling(uint32_t generation, TBASIC_QXT_CLASS* qxt, std::string_view text) = 0;
    virtual void CallTerminate(uint32_t generation, TBASIC_QXT_CLASS* qxt) = 0;
    virtual void Cancel(uint32_t generation, TBASIC_QXT_CLASS* qxt) = 0;
    virtual void PTT(uint32_t generation, TBASIC_QXT_CLASS* qxt, bool pressed) = 0;
    virtual void PCMchannelAcknowledge(uint32_t generation, TBASIC_QXT_CLASS* qxt) = 0;
    // The B party's answer to the CLO's Seizure. Fills the B party record (type,
    // partner flag, DST, number, group references); `accept` becomes its
    // seizure-accepted flag; `extra` the B extra CLO (revert selection);
    // `multi_seizure_own` the port's own CLO when it carries several calls;
    // `service_record` (a QXT_RECORD of a virtual service, or null) the
    // service reached. A virtual service that refuses (accept false) is dropped
    // as B by the CLO, which then acts on the DST alone.
    virtual void SeizureAcknowledge(uint32_t generation, TBASIC_QXT_CLASS* qxt, uint8_t qxt_type,
                                    uint8_t partner_flag, uint8_t dst, std::string_view call_number, bool accept,
                                    const GroupSet* a_groups, const GroupSet* b_groups, const void* service_record,
                                    CloRef extra, CloRef multi_seizure_own) = 0;
    virtual void CallAnswered(uint32_t generation, TBASIC_QXT_CLASS* qxt) = 0;
    virtual void DialStart(uint32_t generation, TBASIC_QXT_CLASS* qxt, bool new_dial_tone) = 0;
    virtual void EnoughDigits(uint32_t generation, TBASIC_QXT_CLASS* qxt) = 0;
    virtual void SetOnHold(uint32_t generation, TBASIC_QXT_CLASS* qxt) = 0;
    // A held port comes back (or a new port takes the held call's place):
    // refills the returning party. `hold_kind` 0 "Direct", 1 "New B seizure".
    virtual void GetFromHold(uint32_t generation, TBASIC_QXT_CLASS* qxt, uint8_t qxt_type, uint8_t dst,
                             int32_t delay_ms, uint8_t hold_kind, const GroupSet* a_groups,
                             const GroupSet* b_groups, std::string_view call_number, uint8_t partner_flag) = 0;
    // Sets the party's timer (no event); the CLO later calls TimerExpired.
    virtual void StartTimer(uint32_t generation, TBASIC_QXT_CLASS* qxt, int32_t seconds) = 0;
    // At most 2000 ms; the CLO later calls TimedDelayExpired.
    virtual void RequestTimedDelay(uint32_t generation, TBASIC_QXT_CLASS* qxt, int32_t ms) = 0;
    virtual void FacilityAwaitingBanswer(uint32_t generation, TBASIC_QXT_CLASS* qxt) = 0;
    virtual void FacilityEncounteredBanswer(uint32_t generation, TBASIC_QXT_CLASS* qxt, std::string_view text1,
                                            std::string_view text2) = 0;
    // A paged port's call-back (value 1 = wants to answer, 0 = hung up).
    virtual void PACallBack(uint32_t generation, TBASIC_QXT_CLASS* qxt, uint8_t qxt_type,
                            std::string_view call_number, int32_t value) = 0;
};

// Hands out a CLO bound to a port for a new call; an empty handle when none
// can be had. Any thread.
class CloPool {
public:
    virtual ~CloPool() = default;
    virtual CloRef AcquireCLO(TBASIC_QXT_CLASS* owner) = 0;
};

}  // namespace qx::ports
