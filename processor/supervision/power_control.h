// The power control: the port object of the PWR_COM individual. It polls
// every installed power supply, keeps their last status, voltages and
// temperatures (and an hour of them for the display's chart), logs
// temperature excursions and battery operation, shuts the PC down when the
// first supply stays off, keeps the supplies' supervision of the processor
// alive and passes on notices from the rest of the processor.
//
// Threads: the power tick (event 15) and the status reports (event 17) run on
// the QXT driver thread inside the base's processing step. AlarmOn/Off,
// SetConversationActive, StopNotice and RackSilentNotice run on their callers'
// threads; they only send and touch the per-supply marks, under
// `noticeLock_`, which is also held around every send of the tick, so the
// supplies see each notice whole and in order. The supply table is written
// under `dataLock_` and read by windows through Supply() and History().
// Neither lock is held while calling out to a window or the main window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "processor/frame/interfaces.h"
#include "processor/ports/basic_qxt.h"

namespace qx::supervision {

namespace power_cmd {
constexpr uint8_t Poll = 0x00, RackSilent = 0x03, AlarmOn = 0x05, AlarmOff = 0x06, ConversationOn = 0x2A,
                  ConversationOff = 0x2B, ClosingDown = 0x3B, Alive = 0x3D, Stopping = 0x3E;
}
constexpr uint8_t kOpPowerCommand = 0x30, kOpPowerStatus = 0x31;

namespace supply_status {
constexpr uint8_t Off = 0, On = 1, Battery = 2, SupplyMissing = 3, AmbientHigh = 4, HeatSinkHigh = 5, StartUp = 6;
}
std::string_view SupplyStatusText(uint8_t status);

// One supply as the display shows it.
struct SupplyState {
    bool installed = false;
    uint8_t status = supply_status::StartUp;
    uint32_t ambient = 0, heat_sink = 0, max_ambient = 0, max_heat_sink = 0;
    bool error[4] = {};      // +5 V, -5 V, -48 V, ring
    float volts[4] = {};     // +5 V, -5 V, -48 V, ring
};

// The display window's texts for a supply.
struct SupplyTexts {
    std::string status, ambient, max_ambient, heat_sink, max_heat_sink, volts[4];
};
SupplyTexts FormatSupply(const SupplyState& s);

// One status report kept for the chart.
struct SupplySample {
    int64_t unix_ms = 0;
    float volts[4] = {};
    float ambient = 0, heat_sink = 0;
};

// A display window of one supply (any thread may call; never blocks).
class PowerDisplayView {
public:
    virtual ~PowerDisplayView() = default;
    virtual void SupplyChanged() = 0;
};

class TPOWER_CONTROL_CLASS : public ports::TBASIC_QXT_CLASS, public frame::PowerControl {
public:
    static constexpr int kSupplies = 4;
    static constexpr int kHistory = 600;  // an hour of six-second reports

    explicit TPOWER_CONTROL_CLASS(const ports::PortEnv& env);
    ~TPOWER_CONTROL_CLASS() override;

    // Where the power control reaches the main window; tests put in their own.
    struct Outlet {
        std::function<void(std::string_view)> power_label;       // PowerLabel
        std::function<void(int command, int delay_ms)> control;  // ControlMessage
    };
    void SetOutlet(Outlet outlet) { outlet_ = std::move(outlet); }

    // The GUI's opener of display windows (process-wide).
    using DisplayOpener = void (*)(TPOWER_CONTROL_CLASS& power, int supply);
    static void SetDisplayOpener(DisplayOpener opener);

    void OpenDebugForm() override;
    void Init(QXT_RECORD* record, int32_t index) override;
    void StateIdle() override;
    void GoIdle() override;
    virtual void ShowPowerDisplay(int supply);
    // frame::PowerControl
    void TimerExpired() override { TBASIC_QXT_CLASS::TimerExpired(); }
    void AlarmOn() override;
    void AlarmOff() override;
    void StopNotice() override;
    void SetConversationActive(bool active) override;
    virtual void RackSilentNotice();

    // Windows.
    int installed_count() const { return installed_.load(); }
    SupplyState Supply(int supply) const;
    // The kept reports of a supply, oldest first.
    int History(int supply, SupplySample* out, int max) const;
    void MaxReset(int supply);
    void AttachDisplay(int supply, PowerDisplayView* view);
    void DisplayClosed(int supply, PowerDisplayView* view);

    const char* DebugCaption() const override { return "Power Control debug Form"; }

private:
    void Tick();
    void StatusReport();
    void SendToInstalled(uint8_t command);
    void SendLocked(int supply, uint8_t command);
    void Label(std::string_view text);
    void Control(int command, int delay_ms);
    void Refresh(int supply);

    struct SupplyEntry {
        SupplyState state;
        uint32_t logged_ambient = 0, logged_heat_sink = 0;
        bool battery_logged = false;
        bool conversation_sent = false;
        SupplySample history[kHistory];
        int history_next = 0, history_count = 0;
    };

    Outlet outlet_;
    mutable std::mutex dataLock_;
    std::mutex noticeLock_;
    std::array<SupplyEntry, kSupplies> supplies_;
    // Held while a display is told of a change, so a closing window is never called.
    std::mutex displayLock_;
    std::array<PowerDisplayView*, kSupplies> displays_{};
    std::atomic<int> installed_{0};
    bool closeDownPending_ = false;
    uint8_t closeDownCount_ = 0;
    std::atomic<bool> supervisionActive_{true};
    int8_t keepAlive_ = 0;
};

}  // namespace qx::supervision
