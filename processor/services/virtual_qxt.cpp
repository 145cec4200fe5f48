/*
 * Maps service QXT types 22 to 38 to their classes and implements the state handling every service
 * object shares. ServiceClassOf finds a type's row in kClasses by its offset from 22, and
 * MakeVirtualService and the name lookups go through it. The handlers keep the object at Idle or
 * Blocked: each seizure is acknowledged with false and the call data reset at once, so no call
 * stays with the object.
 */
#include "processor/services/virtual_qxt.h"

#include <mutex>

namespace qx::services {

namespace {

// One factory per row, so the table can hold plain function pointers.
template <class T>
std::unique_ptr<TBASIC_QXT_CLASS> Make(const ports::PortEnv& env) {
    return std::make_unique<T>(env);
}

constexpr ServiceClassInfo kClasses[] = {
    {22, "TPRIORITY_QXT_CLASS", "Priority Call Debug Form", &Make<TPRIORITY_QXT_CLASS>},
    {23, "TSHORT_NUMBER_QXT_CLASS", "Short Number Dial Form", &Make<TSHORT_NUMBER_QXT_CLASS>},
    {24, "TPAGING_CALL_QXT_CLASS", "PAGING_CALL_FORM", &Make<TPAGING_CALL_QXT_CLASS>},
    {25, "TNUMBER_ALIAS_QXT_CLASS", "Number Alias Debug Form", &Make<TNUMBER_ALIAS_QXT_CLASS>},
    {26, "TSTANDARD_DIAL_QXT_CLASS", "Standard Dial Debug Form", &Make<TSTANDARD_DIAL_QXT_CLASS>},
    {27, "TWAKE_UP_ORDER_QXT_CLASS", "WAKE UP ORDER DEBUG FORM", &Make<TWAKE_UP_ORDER_QXT_CLASS>},
    {28, "TWAKE_UP_ORDER_QXT_CLASS", "WAKE UP ORDER DEBUG FORM", &Make<TWAKE_UP_ORDER_QXT_CLASS>},
    {29, "TRINGING_GROUP_QXT_CLASS", "RINGING_GROUP_FORM", &Make<TRINGING_GROUP_QXT_CLASS>},
    {30, "TCALL_PICKUP_QXT_CLASS", "CALL_PICKUP_DEBUG_FORM", &Make<TCALL_PICKUP_QXT_CLASS>},
    {31, "TMUSIC_WHEN_FREE_QXT_CLASS", "MUSIC_WHEN_FREE_DEBUG_FORM", &Make<TMUSIC_WHEN_FREE_QXT_CLASS>},
    {32, "TSEMIDUPLEX_CONFERENCE_QXT_CLASS", "SEMIDUPLEX_CONF_DEBUG_FORM",
     &Make<TSEMIDUPLEX_CONFERENCE_QXT_CLASS>},
    {33, "TALARM_CALL_QXT_CLASS", "ALARM_CALL_FORM", &Make<TALARM_CALL_QXT_CLASS>},
    {34, "TMODE_SELECT_QXT_CLASS", "MODE_SELECT_DEBUG_FORM", &Make<TMODE_SELECT_QXT_CLASS>},
    {35, "TDO_NOT_DISTURB_QXT_CLASS", "DO_NOT_DISTURB_DEBUG_FORM", &Make<TDO_NOT_DISTURB_QXT_CLASS>},
    {36, "TDIRECT_IN_QXT_CLASS", "DIRECT_IN_DEBUG_FORM", &Make<TDIRECT_IN_QXT_CLASS>},
    {37, "TDAY_NIGHT_SELECT_QXT_CLASS", "DAY_NIGHT_VIRTUAL_DEBUG_FORM", &Make<TDAY_NIGHT_SELECT_QXT_CLASS>},
    {38, "TREAL_CONFERENCE_QXT_CLASS", "REAL_CONFERENCE_DEBUG_FORM", &Make<TREAL_CONFERENCE_QXT_CLASS>},
};
constexpr uint8_t kFirst = 22;
// Rows are looked up by offset, so the table needs exactly one row per type from 22 to 38: 17
// rows, in order.
static_assert(sizeof kClasses / sizeof *kClasses == 38 - kFirst + 1);

}  // namespace

const ServiceClassInfo* ServiceClassOf(uint8_t qxt_type) {
    // Example: type 30 gives row 8, TCALL_PICKUP_QXT_CLASS; types 21 and 39 give null.
    if (qxt_type < kFirst || qxt_type >= kFirst + sizeof kClasses / sizeof *kClasses) return nullptr;
    return &kClasses[qxt_type - kFirst];
}

std::unique_ptr<TBASIC_QXT_CLASS> MakeVirtualService(uint8_t qxt_type, const ports::PortEnv& env) {
    const ServiceClassInfo* info = ServiceClassOf(qxt_type);
    // A type without a row yields null rather than a base object.
    return info ? info->make(env) : nullptr;
}

// ---- The shared behaviour ----------------------------------------------------

template <class Base>
void VirtualServiceOf<Base>::Init(QXT_RECORD* record, int32_t index) {
    Base::Init(record, index);
    std::lock_guard g(this->lock);
    // The reset already sets Idle; blocked is also cleared here, so a re-initialised object starts
    // unblocked and idle.
    ResetCallData();
    this->blocked.store(false);
    this->state = ports::state::Idle;
    // The acknowledgement of every seizure hands this record to the CLO.
    this->serviceRecord = record;
    // The debug window, when there is one, is refreshed after each state change here and in GoIdle
    // and EnterBlocked.
    if (auto* v = this->debug_view()) v->Refresh();
}

template <class Base>
void VirtualServiceOf<Base>::ResetCallData() {
    Base::ResetCallData();
    // Every reset lands in Idle, so GoIdle and EnterBlocked only need to choose Blocked over it.
    this->state = ports::state::Idle;
}

template <class Base>
void VirtualServiceOf<Base>::GoIdle() {
    ResetCallData();
    this->state = this->blocked.load() ? ports::state::Blocked : ports::state::Idle;
    if (auto* v = this->debug_view()) v->Refresh();
}

template <class Base>
void VirtualServiceOf<Base>::EnterBlocked() {
    ResetCallData();
    this->state = ports::state::Blocked;
    if (auto* v = this->debug_view()) v->Refresh();
}

template <class Base>
void VirtualServiceOf<Base>::StateBlocked() {
    switch (this->event) {
    case ports::ic::UpdateBlockState:
        if (!this->blocked.load()) GoIdle();
        break;
    case ports::ic::SeizureWaiting:
        // A priority caller waits for nobody here.
        this->SeizureAcknowledge(this->waitingClo, ports::CloRef{}, false);
        this->waitingClo = ports::CloRef{};
        break;
    default: break;
    }
    this->event = 0;
}

template <class Base>
void VirtualServiceOf<Base>::StateIdle() {
    switch (this->event) {
    case ports::ic::Seizure:
        // Refused, with the DST and the record: the CLO performs the service.
        this->SeizureAcknowledge(this->ownClo, ports::CloRef{}, false);
        // GoIdle right after the acknowledgement clears what the seizure left and keeps the object
        // free for the next caller.
        GoIdle();
        break;
    case ports::ic::SeizureWaiting:
        this->SeizureAcknowledge(this->waitingClo, ports::CloRef{}, false);
        this->waitingClo = ports::CloRef{};
        break;
    case ports::ic::CallTerminate: GoIdle(); break;
    case ports::ic::UpdateBlockState:
        if (this->blocked.load()) EnterBlocked();
        break;
    // Other events are dropped: the service holds no call to act on.
    default: break;
    }
    this->event = 0;
}

template <class Base>
void VirtualServiceOf<Base>::GetAddress(int32_t* board, int32_t* task) const {
    *board = *task = -1;
}

template <class Base>
bool VirtualServiceOf<Base>::ReportServiceGroups(const GroupSet** b_groups) {
    // A null b_groups is allowed; the result is true whether or not it is filled.
    if (b_groups) *b_groups = this->GetBgroups();
    return true;
}

template <class Base>
const char* VirtualServiceOf<Base>::ClassName() const {
    const ServiceClassInfo* info = ServiceClassOf(this->GetQxtType());
    // The fallback name covers a type without a row.
    return info ? info->class_name : "TBASIC_VIRTUAL_QXT_CLASS";
}

template <class Base>
const char* VirtualServiceOf<Base>::DebugCaption() const {
    const ServiceClassInfo* info = ServiceClassOf(this->GetQxtType());
    return info ? info->caption : "Basic QXT debug form";
}

// Every class of the family derives from this one instantiation, so it is the only one the member
// definitions here need.
template class VirtualServiceOf<TBASIC_QXT_CLASS>;

}  // namespace qx::services
