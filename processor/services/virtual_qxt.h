// The service objects: one QXT without hardware per service record (types 22
// to 38). Each owns its record's call number, so the number table finds it,
// and answers a CLO's seizure at once with a refusal that hands over the
// record's DST, groups and the record itself; the CLO then performs the
// service from that record. Nothing of a call stays in the object, so it is
// Idle (or Blocked) all the time and serves any number of callers in turn.
//
// Threads: as every port object. CLOs queue their IC inputs; the handlers run
// on the QXT driver thread under `lock`; the acknowledgement goes into the
// CLO's input queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "processor/ports/basic_qxt.h"

namespace qx::services {

using ports::TBASIC_QXT_CLASS;

// What the service family adds to the port object's operations.
class VirtualService {
public:
    virtual ~VirtualService() = default;
    // The record's b_groups (who may call the service); always true.
    virtual bool ReportServiceGroups(const GroupSet** b_groups) = 0;
    virtual void EnterBlocked() = 0;
    // The class the object is of, as the log and the debug window name it.
    virtual const char* ClassName() const = 0;
};

// The shared behaviour, on the base the class derives from.
template <class Base>
class VirtualServiceOf : public Base, public VirtualService {
public:
    explicit VirtualServiceOf(const ports::PortEnv& env) : Base(env) {}

    void Init(QXT_RECORD* record, int32_t index) override;
    void ResetCallData() override;
    void StateBlocked() override;
    void StateIdle() override;
    void GoIdle() override;
    // No board behind it.
    void GetAddress(int32_t* board, int32_t* task) const override;

    bool ReportServiceGroups(const GroupSet** b_groups) override;
    void EnterBlocked() override;
    const char* ClassName() const override;
    const char* DebugCaption() const override;
};

using DirectServiceBase = VirtualServiceOf<TBASIC_QXT_CLASS>;

class TBASIC_VIRTUAL_QXT_CLASS : public DirectServiceBase {
public:
    using DirectServiceBase::DirectServiceBase;
};

// The members of the family; what each service does is the CLO's, chosen by
// the DST of the record.
#define QX_VIRTUAL_SERVICE_CLASS(name, base)  \
    class name final : public base {          \
    public:                                   \
        using base::base;                     \
    };
QX_VIRTUAL_SERVICE_CLASS(TWAKE_UP_ORDER_QXT_CLASS, TBASIC_VIRTUAL_QXT_CLASS)
QX_VIRTUAL_SERVICE_CLASS(TRINGING_GROUP_QXT_CLASS, TBASIC_VIRTUAL_QXT_CLASS)
QX_VIRTUAL_SERVICE_CLASS(TPAGING_CALL_QXT_CLASS, TBASIC_VIRTUAL_QXT_CLASS)
QX_VIRTUAL_SERVICE_CLASS(TCALL_PICKUP_QXT_CLASS, TBASIC_VIRTUAL_QXT_CLASS)
QX_VIRTUAL_SERVICE_CLASS(TSEMIDUPLEX_CONFERENCE_QXT_CLASS, TBASIC_VIRTUAL_QXT_CLASS)
QX_VIRTUAL_SERVICE_CLASS(TALARM_CALL_QXT_CLASS, TBASIC_VIRTUAL_QXT_CLASS)
QX_VIRTUAL_SERVICE_CLASS(TMODE_SELECT_QXT_CLASS, TBASIC_VIRTUAL_QXT_CLASS)
QX_VIRTUAL_SERVICE_CLASS(TDO_NOT_DISTURB_QXT_CLASS, TBASIC_VIRTUAL_QXT_CLASS)
QX_VIRTUAL_SERVICE_CLASS(TMUSIC_WHEN_FREE_QXT_CLASS, TBASIC_VIRTUAL_QXT_CLASS)
QX_VIRTUAL_SERVICE_CLASS(TDIRECT_IN_QXT_CLASS, TBASIC_VIRTUAL_QXT_CLASS)
QX_VIRTUAL_SERVICE_CLASS(TDAY_NIGHT_SELECT_QXT_CLASS, TBASIC_VIRTUAL_QXT_CLASS)
QX_VIRTUAL_SERVICE_CLASS(TREAL_CONFERENCE_QXT_CLASS, TBASIC_VIRTUAL_QXT_CLASS)
// These four sit straight on the port base, with the same behaviour.
QX_VIRTUAL_SERVICE_CLASS(TPRIORITY_QXT_CLASS, DirectServiceBase)
QX_VIRTUAL_SERVICE_CLASS(TNUMBER_ALIAS_QXT_CLASS, DirectServiceBase)
QX_VIRTUAL_SERVICE_CLASS(TSTANDARD_DIAL_QXT_CLASS, DirectServiceBase)
QX_VIRTUAL_SERVICE_CLASS(TSHORT_NUMBER_QXT_CLASS, DirectServiceBase)
#undef QX_VIRTUAL_SERVICE_CLASS

// One row per service type: its class and its debug window's caption.
struct ServiceClassInfo {
    uint8_t qxt_type;
    const char* class_name;
    const char* caption;
    std::unique_ptr<TBASIC_QXT_CLASS> (*make)(const ports::PortEnv& env);
};
// The row of a type, or null for a type that has no service object (20, 21
// and everything that is not a service).
const ServiceClassInfo* ServiceClassOf(uint8_t qxt_type);
// A new object of the type's class, or null (see ServiceClassOf).
std::unique_ptr<TBASIC_QXT_CLASS> MakeVirtualService(uint8_t qxt_type, const ports::PortEnv& env);

}  // namespace qx::services
