// The processor's main window logic: the ordered start-up, the control
// messages, the timers, restart through the booter and the close. It runs the
// same with a Qt window (MainView = the window) or headless (a StatusStore).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "platform/clock.h"
#include "processor/frame/event_loop.h"
#include "processor/frame/interfaces.h"
#include "processor/frame/log.h"
#include "processor/frame/main_view.h"
#include "processor/frame/platform_setting.h"
#include "processor/frame/qxt_queue.h"
#include "processor/frame/worker_threads.h"

namespace qx::frame {

// Exit codes of QXproces.
enum ExitCode : int {
    kExitOk = 0,
    kExitException = 1,
    kExitConfigOpen = 2,
    kExitVersion = 3,
    kExitComPort = 4,
    kExitThreads = 5,
    kExitUsage = 64,
};

constexpr int kMaxCommandDelayMs = 10000;
constexpr int kCloTableSize = 250;
constexpr int kTickMs = 1000;
constexpr int kMinTestTickMs = 50;

struct FrameOptions {
    PlatformSetting setting = kBuildPlatform;
    std::string dir = ".";        // the exchange's working directory
    std::string serial_device;    // --serial: overrides the configured port
    // Program and arguments the booter starts again after a restart.
    std::vector<std::string> restart_command;
    // Builds the port objects and fills the plant (the registry's work).
    std::function<void(SYSTEM_CONFIG&, Plant&)> install;
    // Makes the serial link once the configuration is mapped; the form owns
    // it. Without it the form uses the link it was given.
    std::function<std::unique_ptr<SerialLink>(SYSTEM_CONFIG*)> make_link;
    // Test hook: the worker thread whose creation fails.
    std::string fail_thread;
    // The registry/power tick in ms; the registry's sleeps scale with it.
    // Shorter only in tests (QX_TEST_TICK_MS), so that supervision that
    // counts ticks is seen in seconds.
    int tick_ms = kTickMs;
};

// The debug and display windows of the other subsystems, shown from the menus.
struct DebugWindows {
    std::function<void()> registry_display, registry_debug, power_debug, dx_debug, connection_debug, pccp_debug,
        power_display, pcm_display, rtc_debug, log;
};

// Maps "Com1".."Com4" to /dev/ttyS0../dev/ttyS3; a text starting with "/dev/"
// is taken as it stands; anything else gives an empty string.
std::string SerialDeviceFor(std::string_view pccp_port);

class TQXCP_MAIN_FORM {
public:
    TQXCP_MAIN_FORM(FrameOptions options, MainView& view, EventLoop& loop, Logger& logger, LogMemo& memo,
                    SerialLink& link, platform::Clock& clock = platform::Clock::Real());
    virtual ~TQXCP_MAIN_FORM();
    TQXCP_MAIN_FORM(const TQXCP_MAIN_FORM&) = delete;
    TQXCP_MAIN_FORM& operator=(const TQXCP_MAIN_FORM&) = delete;

    // The start-up. True when the processor runs; false when it failed (the
    // loop has been told to quit with a non-zero code).
    bool FormCreate();

    // WM_USER: commands 3 to 6 with a delay in ms; anything else is ignored.
    // On the loop's thread.
    void ControlMessage(int command, int delay_ms);
    // A datagram of the control socket: "<command> <delay-ms>".
    void ControlDatagram(std::string_view text);

    void Timer1();
    void WatchdogTimer();
    void SetSystemTime(double new_time);
    void ExternalTimeUpdate();

    // Menus.
    void Exit1Click();
    void RegistryDisplayMenuClick();
    void RegistryDebugMenuClick();
    void PowerDebugMenuClick();
    void DX_DebugMenuClick();
    void ConnectionDebugMenuClick();
    void PCCP_DebugMenuClick();
    void LogMenuClick();
    void PowerDisplayMenuClick();
    void PCM_DisplayMenuClick();
    void RTC_MenuClick();

    // Closes the main window: FormClose (LogClosing), then the threads are
    // stopped and joined, the link closed and the loop ended with `exit_code`.
    void Close(int exit_code = kExitOk);
    bool closing() const { return closing_; }

    SYSTEM_CONFIG* config() { return config_file_.is_open() ? &config_file_.config() : nullptr; }
    Plant& plant() { return plant_; }
    QxtQueue& queue() { return queue_; }
    WorkerThreads* threads() { return threads_.get(); }
    DebugWindows& debug_windows() { return debug_windows_; }
    MainView& view() { return view_; }
    SerialLink& link() { return *link_; }
    const FrameOptions& options() const { return options_; }
    // CLO table: all entries none and the count 0 after start-up.
    int clo_count() const { return clo_count_; }

protected:
    // The start-up steps, in slot order.
    virtual bool InitQxtQueue();
    virtual bool CreateEvents();
    virtual bool OpenConfigurationFile();
    virtual void CloseConfigurationFile();
    virtual bool CheckFileVersion();
    virtual bool OpenComPort();
    virtual bool InstallConfiguration();
    virtual bool CreateThreads();
    virtual bool PrepareRun();
    virtual bool StartThreads();
    virtual void StopThreads();
    virtual void LogClosing();
    virtual void LaunchBooterAndClose();

    void FormClose();
    void Terminate(int exit_code);
    void RunCommand(int command);
    virtual void StartTimers();
    // Runs `tick` every `ms` on the loop until the window closes.
    void Every(int ms, std::function<void()> tick);
    std::string Path(std::string_view name) const;
    bool Flush();

    FrameOptions options_;
    MainView& view_;
    EventLoop& loop_;
    Logger& logger_;
    LogMemo& memo_;
    SerialLink* link_;
    std::unique_ptr<SerialLink> owned_link_;
    platform::Clock& clock_;
    ConfigFile config_file_;
    QxtQueue queue_;
    Plant plant_;
    std::unique_ptr<WorkerThreads> threads_;
    DebugWindows debug_windows_;
    void* clo_table_[kCloTableSize] = {};
    int clo_count_ = -1;
    bool link_open_ = false;
    bool closing_ = false;
    int shown_day_mode_ = -1;  // day_mode the trunk mode label shows
    bool watchdog_on_ = true;
    bool running_ = false;
};

class TQXCPmainForm : public TQXCP_MAIN_FORM {
public:
    using TQXCP_MAIN_FORM::TQXCP_MAIN_FORM;
    ~TQXCPmainForm() override;

    // May be called from any thread; acted on at the next MainTreadTimer tick.
    void RequestRestart() { RestartRequested.store(true); }
    void MainTreadTimer();

    std::atomic<bool> RestartRequested{false};

protected:
    bool PrepareRun() override;
    void StartTimers() override;
};

// The running main form, for the other subsystems (nullptr before start-up
// and after close). ControlMessage and RequestRestart may be called from any
// thread; they reach the form on the loop's thread.
void InstallMainForm(TQXCPmainForm* form, EventLoop* loop);
// The running main form (its debug_windows() take the other subsystems'
// windows); use it on the loop's thread only.
TQXCPmainForm* InstalledMainForm();
void PostControlMessage(int command, int delay_ms);
// SetSystemTime from any thread (a call's driver): carried out on the loop's
// thread, where the form lives.
void PostSystemTime(double new_time);
void RequestRestart();
// Writes a status label of the main window (or of the headless status store).
void SetStatusLabel(Label label, std::string_view text);

}  // namespace qx::frame

namespace qx::frame {
// "<command> <delay-ms>" (decimal, one space, an optional final newline).
bool ParseControlDatagram(std::string_view text, int* command, int* delay_ms);
}  // namespace qx::frame
