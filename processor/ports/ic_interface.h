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

// The CLO side. Every operation only queues an input in the CLO and returns;
// none waits for the CLO's thread. Any may throw.
class Clo {
public:
    virtual ~Clo() = default;
    virtual void Seizure(TBASIC_QXT_CLASS* qxt, uint8_t kind, uint8_t qxt_type, uint8_t partner_flag,
                         std::string_view call_number, std::string_view description, const GroupSet* a_groups,
                         const GroupSet* b_groups, uint8_t terminal_class, CloRef second_clo) = 0;
    virtual void Dialling(TBASIC_QXT_CLASS* qxt, std::string_view text) = 0;
    virtual void CallTerminate(TBASIC_QXT_CLASS* qxt) = 0;
    virtual void Cancel(TBASIC_QXT_CLASS* qxt) = 0;
    virtual void PTT(TBASIC_QXT_CLASS* qxt, bool pressed) = 0;
    virtual void PCMchannelAcknowledge(TBASIC_QXT_CLASS* qxt) = 0;
    virtual void SeizureAcknowledge(TBASIC_QXT_CLASS* qxt, uint8_t qxt_type, uint8_t partner_flag, uint8_t dst,
                                    std::string_view call_number, bool accept, const GroupSet* a_groups,
                                    const GroupSet* b_groups, const void* service_record, CloRef extra,
                                    CloRef multi_seizure_own) = 0;
    virtual void CallAnswered(TBASIC_QXT_CLASS* qxt) = 0;
    virtual void DialStart(TBASIC_QXT_CLASS* qxt, bool new_dial_tone) = 0;
    virtual void EnoughDigits(TBASIC_QXT_CLASS* qxt) = 0;
    virtual void SetOnHold(TBASIC_QXT_CLASS* qxt) = 0;
    virtual void GetFromHold(TBASIC_QXT_CLASS* qxt, uint8_t qxt_type, uint8_t dst, int32_t delay_ms,
                             uint8_t hold_kind, const GroupSet* a_groups, const GroupSet* b_groups,
                             std::string_view call_number, uint8_t partner_flag) = 0;
    virtual void StartTimer(TBASIC_QXT_CLASS* qxt, int32_t seconds) = 0;
    virtual void RequestTimedDelay(TBASIC_QXT_CLASS* qxt, int32_t ms) = 0;
    virtual void FacilityAwaitingBanswer(TBASIC_QXT_CLASS* qxt) = 0;
    virtual void FacilityEncounteredBanswer(TBASIC_QXT_CLASS* qxt, std::string_view text1,
                                            std::string_view text2) = 0;
    virtual void PACallBack(TBASIC_QXT_CLASS* qxt, uint8_t qxt_type, std::string_view call_number,
                            int32_t value) = 0;
};

// Hands out a CLO bound to a port for a new call; an empty handle when none
// can be had.
class CloPool {
public:
    virtual ~CloPool() = default;
    virtual CloRef AcquireCLO(TBASIC_QXT_CLASS* owner) = 0;
};

}  // namespace qx::ports
