// The registry: owner of every port object. It builds them from the
// configuration, fills the HDLC address table, and brings the boards of the
// rack into service: reset, card reports, initialisation of changed boards,
// and then the polling that blocks the ports of a board that stops answering
// and unblocks them when it comes back. A board that reports itself in a slot
// the configuration does not know is added to the configuration.
//
// The registry is itself a port object (record 1402, board 0, task 0). Its
// state handlers run on the QXT driver thread; the one-second tick arrives as
// TimerExpired from the registry/power thread and is only queued there.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "processor/frame/interfaces.h"
#include "processor/frame/platform_setting.h"
#include "processor/link/hdlc_routing.h"
#include "processor/ports/basic_qxt.h"

namespace qx::supervision {

using ports::TBASIC_QXT_CLASS;

// Creates the object of a port or service type. Types whose class is not
// built yet get a plain base object.
class PortFactory {
public:
    virtual ~PortFactory() = default;
    virtual std::unique_ptr<TBASIC_QXT_CLASS> Create(uint8_t qxt_type, const ports::PortEnv& env);
};

// What the registry calls outside itself; any may be left empty.
struct RegistryHooks {
    std::function<void()> flush;                          // flush the mapped view
    std::function<void(std::string_view)> set_label;      // the main window's RegistryLabel
    std::function<void(int command, int delay_ms)> control_message;
    std::function<void()> request_restart;                // the main window's RequestRestart
    std::function<void()> install_numbers;                // NumberTable.InstallNumbers
    std::function<void(int rack)> rack_silent_notice;     // the power control's RackSilentNotice
    std::function<void()> hand_over_tick;                 // hand-over and mode file steps of the tick
    std::function<void()> forget_mode_request;            // a rebuild drops a waiting mode file request
    int tick_ms = 1000;  // the tick's length; the registry's sleeps scale with it (shorter only in tests)
    // The DX control's windows, when a first build drops it (any thread; the
    // object stays alive, so a close posted to the window thread is safe).
    std::function<void(TBASIC_QXT_CLASS& dx)> close_dx_windows;
};

// The rack display window's contents, kept by the registry whether or not a
// window shows them. Observers are told of changes (any thread).
class RegistryDisplayObserver {
public:
    virtual ~RegistryDisplayObserver() = default;
    virtual void DisplayChanged() = 0;
};

namespace reg_state {
constexpr uint8_t Reset = 0, Reporting = 1, Operating = 2, StartUp = 3, Initializing = 4;
}

namespace report {
constexpr int Ok = 0, New = 1, Removed = 2, Inserted = 3, TypeMismatch = 4, ReportError = 5, LineMismatch = 7;
}
std::string_view ReportText(int code);

namespace rcmd {
constexpr uint8_t Reset = 0, Report = 1, Initialise = 2, Operate = 4;
}
constexpr uint8_t kBroadcastBoard = 127;
constexpr int kRestartProcessor = 5;

class TREGISTRY_CLASS : public TBASIC_QXT_CLASS,
                        public frame::RegistryControl,
                        public link::VersionReportHandler {
public:
    static constexpr int kBoardStates = 64;
    static constexpr int kObjects = kAllRecords;  // 1403, the registry last
    static constexpr int kMaxEntries = 49;

    struct BoardState {
        uint8_t reported_type = 0;
        uint32_t reported_lines = 0;
        uint8_t configured_type = 0;
        uint32_t configured_lines = 0;
        bool changed = false;
        bool answered = true;
        uint32_t entry_count = 0;
        uint8_t entries[kMaxEntries][3] = {};
    };

    enum class BuildMode { First, Reload };

    TREGISTRY_CLASS(const ports::PortEnv& env, RegistryHooks hooks, PortFactory* factory = nullptr,
                    frame::PlatformSetting setting = frame::kBuildPlatform);
    ~TREGISTRY_CLASS() override;

    // The address table the HDLC distributor reads (guarded by the registry).
    link::AddressTable& address_table() { return table_; }

    void BuildPortObjects(BuildMode mode);
    // Result code of the current card report; out: board, type, previous type, lines.
    int ParseCardReport(const ports::HdlcMessage& m, int* board, int* type, int* previous, uint32_t* lines);
    void SendRegistryMessage(ports::HdlcMessage message);
    // The "GetSoftVersion" button: a version request to every configured slot.
    void GetVersion();

    // frame::RegistryControl
    void TimerExpired() override { TBASIC_QXT_CLASS::TimerExpired(); }
    bool IsOperating() override { return operating_.load(); }
    frame::QxtObject* QxtAt(int slot) override { return PortAt(slot); }
    // link::VersionReportHandler (distributor thread)
    void VersionReport(const ports::HdlcMessage& message) override;

    // Entry n of the port object table, or nullptr. Any thread.
    TBASIC_QXT_CLASS* PortAt(int n) const;
    TBASIC_QXT_CLASS* dx() const { return dx_.load(); }
    TBASIC_QXT_CLASS* power() const { return power_.load(); }
    TBASIC_QXT_CLASS* rtc() const { return rtc_.load(); }

    // Display window contents.
    std::string StatusText() const;
    std::string SlotInstalled(int rack, int slot) const;
    std::string SlotStatus(int rack, int slot) const;
    void SetDisplayObserver(RegistryDisplayObserver* observer) { observer_.store(observer); }
    // The window is shown or closed; remembered in the configuration.
    void ShowDisplayWindow(bool visible);
    void ShowDebugWindow(bool visible);
    bool display_visible() const { return display_visible_.load(); }

    // Runs `f` under the configuration lock (copies into the running configuration).
    void WithConfigLock(const std::function<void()>& f) {
        std::lock_guard g(configLock);
        f();
    }

    // Copies for tests and windows (take the configuration lock).
    BoardState Board(int address) const;
    uint8_t registry_state();
    int installed_boards() const { return installed_; }

    void Dispatch() override;
    std::string_view StateText(uint8_t value) const override;
    const char* DebugCaption() const override { return "Registry debug Form"; }
    const char* DebugTypeText() const override { return "Registry"; }
    const char* DebugDstText() const override { return "NO DST"; }

protected:
    void DebugViewClosed() override;

private:
    void CreatePortObject(int n);
    void RegisterAddress(int n, TBASIC_QXT_CLASS* object);
    void Enter(uint8_t new_state);
    void EnterReset();
    void EnterReporting();
    void EnterInitializing();
    void EnterOperating();
    void SetText(std::string_view text);
    void SendCommand(uint8_t board, uint8_t command);
    void SetBlocked(int board, int first_task, int last_task, bool blocked);
    void CardReport(bool in_reporting);
    void OperatingReport();
    void OperatingTick();
    bool AddReportedBoard(int board, int type, uint32_t lines);
    void SetStatus(int board, std::string_view text);
    void SetInstalled(int board, std::string_view text);
    void FillInstalledFromConfig();
    void Changed();
    void Flush();
    void Sleep(int ms);

    void HandleStartUp();
    void HandleReset();
    void HandleReporting();
    void HandleInitializing();
    void HandleOperating();

    RegistryHooks hooks_;
    PortFactory default_factory_;
    PortFactory* factory_;
    frame::PlatformSetting setting_;

    // Configuration lock: the object table and the board states. The address
    // table has its own lock, taken inside the configuration lock only.
    mutable std::recursive_mutex configLock;
    std::mutex table_lock_;
    link::AddressTable table_{table_lock_};

    std::array<std::atomic<TBASIC_QXT_CLASS*>, kObjects> objects_{};
    std::array<std::unique_ptr<TBASIC_QXT_CLASS>, kObjects> owned_;
    // Objects a first build dropped: threads, queued inputs and posted window
    // calls may still name them, so they live as long as the registry.
    std::vector<std::unique_ptr<TBASIC_QXT_CLASS>> retired_;
    std::atomic<TBASIC_QXT_CLASS*> dx_{nullptr}, power_{nullptr}, rtc_{nullptr};
    // Task entries of each board: the objects registered at tasks 0..32.
    TBASIC_QXT_CLASS* tasks_[kBoardStates][link::kTaskEntries] = {};

    BoardState boards_[kBoardStates];
    int installed_ = 0;
    int32_t tickCounter_ = 0;
    uint8_t pollRack_ = 0, pollSlot_ = 0, checkRack_ = 0, checkSlot_ = 0, pollDelay_ = 0;
    bool checking_ = false;
    bool built_ = false;
    bool stopWithoutPowerLogged_ = false;
    std::atomic<bool> operating_{false};
    std::atomic<uint8_t> state_mirror_{reg_state::StartUp};

    // Display contents (own small lock; never held while calling out).
    mutable std::mutex display_lock_;
    char status_text_[50] = "Start up";
    char installed_text_[kBoardStates][50] = {};
    char status_column_[kBoardStates][50] = {};
    std::atomic<bool> display_exists_{false};
    std::atomic<bool> display_visible_{false};
    std::atomic<RegistryDisplayObserver*> observer_{nullptr};
};

}  // namespace qx::supervision
