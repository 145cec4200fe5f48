/*
 * Runs the registry, the port object at the spare record number that owns every other port object,
 * tracks the board in each rack slot and leads the boards through Start up, Reset, Reporting,
 * Initializing and Operating. BuildPortObjects creates the objects from the mapped configuration
 * and registers the physical ones in the address table and in tasks_. Card reports parsed by
 * ParseCardReport then fill boards_, may add new boards to the configuration, and block or unblock
 * the tasks of a board. Timer events drive the state changes and, in Operating, a round-robin poll
 * that treats boards that stop answering as removed. Board data is kept under configLock and the
 * display texts under display_lock_.
 */
#include "processor/supervision/registry.h"

#include <cstdio>
#include <cstring>

#include "config/codes.h"
#include "config/operations.h"
#include "config/requests.h"
#include "processor/frame/log.h"
#include "processor/frame/shared.h"

namespace qx::supervision {

using frame::LogF;
using frame::WriteLog;
using ports::HdlcMessage;
using ports::MsgReader;

// This default yields the plain base object for any type, so every record the registry accepts
// still gets an object.
std::unique_ptr<TBASIC_QXT_CLASS> PortFactory::Create(uint8_t, const ports::PortEnv& env) {
    return std::make_unique<TBASIC_QXT_CLASS>(env);
}

std::string_view ReportText(int code) {
    switch (code) {
    case report::Ok: return "OK";
    case report::New: return "New";
    case report::Removed: return "Removed";
    case report::Inserted: return "Inserted";
    case report::TypeMismatch: return "Type mismatch";
    case report::ReportError: return "Report error";
    case report::LineMismatch: return "Line mismatch";
    default: return "";
    }
}

namespace {

// Values of byte 5 in registry messages: command, card report, restart and version.
constexpr uint8_t kOpCmd = 0x20, kOpReport = 0x21, kOpRestart = 0x23, kOpVersion = 10;

// An HDLC board address packs the rack and slot as rack * 32 + slot; for example, address 37 is
// rack 1, slot 5. BoardRecordIndex repacks this with kSlotsPerRack to index the configuration's
// board records.
int RackOf(int board) { return board / 32; }
int SlotOf(int board) { return board % 32; }
int BoardRecordIndex(int board) { return RackOf(board) * kSlotsPerRack + SlotOf(board); }

// An unknown type shows the kBoardTypeError text.
std::string_view TypeName(int type) { return BoardTypeName(type).value_or(kBoardTypeError); }

// Lines a new board of this type may have.
bool ValidNewBoardLines(int type, uint32_t lines) {
    // Types other than these two accept any line count.
    if (type == board_type::AEXT16) return lines == 8 || lines == 16 || lines == 24;
    if (type == board_type::FIO4) return lines == 2 || lines == 4;
    return true;
}

void CopyField(char (&dest)[50], std::string_view text) { ports::CopyText(dest, text); }

}  // namespace

TREGISTRY_CLASS::TREGISTRY_CLASS(const ports::PortEnv& env, RegistryHooks hooks, PortFactory* factory,
                                 frame::PlatformSetting setting)
    : TBASIC_QXT_CLASS(env), hooks_(std::move(hooks)), factory_(factory ? factory : &default_factory_),
      setting_(setting) {
    // Every status column starts as " - " until a report arrives.
    for (auto& s : status_column_) CopyField(s, " - ");
}

TREGISTRY_CLASS::~TREGISTRY_CLASS() = default;

TBASIC_QXT_CLASS* TREGISTRY_CLASS::PortAt(int n) const {
    // The acquire load pairs with the release stores made while building, so a reader on another
    // thread sees a fully initialised object.
    return n >= 0 && n < kObjects ? objects_[n].load(std::memory_order_acquire) : nullptr;
}

TREGISTRY_CLASS::BoardState TREGISTRY_CLASS::Board(int address) const {
    std::lock_guard g(configLock);
    // A copy is returned under configLock; an out-of-range address gives an empty state.
    return address >= 0 && address < kBoardStates ? boards_[address] : BoardState{};
}

uint8_t TREGISTRY_CLASS::registry_state() { return state_mirror_.load(); }

void TREGISTRY_CLASS::Flush() {
    if (hooks_.flush) hooks_.flush();
}

// Delays are scaled by the tick, ms * tick_ms / 1000. For example, Sleep(2500) with a 100 ms tick
// waits 250 ms. The 64-bit product keeps large values from overflowing.
void TREGISTRY_CLASS::Sleep(int ms) { env().clock->SleepFor(platform::Millis(int64_t(ms) * hooks_.tick_ms / 1000)); }

// ---- Building the port objects -------------------------------------------------

void TREGISTRY_CLASS::BuildPortObjects(BuildMode mode) {
    SYSTEM_CONFIG* c = env().config;
    // Without a mapped configuration nothing is built.
    if (!c) return;
    const bool first = mode == BuildMode::First;
    Flush();
    // Calls may be up during a reload: the count stays.
    if (first) frame::ConversationsNow.store(0);
    // A first build also re-Inits the registry itself on the spare record.
    if (first) Init(&c->spare(), kSpareRecordNumber);
    // Its windows go with the DX control; the hook only posts the close.
    if (TBASIC_QXT_CLASS* dx = dx_.load(); first && dx && hooks_.close_dx_windows) hooks_.close_dx_windows(*dx);
    {
        std::lock_guard g(configLock);
        // A first build moves the old objects into retired_ instead of destroying them here,
        // clears the DX, power and RTC pointers and empties the address table and task map. A
        // reload keeps every existing object.
        if (first) {
            for (auto& o : owned_)
                if (o) retired_.push_back(std::move(o));
            dx_ = nullptr;
            power_ = nullptr;
            rtc_ = nullptr;
            for (auto& o : objects_) o.store(nullptr);
            table_.Clear();
            std::memset(tasks_, 0, sizeof tasks_);
        }
        // Board states are reset on every build; the configured values are read back from the
        // configuration just below.
        for (auto& b : boards_) {
            b.reported_type = 0;
            b.reported_lines = 0;
            b.configured_type = 0;
            b.configured_lines = 0;
            b.answered = true;
            b.entry_count = 0;
        }
        // On a reload, an existing object whose record now has another type is only logged and
        // stays in place; only empty entries get new objects.
        for (int n = 0; n < kSpareRecordNumber; ++n) {
            TBASIC_QXT_CLASS* o = objects_[n].load();
            if (o && o->GetQxtType() != c->records[n].qxt_type)
                LogF(2, "Registry: #05 QXT type mismatch  QXTindex %d", n);
            else if (!o)
                CreatePortObject(n);
        }
        // After the loop, the registry takes the spare number and task 0 of every board.
        objects_[kSpareRecordNumber].store(this, std::memory_order_release);
        table_.InstallRegistry(this);
        for (int b = 0; b < kBoardStates; ++b) tasks_[b][0] = this;

        // installed_ counts the configured boards. The Reporting duration and the first poll delay
        // in Operating are derived from it.
        installed_ = 0;
        for (int rack = 0; rack < kRacks; ++rack) {
            for (int slot = 0; slot < kSlotsPerRack; ++slot) {
                int a = rack * 32 + slot;
                const BOARD_RECORD& r = c->boards[BoardIndex(rack, slot)];
                boards_[a].configured_type = r.board_type;
                boards_[a].configured_lines = r.line_count;
                if (r.board_type != 0) ++installed_;
                // Tasks already registered on a FIO2 master board are marked as such.
                if (r.board_type == board_type::FIO2_MASTER)
                    for (int t = 1; t < link::kTaskEntries; ++t)
                        if (tasks_[a][t]) tasks_[a][t]->onMasterBoard = true;
            }
        }
    }
    // These hooks and the missing-DX and missing-PWR logs run on every build, the first one and
    // every reload.
    if (hooks_.forget_mode_request) hooks_.forget_mode_request();
    const char* file = frame::ConfigFileName(setting_).data();
    const bool linux_setting = setting_ == frame::PlatformSetting::Linux;
    if (!dx_.load()) LogF(1, linux_setting ? "Registry: #01 No DX QXT found in %s" : "Registry: #02 No DX QXT found in %s", file);
    if (!power_.load())
        LogF(1, linux_setting ? "Registry: #03 No PWR QXT found in %s" : "Registry: #04 No PWR QXT found in %s", file);
    if (hooks_.install_numbers) hooks_.install_numbers();
    // Only the first build fills the display texts, reopens windows and enters StartUp. After a
    // reload, the caller decides the state.
    if (first) {
        FillInstalledFromConfig();
        ShowDisplayWindow(c->header.registry_display_open != 0);
        if (c->header.registry_debug_open) ShowDebugWindow(true);
        built_ = true;
        Enter(reg_state::StartUp);
    }
}

void TREGISTRY_CLASS::CreatePortObject(int n) {
    SYSTEM_CONFIG* c = env().config;
    // Runs inside BuildPortObjects under configLock.
    QXT_RECORD& rec = c->records[n];
    const uint8_t type = rec.qxt_type;
    bool physical = true;
    switch (type) {
    // Empty records and these two types get no object.
    case 0:
    case qxt_type::NullVirtual:
    case qxt_type::UserAccount: return;
    // DX, PWR_COM and RTC may exist only once; any further record of these types is logged and
    // left without an object.
    case qxt_type::DX:
        if (dx_.load()) {
            WriteLog("Registry: #06 Configuration error: Multiple master cards found - delete all but one", 1);
            return;
        }
        break;
    case qxt_type::PWR_COM:
        if (power_.load()) {
            WriteLog("Registry: #07 Configuration error: Only one Power QXT must exist", 1);
            return;
        }
        break;
    case qxt_type::RealTimeClock:
        if (rtc_.load()) {
            WriteLog("Registry: #07A Configuration error: Only one RTC QXT must exist", 1);
            return;
        }
        break;
    // These numeric types are accepted as physical ports, with no single-instance check.
    case 4: case 5: case 6: case 7: case 11: case 12: case 13: break;
    default:
        if (IsServiceType(type)) {
            physical = false;
            break;
        }
        WriteLog("Registry: #08 Configuration error", 1);
        return;
    }
    // Service records only in the service area, port records only in the port area.
    if (physical != (n < kPortRecords)) {
        WriteLog("Registry: #08 Configuration error", 1);
        return;
    }
    // The factory may return null, and the record then stays without an object.
    std::unique_ptr<TBASIC_QXT_CLASS> object = factory_->Create(type, env());
    if (!object) return;
    TBASIC_QXT_CLASS* o = object.get();
    // Init runs before the pointer is published, so PortAt never hands out an object that is not
    // initialised.
    o->Init(&rec, n);
    owned_[n] = std::move(object);
    if (type == qxt_type::DX) dx_ = o;
    if (type == qxt_type::PWR_COM) power_ = o;
    if (type == qxt_type::RealTimeClock) rtc_ = o;
    objects_[n].store(o, std::memory_order_release);
    // Only physical ports get an HDLC address; services are reached only through objects_.
    if (physical) RegisterAddress(n, o);
}

void TREGISTRY_CLASS::RegisterAddress(int n, TBASIC_QXT_CLASS* o) {
    int32_t board, task;
    o->GetAddress(&board, &task);
    // Task 0 is the registry's on every board.
    if (task == 0 && link::InTable(board, task)) {
        LogF(2, "Registry: #08a Address not registered: board %d task %d. QXT index = %d", board, task, n);
        return;
    }
    // A refused registration in table_ keeps the object out of tasks_, so SetBlocked never reaches
    // it.
    if (!table_.Register(board, task, n, o)) return;
    tasks_[board][task] = o;
}

// ---- Card reports ------------------------------------------------------------

int TREGISTRY_CLASS::ParseCardReport(const HdlcMessage& m, int* board, int* type, int* previous,
                                     uint32_t* lines) {
    MsgReader r(m);
    // Byte 2 is the sending board, byte 6 the type and byte 7 the entry count k, followed by k
    // two-byte entries from byte 8. The outputs are set before the checks, so callers see the
    // board even on ReportError.
    const int b = m.bytes[2], t = r.At(6), k = r.At(7);
    *board = b;
    *type = t;
    *previous = 0;
    *lines = 0;
    // Everything is checked before a byte past the message is looked at.
    if (!r.Has(8) || !link::IsSlotAddress(b) || t >= board_type::kCount || k >= 50 || !r.Has(8 + 2 * k))
        return report::ReportError;
    uint32_t n = 0;
    // The line count is the number of entries whose first byte matches the value the type uses;
    // other types always report 0 lines.
    for (int i = 0; i < k; ++i) {
        uint8_t first = m.bytes[8 + 2 * i];
        if ((t == board_type::AEXT16 && first == 10) || (t == board_type::FIO4 && first == 13)) ++n;
    }
    *lines = n;
    BoardState& s = boards_[b];
    // A new board must have a line count its type can have.
    if (s.configured_type == 0 && t > board_type::New && !ValidNewBoardLines(t, n)) return report::ReportError;
    *previous = s.reported_type;
    s.reported_type = uint8_t(t);
    s.reported_lines = n;
    // Removed and Inserted leave the stored entries untouched.
    if (t == board_type::NoBoard) return report::Removed;
    if (t == board_type::New) return report::Inserted;
    s.entry_count = uint32_t(k);
    for (int i = 0; i < k; ++i) {
        // Each entry is stored as its first byte, the board address and its second byte.
        s.entries[i][0] = m.bytes[8 + 2 * i];
        s.entries[i][1] = uint8_t(b);
        s.entries[i][2] = m.bytes[9 + 2 * i];
    }
    // A slot with no configured board gives New.
    if (s.configured_type == 0) return report::New;
    const BOARD_RECORD& rec = env().config->boards[BoardRecordIndex(b)];
    if (t != rec.board_type) return report::TypeMismatch;
    if (t != board_type::AEXT16 && t != board_type::FIO4) return report::Ok;
    // Example: 16 lines configured and 24 reported gives reported_lines 16; 24 configured and 16
    // reported keeps 16. Both cases return LineMismatch.
    if (rec.line_count == n) return report::Ok;
    // Fewer lines configured than reported: use the configured ones; more:
    // only those reported.
    if (rec.line_count < n) s.reported_lines = rec.line_count;
    return report::LineMismatch;
}

bool TREGISTRY_CLASS::AddReportedBoard(int board, int type, uint32_t lines) {
    // Writes the reported board into the configuration and flushes it only on success; a failure
    // is logged and the caller skips the rest of the New handling.
    OpResult r = CreateBoardAt(*env().config, type, RackOf(board), SlotOf(board), int(lines));
    if (r != OpResult::Ok) {
        LogF(2, "Registry: #24 Board not added to the configuration. HDLC address %d", board);
        return false;
    }
    Flush();
    return true;
}

// Handles reports in Reporting (true) and Initializing (false) under configLock; the status column
// shows the result text of every report from a slot address.
void TREGISTRY_CLASS::CardReport(bool in_reporting) {
    std::lock_guard g(configLock);
    int b, t, prev;
    uint32_t n;
    int r = ParseCardReport(currentMessage, &b, &t, &prev, &n);
    if (link::IsSlotAddress(b)) SetStatus(b, ReportText(r));
    switch (r) {
    case report::Ok:
    case report::LineMismatch:
        // A changed type marks the board for unblocking during Initializing.
        if (t != prev) boards_[b].changed = true;
        break;
    case report::New:
        if (!AddReportedBoard(b, t, n)) break;
        // The raised reload is taken by EnterInitializing or EnterOperating, which then rebuild
        // and go back to Reset.
        RaiseRequest(env().config->header.reload_request);
        // Only in Reporting does a new AEXT16 show its line count, as in "AEXT16-16".
        if (in_reporting && t == board_type::AEXT16) {
            char text[50];
            std::snprintf(text, sizeof text, "AEXT16-%u", unsigned(n));
            SetInstalled(b, text);
        } else {
            SetInstalled(b, TypeName(t));
        }
        break;
    case report::ReportError:
        WriteLog(in_reporting ? "Registry: #12 Error in message R_REPO" : "Registry: #17 Error in message R_REPO", 2);
        break;
    default: break;
    }
}

void TREGISTRY_CLASS::OperatingReport() {
    std::lock_guard g(configLock);
    int b, t, prev;
    uint32_t n;
    int r = ParseCardReport(currentMessage, &b, &t, &prev, &n);
    if (link::IsSlotAddress(b)) SetStatus(b, ReportText(r));
    switch (r) {
    case report::Ok:
    case report::LineMismatch:
        // A report in Operating answers the poll, so the check five slots later does not remove
        // the board.
        boards_[b].answered = true;
        // A type that differs from the last report unblocks tasks 1 to 32 of the board.
        if (t != prev) SetBlocked(b, 1, 32, false);
        break;
    case report::New:
        if (!AddReportedBoard(b, t, n)) break;
        // A new board is built in Reload mode right away, keeping every existing object, and its
        // tasks are then unblocked.
        BuildPortObjects(BuildMode::Reload);
        SetInstalled(b, TypeName(t));
        SetBlocked(b, 1, 32, false);
        break;
    case report::Removed:
        // Removing the FIO2 master asks for a processor restart; any other removed board is
        // cleared and its tasks are blocked.
        if (boards_[b].configured_type == board_type::FIO2_MASTER) {
            if (hooks_.control_message) hooks_.control_message(kRestartProcessor, 0);
        } else {
            boards_[b].reported_type = 0;
            SetStatus(b, " - ");
            boards_[b].entry_count = 0;
            SetBlocked(b, 1, 32, true);
        }
        break;
    case report::Inserted:
        // An inserted board is asked for its report and then initialised; its report comes back
        // later as New or Ok.
        SendCommand(uint8_t(b), rcmd::Report);
        SendCommand(uint8_t(b), rcmd::Initialise);
        break;
    case report::TypeMismatch:
        LogF(2, "Registry: #20 Mismatch between configuration and card report. HDLC address %d", b);
        break;
    case report::ReportError: WriteLog("Registry: #21 Error in message R_REPO", 2); break;
    default: break;
    }
}

void TREGISTRY_CLASS::SetBlocked(int board, int first_task, int last_task, bool blocked_now) {
    if (board < 0 || board >= kBoardStates) return;
    // Covers tasks first to last inclusive, capped at kTaskEntries, and skips entries held by the
    // registry itself.
    for (int t = first_task; t <= last_task && t < link::kTaskEntries; ++t)
        if (TBASIC_QXT_CLASS* o = tasks_[board][t]; o && o != this) o->UpdateBlockState(blocked_now);
}

// ---- States --------------------------------------------------------------------

void TREGISTRY_CLASS::SetText(std::string_view text) {
    {
        std::lock_guard g(display_lock_);
        ports::CopyText(status_text_, text);
    }
    // The label hook and the observer are called after the display lock is released.
    if (hooks_.set_label) hooks_.set_label(text);
    Changed();
}

void TREGISTRY_CLASS::Enter(uint8_t s) {
    // The mirror and the operating flag are updated before the entry action, which may itself
    // Enter another state, such as Reset after a reload.
    state = s;
    state_mirror_.store(s);
    operating_.store(s == reg_state::Operating);
    switch (s) {
    case reg_state::StartUp: SetText("Start up"); break;
    case reg_state::Reset: EnterReset(); break;
    case reg_state::Reporting: EnterReporting(); break;
    case reg_state::Initializing: EnterInitializing(); break;
    case reg_state::Operating: EnterOperating(); break;
    default: break;
    }
}

void TREGISTRY_CLASS::SendCommand(uint8_t board, uint8_t command) {
    HdlcMessage m;
    // Byte 0 is the destination board, bytes 5 and 6 the opcode and command.
    m.bytes[0] = board;
    m.bytes[4] = 7;
    m.bytes[5] = kOpCmd;
    m.bytes[6] = command;
    SendRegistryMessage(m);
}

void TREGISTRY_CLASS::SendRegistryMessage(HdlcMessage m) {
    // A missing link counts as a failed send; failed messages are logged and not traced.
    bool sent = env().link && env().link->Send(m);
    if (!sent) {
        WriteLog("Registry: #09 Error transmitting HDLC message", 2);
        return;
    }
    DebugHdlc("TX: ", m);
}

void TREGISTRY_CLASS::EnterReset() {
    // The reset is broadcast three times, and the reported types and changed flags are cleared so
    // that the coming reports rebuild them.
    for (int i = 0; i < 3; ++i) SendCommand(kBroadcastBoard, rcmd::Reset);
    {
        std::lock_guard g(configLock);
        for (auto& b : boards_) {
            b.reported_type = 0;
            b.changed = false;
        }
    }
    SetText("Reset");
}

void TREGISTRY_CLASS::EnterReporting() {
    SendCommand(kBroadcastBoard, rcmd::Report);
    // Reporting lasts 3 + installed * 2 / 10 ticks; for example, 25 boards give 8 ticks.
    // reload_request is cleared here, so only boards added during Reporting leave it raised.
    tickCounter_ = 3 + (installed_ * 2) / 10;
    std::atomic_ref<uint8_t>(env().config->header.reload_request).store(0);
    SetText("Reporting");
}

void TREGISTRY_CLASS::EnterInitializing() {
    {
        std::lock_guard g(configLock);
        // The first rack that has configured boards but no reporting board (a FIO2 master does not
        // count) gets a rack-silent notice, and only while a power control exists; the break
        // allows at most one notice.
        for (int rack = 0; rack < kRacks; ++rack) {
            bool configured = false, reporting = false;
            for (int slot = 0; slot < kSlotsPerRack; ++slot) {
                const BoardState& s = boards_[rack * 32 + slot];
                if (s.configured_type != 0) configured = true;
                if (s.reported_type != 0 && s.reported_type != board_type::FIO2_MASTER) reporting = true;
            }
            if (configured && !reporting && power_.load()) {
                if (hooks_.rack_silent_notice) hooks_.rack_silent_notice(rack);
                break;
            }
        }
    }
    SetText("Initializing");
    Flush();
    // A board added during Reporting leads to a rebuild and a new start from Reset instead of
    // initialising.
    if (TakeRequest(env().config->header.reload_request)) {
        BuildPortObjects(BuildMode::Reload);
        Enter(reg_state::Reset);
        return;
    }
    SendCommand(kBroadcastBoard, rcmd::Initialise);
    tickCounter_ = 2;
}

void TREGISTRY_CLASS::EnterOperating() {
    Flush();
    // The same reload check runs again before the boards are told to operate.
    if (TakeRequest(env().config->header.reload_request)) {
        BuildPortObjects(BuildMode::Reload);
        Enter(reg_state::Reset);
        return;
    }
    SendCommand(kBroadcastBoard, rcmd::Operate);
    {
        std::lock_guard g(configLock);
        pollRack_ = pollSlot_ = checkRack_ = checkSlot_ = 0;
        checking_ = false;
        // The first poll waits installed + 10 ticks; the poll and check cursors start at rack 0,
        // slot 0.
        pollDelay_ = uint8_t(installed_ + 10);
    }
    SetText("Operating");
}

void TREGISTRY_CLASS::Dispatch() {
    // PreDispatch runs on every call, even without an event; the event is cleared after its
    // handler runs.
    PreDispatch();
    if (!event) return;
    switch (state) {
    case reg_state::StartUp: HandleStartUp(); break;
    case reg_state::Reset: HandleReset(); break;
    case reg_state::Reporting: HandleReporting(); break;
    case reg_state::Initializing: HandleInitializing(); break;
    case reg_state::Operating: HandleOperating(); break;
    default:
        LogF(2, "QXT: #03 Illegal state state QXT index = %d", index);
        break;
    }
    event = 0;
}

std::string_view TREGISTRY_CLASS::StateText(uint8_t value) const {
    switch (value) {
    case reg_state::Reset: return "Reset";
    case reg_state::Reporting: return "Reporting";
    case reg_state::Operating: return "Operating";
    case reg_state::StartUp: return "Start up";
    case reg_state::Initializing: return "Initializing";
    default: return "?";
    }
}

void TREGISTRY_CLASS::HandleStartUp() {
    // StartUp lasts one tick; HDLC messages are dropped here without a log.
    if (event == ports::ic::TimerExpired)
        Enter(reg_state::Reset);
    else if (event != ports::ic::HdlcMessage)
        LogF(2, "Registry: #10 Unexpected event in state StartUp. Event = %d", event);
}

void TREGISTRY_CLASS::HandleReset() {
    // Reset lasts one tick, which gives the boards time after the reset broadcast.
    if (event == ports::ic::TimerExpired)
        Enter(reg_state::Reporting);
    else if (event != ports::ic::HdlcMessage && event != ports::ic::UpdateBlockState)
        LogF(2, "Registry: #11 Unexpected event in state Reset. Event = %d", event);
}

void TREGISTRY_CLASS::HandleReporting() {
    switch (event) {
    case ports::ic::UpdateBlockState: break;
    case ports::ic::TimerExpired:
        // Reports received while the count runs are handled by CardReport.
        if (--tickCounter_ <= 0) Enter(reg_state::Initializing);
        break;
    case ports::ic::HdlcMessage:
        if (currentMessage.bytes[5] == kOpReport)
            CardReport(true);
        else
            LogF(2, "Registry: #13 Unknown HDLC message OpCode = %2x in state Reporting. QXT index = %d",
                 currentMessage.bytes[5], kSpareRecordNumber);
        break;
    default: WriteLog("Registry: #14 Unexpected event", 2); break;
    }
}

void TREGISTRY_CLASS::HandleInitializing() {
    switch (event) {
    case ports::ic::TimerExpired: {
        // Trace: the count starts at 2, and a tick that unblocks a board gives its step back. Once
        // no changed board is left, the ticks see 2, 1 and 0, and the third of them enters
        // Operating.
        int before = tickCounter_--;
        if (before <= 0) {
            Enter(reg_state::Operating);
            break;
        }
        std::lock_guard g(configLock);
        for (int a = 0; a < kBoardStates; ++a) {
            // Addresses past the slot count of a rack are skipped.
            if (SlotOf(a) >= kSlotsPerRack) continue;
            BoardState& s = boards_[a];
            if (s.reported_type == 0 || !s.changed) continue;
            char text[50];
            std::snprintf(text, sizeof text, "Initialising Rack %d Board %d", RackOf(a), SlotOf(a));
            SetText(text);
            // An AEXT16 unblocks only its reported lines; any other board unblocks tasks 1 to 32.
            SetBlocked(a, 1, s.reported_type == board_type::AEXT16 ? int(s.reported_lines) : 32, false);
            s.changed = false;
            // One board is handled per tick, and each one adds a tick to the count.
            ++tickCounter_;
            break;
        }
        break;
    }
    case ports::ic::HdlcMessage:
        if (currentMessage.bytes[5] == kOpReport)
            CardReport(false);
        else
            LogF(2, "Registry: #18 Unknown HDLC message OpCode = %2x in state Operating. QXT index = %d",
                 currentMessage.bytes[5], kSpareRecordNumber);
        break;
    default: WriteLog("Registry: #19 Unexpected event", 2); break;
    }
}

void TREGISTRY_CLASS::OperatingTick() {
    {
        std::lock_guard g(configLock);
        // With pollDelay_ reset to 5, one slot is polled on every sixth tick.
        if (pollDelay_ > 0) {
            --pollDelay_;
        } else {
            pollDelay_ = 5;
            int p = pollRack_ * 32 + pollSlot_;
            SendCommand(uint8_t(p), rcmd::Report);
            boards_[p].answered = false;
            // The poll clears `answered` and shows " ? " until the report comes back.
            SetStatus(p, " ? ");
            // Each slot is judged five polls after its own.
            if (pollSlot_ >= 5) checking_ = true;
            if (++pollSlot_ >= kSlotsPerRack) {
                pollSlot_ = 0;
                pollRack_ = uint8_t((pollRack_ + 1) % kRacks);
            }
            if (checking_) {
                int c = checkRack_ * 32 + checkSlot_;
                // A slot that has not answered by its check is treated as removed: it is cleared,
                // shown as " - " and its tasks are blocked.
                if (!boards_[c].answered) {
                    boards_[c].reported_type = 0;
                    SetStatus(c, " - ");
                    boards_[c].entry_count = 0;
                    SetBlocked(c, 1, 32, true);
                }
                if (++checkSlot_ >= kSlotsPerRack) {
                    checkSlot_ = 0;
                    checkRack_ = uint8_t((checkRack_ + 1) % kRacks);
                }
            }
        }
    }
    SYSTEM_CONFIG* c = env().config;
    // A changed number table is reinstalled, followed by a scaled 2.5 s wait before the state text
    // returns to Operating.
    if (TakeRequest(c->header.numbers_changed)) {
        SetText("Reinstalling number table");
        if (hooks_.install_numbers) hooks_.install_numbers();
        Flush();
        Sleep(2500);
        SetText("Operating");
    }
    // A reload in Operating waits until no conversation is up and then restarts the processor
    // instead of rebuilding.
    if (RequestPending(c->header.reload_request) && frame::ConversationsNow.load() == 0) {
        TakeRequest(c->header.reload_request);
        Flush();
        if (hooks_.control_message) hooks_.control_message(kRestartProcessor, 0);
        Sleep(50);
    }
    if (hooks_.hand_over_tick) hooks_.hand_over_tick();
    // Only the power control carries out the editor's stop.
    if (!power_.load() && !stopWithoutPowerLogged_ && RequestPending(c->header.stop_request)) {
        // The flag keeps the stop-without-power message to one log entry.
        stopWithoutPowerLogged_ = true;
        WriteLog("Registry: #38 Stop request from QXconfig pending, but no power control is installed", 1);
    }
}

void TREGISTRY_CLASS::HandleOperating() {
    switch (event) {
    case ports::ic::TimerExpired: OperatingTick(); break;
    case ports::ic::HdlcMessage:
        switch (currentMessage.bytes[5]) {
        case kOpReport: OperatingReport(); break;
        case kOpRestart:
            // The scaled wait runs on the registry's own thread before the restart request is
            // passed on.
            Sleep(10000);
            if (hooks_.request_restart) hooks_.request_restart();
            break;
        default:
            LogF(2, "Registry: #22 Unknown HDLC message OpCode = %2x in state Operating. QXT index = %d",
                 currentMessage.bytes[5], kSpareRecordNumber);
            break;
        }
        break;
    case ports::ic::UpdateBlockState: break;
    default: WriteLog("Registry: #32 Unexpected event", 2); break;
    }
}

// ---- Display ---------------------------------------------------------------------

void TREGISTRY_CLASS::Changed() {
    // The observer is loaded atomically and may be null.
    if (RegistryDisplayObserver* o = observer_.load()) o->DisplayChanged();
}

void TREGISTRY_CLASS::SetStatus(int board, std::string_view text) {
    // Addresses outside the slots have no display line and are ignored.
    if (!link::IsSlotAddress(board)) return;
    {
        std::lock_guard g(display_lock_);
        CopyField(status_column_[board], text);
    }
    Changed();
}

void TREGISTRY_CLASS::SetInstalled(int board, std::string_view text) {
    if (!link::IsSlotAddress(board)) return;
    {
        std::lock_guard g(display_lock_);
        CopyField(installed_text_[board], text);
    }
    Changed();
}

void TREGISTRY_CLASS::FillInstalledFromConfig() {
    const SYSTEM_CONFIG* c = env().config;
    {
        std::lock_guard g(display_lock_);
        for (int rack = 0; rack < kRacks; ++rack) {
            for (int slot = 0; slot < kSlotsPerRack; ++slot) {
                int a = rack * 32 + slot;
                const BOARD_RECORD& r = c->boards[BoardIndex(rack, slot)];
                std::string_view name = TypeName(r.board_type);
                // AEXT16 and FIO4 show the type name followed by "-" and the configured line
                // count.
                if (r.board_type == board_type::AEXT16 || r.board_type == board_type::FIO4)
                    std::snprintf(installed_text_[a], 50, "%.*s-%d", int(name.size()), name.data(), r.line_count);
                else
                    CopyField(installed_text_[a], name);
                CopyField(status_column_[a], " - ");
            }
        }
    }
    // Set only after the texts are filled; ShowDisplayWindow and VersionReport check it.
    display_exists_ = true;
    Changed();
}

std::string TREGISTRY_CLASS::StatusText() const {
    std::lock_guard g(display_lock_);
    return status_text_;
}

std::string TREGISTRY_CLASS::SlotInstalled(int rack, int slot) const {
    // An invalid rack or slot gives an empty text.
    if (!ValidRackSlot(rack, slot)) return {};
    std::lock_guard g(display_lock_);
    return installed_text_[rack * 32 + slot];
}

std::string TREGISTRY_CLASS::SlotStatus(int rack, int slot) const {
    if (!ValidRackSlot(rack, slot)) return {};
    std::lock_guard g(display_lock_);
    return status_column_[rack * 32 + slot];
}

void TREGISTRY_CLASS::ShowDisplayWindow(bool visible) {
    SYSTEM_CONFIG* c = env().config;
    // The open flag is stored in the shared configuration through atomic_ref, and the texts are
    // filled on the first show.
    if (c) std::atomic_ref<uint8_t>(c->header.registry_display_open).store(visible ? 1 : 0);
    if (!display_exists_.load()) FillInstalledFromConfig();
    display_visible_ = visible;
    Changed();
}

void TREGISTRY_CLASS::ShowDebugWindow(bool visible) {
    SYSTEM_CONFIG* c = env().config;
    if (c) std::atomic_ref<uint8_t>(c->header.registry_debug_open).store(visible ? 1 : 0);
    // Hiding the window only records the flag.
    if (visible) OpenDebugForm();
}

void TREGISTRY_CLASS::DebugViewClosed() {
    if (SYSTEM_CONFIG* c = env().config) std::atomic_ref<uint8_t>(c->header.registry_debug_open).store(0);
}

void TREGISTRY_CLASS::GetVersion() {
    const SYSTEM_CONFIG* c = env().config;
    for (int rack = 0; rack < kRacks; ++rack)
        for (int slot = 0; slot < kSlotsPerRack; ++slot) {
            // Only configured slots are asked for their version, each at link::kVersionTask.
            if (c->boards[BoardIndex(rack, slot)].board_type == 0) continue;
            HdlcMessage m;
            m.bytes[0] = uint8_t(rack * 32 + slot);
            m.bytes[1] = link::kVersionTask;
            m.bytes[4] = 6;
            m.bytes[5] = kOpVersion;
            SendRegistryMessage(m);
        }
}

void TREGISTRY_CLASS::VersionReport(const HdlcMessage& m) {
    MsgReader r(m);
    // Version reports are ignored until the display texts exist.
    if (r.opcode() != kOpVersion || !display_exists_.load()) return;
    const int b = m.bytes[2];
    // A report from outside the racks has no display line.
    if (!r.Has(17) || !link::IsSlotAddress(b)) return;
    char text[50];
    // The revision from bytes 13 to 15 goes to the status column. The log numbers boards from 1,
    // reads bytes 11 and 12 as one 16-bit value with the high byte first, and writes "R" when byte
    // 16 is non-zero.
    std::snprintf(text, sizeof text, "Rev: %d.%d%c", m.bytes[13], m.bytes[14], char(m.bytes[15]));
    SetStatus(b, text);
    LogF(1, "Board %d Software rev: %d.%d%c , Linked %d:%02d:%02d , %02d/%02d/%04d %s", b + 1, m.bytes[13],
         m.bytes[14], char(m.bytes[15]), m.bytes[8], m.bytes[7], m.bytes[6], m.bytes[9], m.bytes[10],
         m.bytes[11] * 256 + m.bytes[12], m.bytes[16] ? "R" : "B");
}

}  // namespace qx::supervision
