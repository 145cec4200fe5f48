/*
 * Runs the power control port object. On each timer tick it polls every installed supply, counts
 * down to a PC shutdown while supply 0 reports off, sends the watchdog keep-alive and carries out
 * a stop request taken from the configuration. Status reports from the HDLC link update a
 * per-supply state and a ring of samples. Windows read copies of these through Supply() and
 * History() under dataLock_, and are told of each change through their attached PowerDisplayView.
 * Display windows are opened through one process-wide function pointer. Init sets how many
 * supplies are installed, and the tick and the notices send only to those.
 */
#include "processor/supervision/power_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "config/requests.h"
#include "processor/frame/log.h"
#include "processor/frame/main_form.h"

namespace qx::supervision {

using frame::LogF;
using frame::WriteLog;
using ports::MsgBuilder;
using ports::MsgReader;

namespace {

// Atomic because SetDisplayOpener and ShowPowerDisplay may run on different threads; while it is
// null, no display window is opened.
std::atomic<TPOWER_CONTROL_CLASS::DisplayOpener> display_opener{nullptr};

// The first two are command values handed to the Control outlet. kCloseDownTicks is the number of
// further ticks between the first close-down notice and the shutdown. kFallToLog is the drop below
// the last logged temperature that is logged again.
constexpr int kShutDownPc = 3, kStopProcessor = 4;
constexpr int kCloseDownTicks = 5;
constexpr uint32_t kAmbientLimit = 40, kHeatSinkLimit = 60, kFallToLog = 5;

// Raw bytes 10..13 of a status report in volts.
float Volts(int which, uint8_t r) {
    // Each of the four readings has its own linear scale; for example, a raw 251 on reading 0
    // gives 10.0 V, and the last reading gives half a volt per step.
    switch (which) {
    case 0: return float(r * 10.0 / 251.0);
    case 1: return float(r * 0.078125 - 15.35);
    case 2: return float(r * 20.0 / 49.0 - 102.0);
    default: return float(r * 0.5);
    }
}

// Logs a temperature above its limit when it rises past the last logged
// value, or falls more than 5 degrees below it.
void LogTemperature(const char* format, int supply, uint32_t t, uint32_t limit, uint32_t& logged) {
    // Nothing is logged at or below the limit, and `logged` keeps its value. Example with limit
    // 40: once 50 is logged, 48 is silent, 51 logs, and a later 45 logs because 45 + 5 < 51.
    if (t <= limit) return;
    if (t > logged) {
        LogF(1, format, supply, int(t));
        logged = t;
    }
    if (t + kFallToLog < logged) {
        LogF(1, format, supply, int(t));
        logged = t;
    }
}

}  // namespace

// Any value without a case gives an empty text.
std::string_view SupplyStatusText(uint8_t status) {
    switch (status) {
    case supply_status::Off: return "Off";
    case supply_status::On: return "On";
    case supply_status::Battery: return "Battery operated";
    case supply_status::SupplyMissing: return "Supply missing error";
    case supply_status::AmbientHigh: return "Ambient temperature too high";
    case supply_status::HeatSinkHigh: return "Heat sink temperature too high";
    case supply_status::StartUp: return "Start up";
    default: return "";
    }
}

// Builds all texts into one 64-byte scratch buffer, so each text is copied into a std::string
// before the buffer is reused.
SupplyTexts FormatSupply(const SupplyState& s) {
    SupplyTexts t;
    char text[64];
    t.status = SupplyStatusText(s.status);
    auto degrees = [&](uint32_t v) {
        std::snprintf(text, sizeof text, "  %d C", int(v));
        return std::string(text);
    };
    t.ambient = degrees(s.ambient);
    t.max_ambient = degrees(s.max_ambient);
    t.heat_sink = degrees(s.heat_sink);
    t.max_heat_sink = degrees(s.max_heat_sink);
    for (int i = 0; i < 4; ++i) {
        // +5 V and -5 V with one decimal, -48 V and ring without.
        const char* format = i < 2 ? (s.error[i] ? "%2.1f V Error" : "%2.1f V OK")
                                   : (s.error[i] ? "%2.0f V Error" : "%2.0f V OK");
        // snprintf truncates to the buffer, so an out-of-range reading cannot overrun it.
        std::snprintf(text, sizeof text, format, double(s.volts[i]));
        t.volts[i] = text;
    }
    return t;
}

// By default both outlets post to the main window; SetOutlet replaces them, and Label and Control
// do nothing while an outlet is empty.
TPOWER_CONTROL_CLASS::TPOWER_CONTROL_CLASS(const ports::PortEnv& env) : TBASIC_QXT_CLASS(env) {
    outlet_.power_label = [](std::string_view text) { frame::SetStatusLabel(frame::Label::Power, text); };
    outlet_.control = [](int command, int delay) { frame::PostControlMessage(command, delay); };
}

TPOWER_CONTROL_CLASS::~TPOWER_CONTROL_CLASS() = default;

void TPOWER_CONTROL_CLASS::SetDisplayOpener(DisplayOpener opener) { display_opener.store(opener); }

void TPOWER_CONTROL_CLASS::OpenDebugForm() { TBASIC_QXT_CLASS::OpenDebugForm(); }

// Resets the keep-alive count and switches supervision back on, so a re-Init resumes the watchdog
// after an earlier Stopping.
void TPOWER_CONTROL_CLASS::Init(QXT_RECORD* rec, int32_t idx) {
    TBASIC_QXT_CLASS::Init(rec, idx);
    keepAlive_ = 0;
    supervisionActive_ = true;
    // The file's count is a raw number: more supplies than the table holds are not installed.
    int count = rec ? rec->as<SystemIndividualBody>().power_supply_number.get() : 0;
    // For example, a file count of 7 installs 4 supplies, and a negative count installs none.
    count = std::clamp(count, 0, kSupplies);
    {
        std::lock_guard g(dataLock_);
        for (int s = 0; s < kSupplies; ++s) {
            supplies_[s] = SupplyEntry{};
            supplies_[s].state.installed = s < count;
        }
    }
    installed_ = count;
    // Reopens the display of every installed supply that the configuration records as open.
    if (SYSTEM_CONFIG* c = env().config)
        for (int s = 0; s < count; ++s)
            if (c->header.power_display_open[s]) ShowPowerDisplay(s);
    // The state change is made under the base's `lock`.
    std::lock_guard g(lock);
    GoIdle();
}

void TPOWER_CONTROL_CLASS::GoIdle() {
    // The power control never waits blocked: it is Idle for its whole life.
    state = ports::state::Idle;
    closeDownPending_ = false;
    closeDownCount_ = 0;
}

// The event is cleared after every case, including unexpected ones, so each event is handled once.
void TPOWER_CONTROL_CLASS::StateIdle() {
    switch (event) {
    case ports::ic::TimerExpired: Tick(); break;
    case ports::ic::HdlcMessage:
        // Byte 5 of a message carries its opcode.
        if (currentMessage.bytes[5] == kOpPowerStatus)
            StatusReport();
        else
            LogF(2, "PWR_QXT: #05 Unknown HDLC message OpCode = %2x in state Idle. QXT index = %d",
                 currentMessage.bytes[5], index);
        break;
    case ports::ic::UpdateBlockState: break;
    default:
        LogF(2, "PWR_QXT: #07 Unexpected event. QXT index = %d State = %d Event = %d", index, state, event);
        break;
    }
    event = 0;
}

void TPOWER_CONTROL_CLASS::Label(std::string_view text) {
    if (outlet_.power_label) outlet_.power_label(text);
}

void TPOWER_CONTROL_CLASS::Control(int command, int delay_ms) {
    if (outlet_.control) outlet_.control(command, delay_ms);
}

// The name says the caller holds noticeLock_: SendToInstalled and SetConversationActive take it
// before calling here. The message carries the supply number and then the command.
void TPOWER_CONTROL_CLASS::SendLocked(int supply, uint8_t command) {
    MsgBuilder b(kOpPowerCommand);
    b.Byte(supply).Byte(command);
    TransmitHDLC(b.message());
}

void TPOWER_CONTROL_CLASS::SendToInstalled(uint8_t command) {
    std::lock_guard g(noticeLock_);
    // Only supplies below installed_ are sent to, so an uninstalled table entry never gets a
    // message.
    for (int s = 0; s < installed_.load(); ++s) SendLocked(s, command);
}

void TPOWER_CONTROL_CLASS::Tick() {
    uint8_t status0;
    {
        std::lock_guard g(dataLock_);
        // An uninstalled supply 0 counts as StartUp, so it can never start a close-down.
        status0 = supplies_[0].state.installed ? supplies_[0].state.status : supply_status::StartUp;
    }
    // Trace: the first Off tick sends ClosingDown and sets the count to 5; the next five Off ticks
    // count it down, and the fifth sends ClosingDown again and asks for the PC shutdown. The count
    // then stays 0, so the shutdown is asked for once. Any non-Off status cancels the close-down.
    if (status0 == supply_status::Off) {
        if (!closeDownPending_) {
            closeDownPending_ = true;
            closeDownCount_ = kCloseDownTicks;
            SendToInstalled(power_cmd::ClosingDown);
            Label("Preparing close down");
        } else if (closeDownCount_ > 0 && --closeDownCount_ == 0) {
            SendToInstalled(power_cmd::ClosingDown);
            Label("Closing down now");
            Control(kShutDownPc, 1000);
        }
    } else {
        Label("On");
        closeDownPending_ = false;
        closeDownCount_ = 0;
    }
    // The poll goes out on every tick, whatever the close-down state.
    SendToInstalled(power_cmd::Poll);
    SYSTEM_CONFIG* c = env().config;
    if (c && c->header.cp_watchdog_enabled && supervisionActive_.load()) {
        // With the post-increment, Alive is sent on every sixth tick while the watchdog is on.
        if (keepAlive_++ >= 5) {
            keepAlive_ = 0;
            SendToInstalled(power_cmd::Alive);
        }
    } else if (supervisionActive_.exchange(false)) {
        SendToInstalled(power_cmd::Stopping);
    }
    // Order matters: the supplies are told first, then the request is taken and logged, and only
    // then is the processor asked to stop.
    if (c && RequestPending(c->header.stop_request)) {
        StopNotice();
        TakeRequest(c->header.stop_request);
        WriteLog("CP stopped by user request from QXconfig", 1);
        Control(kStopProcessor, 1000);
        env().clock->SleepFor(platform::Millis(50));
    }
}

void TPOWER_CONTROL_CLASS::StatusReport() {
    MsgReader r(currentMessage);
    // A report cut short carries no status: it must not count as "off".
    if (!r.Has(14)) {
        LogF(2, "PWR_QXT: #08 Status report too short (length %d), ignored. QXT index = %d", r.length(), index);
        return;
    }
    // Byte 6 is the supply index and byte 7 its flag byte.
    const int s = r.At(6);
    const uint8_t f = r.At(7);
    const int raw_count = record ? record->as<SystemIndividualBody>().power_supply_number.get() : 0;
    // The raw configured count is checked as well as the table size, because the count taken in
    // Init was clamped.
    if (s >= raw_count || s >= kSupplies) {
        WriteLog("PWR_QXT: #04 HDLC message with invalid power supply number received", 2);
        return;
    }
    {
        std::lock_guard g(dataLock_);
        SupplyEntry& p = supplies_[s];
        if (!p.state.installed) {
            WriteLog("PWR_QXT: #03 HDLC message to non installed power QXT", 2);
            return;
        }
        SupplyState& st = p.state;
        uint8_t status = st.status;
        // Later checks override earlier ones, so Off wins over everything. For example, 0x41 gives
        // SupplyMissing with error[0] set, and 0xC0 gives Off, although the battery switch is
        // still logged.
        if (f == 0) status = supply_status::On;
        if (f & 0x40) {
            // Battery operation is logged once per episode; a report without bit 0x40 clears the
            // mark.
            if (st.status != supply_status::Battery && !p.battery_logged) {
                LogF(1, "Switched to battery operation. Power supply #%d", s);
                p.battery_logged = true;
            }
            status = supply_status::Battery;
        } else {
            p.battery_logged = false;
        }
        if (f & 0x0F) status = supply_status::SupplyMissing;
        if (f & 0x10) status = supply_status::AmbientHigh;
        if (f & 0x20) status = supply_status::HeatSinkHigh;
        if (f & 0x80) status = supply_status::Off;
        st.status = status;
        // The low four bits become the error flags of +5 V, -5 V, -48 V and ring, in that order.
        for (int i = 0; i < 4; ++i) st.error[i] = (f >> i) & 1;
        st.ambient = r.At(8);
        st.heat_sink = r.At(9);
        // The maxima only grow until MaxReset clears them.
        st.max_ambient = std::max(st.max_ambient, st.ambient);
        st.max_heat_sink = std::max(st.max_heat_sink, st.heat_sink);
        for (int i = 0; i < 4; ++i) st.volts[i] = Volts(i, r.At(10 + i));

        // The ring overwrites its oldest sample once all kHistory slots are used; history_count
        // stops at kHistory.
        SupplySample& h = p.history[p.history_next];
        h.unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(env().clock->WallNow().time_since_epoch())
                        .count();
        std::copy(st.volts, st.volts + 4, h.volts);
        h.ambient = float(st.ambient);
        h.heat_sink = float(st.heat_sink);
        p.history_next = (p.history_next + 1) % kHistory;
        p.history_count = std::min(p.history_count + 1, kHistory);

        LogTemperature("PWR_QXT: #02 Ambient temperature of power supply number  %d  =  %d deg.", s, st.ambient,
                       kAmbientLimit, p.logged_ambient);
        LogTemperature("PWR_QXT: #02 Heat sink temperature of power supply number  %d  =  %d deg.", s, st.heat_sink,
                       kHeatSinkLimit, p.logged_heat_sink);
    }
    // Called after dataLock_ is released, so a view may call Supply() from SupplyChanged without
    // deadlocking.
    Refresh(s);
}

void TPOWER_CONTROL_CLASS::Refresh(int supply) {
    std::lock_guard g(displayLock_);
    if (PowerDisplayView* v = displays_[supply]) v->SupplyChanged();
}

void TPOWER_CONTROL_CLASS::AlarmOn() { SendToInstalled(power_cmd::AlarmOn); }
void TPOWER_CONTROL_CLASS::AlarmOff() { SendToInstalled(power_cmd::AlarmOff); }
void TPOWER_CONTROL_CLASS::RackSilentNotice() { SendToInstalled(power_cmd::RackSilent); }

void TPOWER_CONTROL_CLASS::StopNotice() {
    SendToInstalled(power_cmd::Stopping);
    supervisionActive_ = false;
}

void TPOWER_CONTROL_CLASS::SetConversationActive(bool active) {
    std::lock_guard g(noticeLock_);
    // A message goes only to supplies whose mark differs from `active`, so repeated calls with the
    // same value send nothing.
    for (int s = 0; s < installed_.load(); ++s) {
        bool send;
        {
            std::lock_guard d(dataLock_);
            bool& sent = supplies_[s].conversation_sent;
            send = sent != active;
            sent = active;
        }
        if (send) SendLocked(s, active ? power_cmd::ConversationOn : power_cmd::ConversationOff);
    }
}

void TPOWER_CONTROL_CLASS::ShowPowerDisplay(int supply) {
    // Requests for an uninstalled supply are ignored, and the open flag is stored before the
    // opener runs.
    if (supply < 0 || supply >= installed_.load()) return;
    if (SYSTEM_CONFIG* c = env().config) std::atomic_ref<uint8_t>(c->header.power_display_open[supply]).store(1);
    if (auto opener = display_opener.load()) opener(*this, supply);
}

SupplyState TPOWER_CONTROL_CLASS::Supply(int supply) const {
    // An out-of-range supply gives a default state, which reads as not installed.
    if (supply < 0 || supply >= kSupplies) return {};
    std::lock_guard g(dataLock_);
    return supplies_[supply].state;
}

int TPOWER_CONTROL_CLASS::History(int supply, SupplySample* out, int max) const {
    if (supply < 0 || supply >= kSupplies) return 0;
    std::lock_guard g(dataLock_);
    const auto& p = supplies_[supply];
    const int n = std::min(max, p.history_count);
    // The newest n samples are returned, oldest first. Example: with count 600, next 10 and max 5,
    // first = 10 + 595 = 605, which gives ring slots 5 to 9.
    const int first = (p.history_next - p.history_count + kHistory) % kHistory + (p.history_count - n);
    for (int i = 0; i < n; ++i) out[i] = p.history[(first + i) % kHistory];
    return n;
}

void TPOWER_CONTROL_CLASS::MaxReset(int supply) {
    if (supply < 0 || supply >= kSupplies) return;
    {
        std::lock_guard g(dataLock_);
        // The next status report sets the maxima back to its current readings.
        supplies_[supply].state.max_ambient = 0;
        supplies_[supply].state.max_heat_sink = 0;
    }
    Refresh(supply);
}

void TPOWER_CONTROL_CLASS::AttachDisplay(int supply, PowerDisplayView* view) {
    if (supply < 0 || supply >= kSupplies) return;
    std::lock_guard g(displayLock_);
    displays_[supply] = view;
}

void TPOWER_CONTROL_CLASS::DisplayClosed(int supply, PowerDisplayView* view) {
    if (supply < 0 || supply >= kSupplies) return;
    {
        std::lock_guard g(displayLock_);
        // Only the view that is attached is detached, so a window that has already replaced it
        // stays attached; the open flag is cleared in either case.
        if (displays_[supply] == view) displays_[supply] = nullptr;
    }
    if (SYSTEM_CONFIG* c = env().config) std::atomic_ref<uint8_t>(c->header.power_display_open[supply]).store(0);
}

}  // namespace qx::supervision
