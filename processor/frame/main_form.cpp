/*
 * Drives the processor's main form. FormCreate runs the start-up in a fixed order: log window,
 * caption, queue, configuration file, version check, object installation, serial link, worker
 * threads, then timers. Each failing step ends the loop with its own exit code. Once the form
 * runs, control messages and menu clicks are handled on the loop's thread; commands 3 to 5 are
 * deferred through the loop, and the repeating timers reschedule themselves until closing_ is set.
 * Close, restart through the booter and the destructor stop and join the worker threads before
 * they close the link. The free functions reach the installed form from other threads by posting
 * work to the installed event loop.
 */
#include "processor/frame/main_form.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/codes.h"
#include "platform/mapped_file.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "processor/frame/processor_time.h"
#include "processor/frame/shared.h"

namespace qx::frame {

namespace {
constexpr const char* kFatalCaption = "   FATAL ERROR    ";
constexpr const char* kConfigErrorCaption = " Configuration Error ";
constexpr const char* kOpenError = "   Error opening system configuration file";

// Both are set by InstallMainForm. The loop pointer lets other threads post work that looks the
// form up again only when it runs.
std::atomic<TQXCPmainForm*> installed_form{nullptr};
std::atomic<EventLoop*> installed_loop{nullptr};
}  // namespace

// Only four-character names match, in any letter case. "COM2" gives port[3]-1 = '1', so
// "/dev/ttyS1". "Com5" and "Com10" fall through, and because they do not start with "/dev/" they
// give an empty string.
std::string SerialDeviceFor(std::string_view port) {
    if (port.size() == 4 && (port[0] == 'C' || port[0] == 'c') && (port[1] == 'o' || port[1] == 'O') &&
        (port[2] == 'm' || port[2] == 'M') && port[3] >= '1' && port[3] <= '4')
        return "/dev/ttyS" + std::string(1, char(port[3] - 1));
    if (port.substr(0, 5) == "/dev/") return std::string(port);
    return {};
}

bool ParseControlDatagram(std::string_view text, int* command, int* delay_ms) {
    // For example, "5 2000\n" loses its newline and splits at the first space into 5 and 2000. The
    // parse fails on a missing space, a space at the start or end, a second space before the
    // delay, a leading '+', trailing text such as "\r", or a value outside int.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    auto space = text.find(' ');
    if (space == std::string_view::npos || space == 0 || space + 1 >= text.size()) return false;
    auto number = [](std::string_view s, int* out) {
        if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-')) return false;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
        return ec == std::errc() && end == s.data() + s.size();
    };
    return number(text.substr(0, space), command) && number(text.substr(space + 1), delay_ms);
}

TQXCP_MAIN_FORM::TQXCP_MAIN_FORM(FrameOptions options, MainView& view, EventLoop& loop, Logger& logger,
                                 LogMemo& memo, SerialLink& link, platform::Clock& clock)
    : options_(std::move(options)), view_(view), loop_(loop), logger_(logger), memo_(memo), link_(&link),
      clock_(clock) {}

// This also runs after Terminate, which only quits the loop, so the threads are stopped and the
// link closed here. Members are destroyed in reverse declaration order, so without the explicit
// reset config_file_ would be destroyed before owned_link_.
TQXCP_MAIN_FORM::~TQXCP_MAIN_FORM() {
    StopThreads();
    if (link_open_) link_->Close();
    owned_link_.reset();  // before the configuration it may use is unmapped
    logger_.SetConfig(nullptr);
    // The queue is cleared only while it is still the installed one, so a newer form's queue stays
    // installed.
    if (InstalledQxtQueue() == &queue_) InstallQxtQueue(nullptr);
}

// For example, dir "/var/qx" and name "qx.mcf" give "/var/qx/qx.mcf"; an empty dir gives
// "./qx.mcf".
std::string TQXCP_MAIN_FORM::Path(std::string_view name) const {
    std::string p = options_.dir.empty() ? std::string(".") : options_.dir;
    if (p.back() != '/') p += '/';
    p += name;
    return p;
}

// Each failed step quits the loop with its own exit code and returns false; only the configuration
// and COM port failures log "CP closing" first. The objects are installed before the link is
// opened, and the worker threads are built from the filled plant.
bool TQXCP_MAIN_FORM::FormCreate() {
    const bool linux = options_.setting == PlatformSetting::Linux;
    // 1. The log window: from here on WriteLog works.
    logger_.SetMemo(&memo_);
    // 2., 3.
    if (linux) {
        view_.SetCaption(std::string("Processor for Linux   Rev ") + kProgramVersion);
        LogF(1, "CP for Linux Starting. Version: %s File system: %s", kProgramVersion, kFileVersion);
    } else {
        view_.SetCaption("QX Processor Windows");
        LogF(1, "CP for Windows Starting. Version: %s File system: %s", kProgramVersion, kFileVersion);
    }
    if (options_.tick_ms != kTickMs) LogF(1, "CP_MainUnit: #12 Test tick of %d ms in effect", options_.tick_ms);
    // 4., 5.
    view_.SetDebugMenuVisible(!linux);
    // Under the Windows setting, any qx.mnw left in the working directory is removed at each
    // start.
    if (!linux) ::unlink(Path("qx.mnw").c_str());
    // 6.
    InitQxtQueue();
    CreateEvents();
    // 7.
    if (!OpenConfigurationFile()) {
        view_.SetLabel(Label::Registry, "Could not open configuration file");
        FormClose();
        Terminate(kExitConfigOpen);
        return false;
    }
    // 8.
    if (!CheckFileVersion()) {
        view_.SetLabel(Label::Registry, "Configuration file version error");
        Terminate(kExitVersion);
        return false;
    }
    // The logger reads log_level from the file only after the version check has passed.
    logger_.SetConfig(config());
    // 9.
    std::fill(std::begin(clo_table_), std::end(clo_table_), nullptr);
    // clo_count_ starts at -1, so 0 shows that this step has run.
    clo_count_ = 0;
    // 10.
    InstallConfiguration();
    // 11.
    if (!OpenComPort()) {
        view_.SetLabel(Label::Registry, "Could not open COM port");
        FormClose();
        Terminate(kExitComPort);
        return false;
    }
    // 12.
    if (!CreateThreads()) {
        Terminate(kExitThreads);
        return false;
    }
    PrepareRun();
    StartThreads();
    // 13., 14.
    const SystemHeader& h = config()->header;
    // -1 means no mode file is loaded; otherwise a value such as 3 shows "Mode3.mcf".
    if (h.loaded_mode_file == -1) {
        view_.SetLabel(Label::ModeFile, "no file laded");
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "Mode%1d.mcf", static_cast<int>(h.loaded_mode_file));
        view_.SetLabel(Label::ModeFile, text);
    }
    // Seeding the value here lets Timer1 rewrite the label only when day_mode changes. If start-up
    // stops earlier the value stays -1, and Timer1 then leaves the label alone.
    shown_day_mode_ = h.day_mode != 0;
    view_.SetLabel(Label::TrunkMode, h.day_mode ? "Day mode" : "Night mode");
    // ControlMessage drops everything until this is set.
    running_ = true;
    StartTimers();
    return true;
}

bool TQXCP_MAIN_FORM::InitQxtQueue() {
    queue_.Init();
    InstallQxtQueue(&queue_);
    return true;
}

bool TQXCP_MAIN_FORM::CreateEvents() { return true; }  // the queue owns its two events

bool TQXCP_MAIN_FORM::OpenConfigurationFile() {
    std::string error;
    // A missing file is created; any other failure refuses start-up. Under Linux the refusal is
    // only logged, otherwise a message box shows it. In both cases the detailed error follows at
    // level 2, cut to 200 characters.
    auto status = config_file_.Open(Path(ConfigFileName(options_.setting)), ConfigFile::Create::IfMissing, &error);
    if (status == platform::MapStatus::Opened || status == platform::MapStatus::Created) return true;
    if (options_.setting == PlatformSetting::Linux) LogRefusal(kOpenError, 1);
    else view_.ShowMessage(kOpenError, kFatalCaption);
    LogRefusalF(2, "CP_MainUnit: #07 Configuration file %.200s", error.c_str());
    return false;
}

void TQXCP_MAIN_FORM::CloseConfigurationFile() {
    logger_.SetConfig(nullptr);
    config_file_.Close();
}

bool TQXCP_MAIN_FORM::CheckFileVersion() {
    std::string_view version = config()->header.version.view();
    if (version == kFileVersion) return true;
    // The version must equal kFileVersion exactly. It is printed with its length because the view
    // need not end with a NUL.
    int n = static_cast<int>(version.size());
    if (options_.setting == PlatformSetting::Linux)
        LogRefusalF(1, "CP_MainUnit: #05: Configuration file version error. Expected: %s  File: %.*s", kFileVersion,
                    n, version.data());
    else
        LogRefusalF(1, "CP_MainUnit: #06: Configuration file version error in %s. Expected: %s  File: %.*s.",
                    "qx.mcf", kFileVersion, n, version.data());
    return false;
}

bool TQXCP_MAIN_FORM::OpenComPort() {
    std::string_view port = config()->header.pccp_port.view();
    // --serial takes precedence over the configured port name. If the name does not map to a
    // device, device stays empty, Open is skipped and the default error text is logged.
    std::string device = options_.serial_device.empty() ? SerialDeviceFor(port) : options_.serial_device;
    std::string error = "no serial device for this port name";
    // The link maker runs at most once per form. A link it returns replaces the one given to the
    // constructor; nullptr keeps the given one.
    if (options_.make_link && !owned_link_) {
        owned_link_ = options_.make_link(config());
        if (owned_link_) link_ = owned_link_.get();
    }
    if (!device.empty() && link_->Open(device, config()->header.use_pccp_v2 != 0, &error)) {
        link_open_ = true;
        // The plant gets the link only after it is open.
        plant_.link = link_;
        return true;
    }
    char text[160];
    std::snprintf(text, sizeof text, "Error opening %.*s", static_cast<int>(port.size()), port.data());
    view_.ShowMessage(text, kFatalCaption);
    LogRefusal("PCCP_COM_Unit: #01 Cannot open com port", 1);
    LogRefusalF(2, "PCCP_COM_Unit: #01a %.100s: %.100s", device.c_str(), error.c_str());
    return false;
}

bool TQXCP_MAIN_FORM::InstallConfiguration() {
    if (options_.install) options_.install(*config(), plant_);
    return true;
}

bool TQXCP_MAIN_FORM::CreateThreads() {
    threads_ = std::make_unique<WorkerThreads>(plant_, queue_, config(), clock_);
    // The test hook is set before Create so that the named thread's creation fails. On any failure
    // threads_ is reset, so StartThreads and StopThreads skip it.
    if (!options_.fail_thread.empty()) threads_->FailCreationOf(options_.fail_thread);
    threads_->SetTickMs(options_.tick_ms);
    if (!threads_->Create()) {
        threads_.reset();
        return false;
    }
    return true;
}

bool TQXCP_MAIN_FORM::PrepareRun() { return true; }

bool TQXCP_MAIN_FORM::StartThreads() {
    if (threads_) threads_->Start();
    return true;
}

void TQXCP_MAIN_FORM::StopThreads() {
    // No worker may be left waiting for room in the link while it is joined.
    if (link_open_) link_->BeginClose();
    if (threads_) threads_->StopAndJoin();
    // Calls are stopped only after the workers have been joined.
    if (plant_.calls) plant_.calls->StopCalls();
}

void TQXCP_MAIN_FORM::LogClosing() { WriteLog("CP closing", 1); }

void TQXCP_MAIN_FORM::FormClose() { LogClosing(); }

void TQXCP_MAIN_FORM::Terminate(int exit_code) {
    closing_ = true;
    loop_.Quit(exit_code);
}

void TQXCP_MAIN_FORM::Close(int exit_code) {
    // A second call, or any call after Terminate, returns at once because closing_ is already set.
    if (closing_) return;
    closing_ = true;
    FormClose();
    // Threads first: nothing may use the link or the queue after this.
    StopThreads();
    if (link_open_) {
        link_->Close();
        link_open_ = false;
    }
    loop_.Quit(exit_code);
}

bool TQXCP_MAIN_FORM::Flush() { return config_file_.is_open() && config_file_.Flush(); }

void TQXCP_MAIN_FORM::Every(int ms, std::function<void()> tick) {
    // Each run reschedules itself with the moved tick, so every Every call keeps one pending
    // timer. The first tick comes after ms; once closing_ is set, the chain stops without running
    // tick again.
    loop_.After(ms, [this, ms, tick = std::move(tick)]() mutable {
        if (closing_) return;
        tick();
        Every(ms, std::move(tick));
    });
}

void TQXCP_MAIN_FORM::StartTimers() {
    // Timer1 runs at once so the labels are filled before the first second passes. The watchdog
    // timer runs only once, one second after start.
    Timer1();
    Every(1000, [this] { Timer1(); });
    loop_.After(1000, [this] {
        if (!closing_) WatchdogTimer();
    });
}

void TQXCP_MAIN_FORM::Timer1() {
    char text[64];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(ConversationsNow.load()));
    view_.SetLabel(Label::Conversations, text);
    UpdateProcessorTime(clock_);
    char stamp[kStampLength + 1];
    FormatDateTime(ProcessorTime.load(), stamp);
    std::snprintf(text, sizeof text, "%s%s", stamp, TimeFromRtc.load() ? "     RTC" : "     OS");
    view_.SetLabel(Label::Time, text);
    // The trunk mode follows the file, whoever changed it (the day/night
    // service, the editor, a mode file).
    if (const SYSTEM_CONFIG* c = config(); c && shown_day_mode_ != -1) {
        // A relaxed atomic load is used because day_mode in the mapped header may change while the
        // loop reads it.
        const int day = __atomic_load_n(&c->header.day_mode, __ATOMIC_RELAXED) != 0;
        if (day != shown_day_mode_) {
            shown_day_mode_ = day;
            view_.SetLabel(Label::TrunkMode, day ? "Day mode" : "Night mode");
        }
    }
}

void TQXCP_MAIN_FORM::WatchdogTimer() { watchdog_on_ = false; }

void TQXCP_MAIN_FORM::ControlMessage(int command, int delay_ms) {
    // Messages are dropped while start-up is unfinished and once closing has begun.
    if (closing_ || !running_) return;
    switch (command) {
        case 3:
        case 4:
        case 5: {
            // The delay may come from any program: never freeze the loop, never wait long.
            int delay = std::clamp(delay_ms, 0, kMaxCommandDelayMs);
            loop_.After(delay, [this, command] { RunCommand(command); });
            break;
        }
        case 6: ExternalTimeUpdate(); break;
        default: break;
    }
}

void TQXCP_MAIN_FORM::ControlDatagram(std::string_view text) {
    int command = 0, delay = 0;
    if (!ParseControlDatagram(text, &command, &delay)) {
        WriteLog("CP_MainUnit: #10 Control message ignored: not \"<command> <delay-ms>\"", 2);
        return;
    }
    ControlMessage(command, delay);
}

void TQXCP_MAIN_FORM::RunCommand(int command) {
    if (closing_) return;
    // The mapped configuration is flushed before each command. Command 3 closes, then runs
    // QX_SHUTDOWN_COMMAND through sh -c if it is set and non-empty, otherwise systemctl poweroff,
    // and waits for it. Command 4 only closes. Command 5 restarts through the booter.
    Flush();
    if (command == 3) {
        Close(kExitOk);
        const char* custom = std::getenv("QX_SHUTDOWN_COMMAND");
        std::vector<std::string> argv = custom && *custom ? std::vector<std::string>{"sh", "-c", custom}
                                                          : std::vector<std::string>{"systemctl", "poweroff"};
        std::string error;
        pid_t pid = platform::SpawnProcess(argv, &error);
        if (pid < 0) LogF(2, "CP_MainUnit: #09 Could not shut the PC down: %.200s", error.c_str());
        else platform::WaitProcess(pid);
    } else if (command == 4) {
        Close(kExitOk);
    } else if (command == 5) {
        WriteLog("CP Closing for restart", 1);
        link_->QuietStart();
        LaunchBooterAndClose();
    }
}

void TQXCP_MAIN_FORM::LaunchBooterAndClose() {
    // The threads stop before the link closes under them.
    StopThreads();
    if (link_open_) {
        link_->Close();
        link_open_ = false;
    }
    // The booter shipped beside this program first, then the one on the PATH.
    std::string booter(BooterName(options_.setting));
    const std::string self = platform::OwnExecutable();
    if (const auto slash = self.rfind('/'); slash != std::string::npos) {
        std::string beside = self.substr(0, slash + 1) + booter;
        // A size of 0 or more counts as present; otherwise the bare booter name stays in place.
        if (platform::FileSize(beside) >= 0) booter = std::move(beside);
    }
    // With a restart command, argv becomes: booter, --wait-pid, this process's pid (for example
    // 4242), --, then the command and its arguments. Without a restart command the booter gets no
    // arguments.
    std::vector<std::string> argv{booter};
    if (!options_.restart_command.empty()) {
        argv.push_back("--wait-pid");
        argv.push_back(std::to_string(::getpid()));
        argv.push_back("--");
        argv.insert(argv.end(), options_.restart_command.begin(), options_.restart_command.end());
    }
    std::string error;
    pid_t booter_pid = platform::SpawnProcess(argv, &error);
    if (booter_pid < 0) LogF(2, "CP Main Unit: #03A Could not launch booter: %.200s", error.c_str());
    // Under a service manager the booter carries the service on; it becomes the new processor.
    else platform::HandOverMainProcess(booter_pid);
    // Close runs whether or not the spawn succeeded, so the processor ends in either case.
    Close(kExitOk);
}

void TQXCP_MAIN_FORM::ExternalTimeUpdate() {
    // With no worker threads there is no gate, and the update runs without pausing anything.
    platform::PauseGate* gate = threads_ ? &threads_->wake_up_gate() : nullptr;
    if (gate) gate->Pause();
    WriteLog("Received external time update request", 2);
    SYSTEM_CONFIG* c = config();
    // Only the three telephone types are updated. Records with no object in the registry are
    // skipped.
    for (int n = 0; c && n < kPortRecords; ++n) {
        uint8_t type = c->records[n].qxt_type;
        if (type != qxt_type::AnalogueExtension && type != qxt_type::IntercomStation &&
            type != qxt_type::DigitalTelephone)
            continue;
        QxtObject* qxt = plant_.registry ? plant_.registry->QxtAt(n) : nullptr;
        if (!qxt) continue;
        // An exception from one object is logged and the loop goes on with the next record, so
        // Flush and Resume are still reached.
        try {
            qxt->ExternalTimeUpdate();
        } catch (const std::exception& e) {
            LogF(2, "CP_MainUnit: #04: Exception error: %.200s", e.what());
        } catch (...) {
            LogF(2, "CP_MainUnit: #04: Exception error: %s", "");
        }
    }
    Flush();
    if (gate) gate->Resume();
}

void TQXCP_MAIN_FORM::SetSystemTime(double new_time) {
    SYSTEM_CONFIG* c = config();
    if (!c) return;
    int source = c->header.rtc_source;
    double os_now = LocalDateTime(clock_.WallNow());
    // With rtc_source 0 under Linux, only ClockOffset moves; under the other setting the PC clock
    // itself is set and the offset is zeroed. With source 1 the OS clock is kept, the offset is
    // stored and the plant's RTC is set. Any other source changes nothing.
    if (source == 0) {
        if (options_.setting == PlatformSetting::Linux) {
            ClockOffset.store(new_time - os_now);
            return;
        }
        // The PC's clock: newTime is local time.
        double seconds = (new_time - 25569.0) * 86400.0;
        std::time_t local_secs = static_cast<std::time_t>(seconds);
        std::tm tm{};
        // The local seconds are broken down as if they were UTC and then read back by mktime as
        // local time, so the local wall time given becomes the matching instant. tm_isdst = -1
        // lets mktime decide daylight saving. The fraction of a second becomes nanoseconds.
        gmtime_r(&local_secs, &tm);
        tm.tm_isdst = -1;
        timespec ts{mktime(&tm), static_cast<long>((seconds - static_cast<double>(local_secs)) * 1e9)};
        if (clock_settime(CLOCK_REALTIME, &ts) != 0)
            LogF(2, "CP_MainUnit: #09a Could not set the PC clock: %s", std::strerror(errno));
        // The OS clock now carries the new time, so no offset remains.
        ClockOffset.store(0.0);
    } else if (source == 1) {
        ClockOffset.store(new_time - os_now);
        if (plant_.rtc) plant_.rtc->SetTime(new_time);
    }
}

void TQXCP_MAIN_FORM::Exit1Click() {
    // The power notice is stopped before the form closes.
    if (plant_.power) plant_.power->StopNotice();
    Close(kExitOk);
}

namespace {
// Does nothing when the subsystem bound no window.
void Show(const std::function<void()>& f) {
    if (f) f();
}
}  // namespace

void TQXCP_MAIN_FORM::RegistryDisplayMenuClick() { Show(debug_windows_.registry_display); }
void TQXCP_MAIN_FORM::RegistryDebugMenuClick() { Show(debug_windows_.registry_debug); }
void TQXCP_MAIN_FORM::PowerDebugMenuClick() {
    // The power and RTC menus check the plant; the DX and PCM menus check whether a window was
    // bound.
    if (!plant_.power) return view_.ShowMessage("No power communication installed", kConfigErrorCaption);
    Show(debug_windows_.power_debug);
}
void TQXCP_MAIN_FORM::DX_DebugMenuClick() {
    if (!debug_windows_.dx_debug) return view_.ShowMessage("No DX communication installed", kConfigErrorCaption);
    Show(debug_windows_.dx_debug);
}
void TQXCP_MAIN_FORM::ConnectionDebugMenuClick() { Show(debug_windows_.connection_debug); }
void TQXCP_MAIN_FORM::PCCP_DebugMenuClick() { Show(debug_windows_.pccp_debug); }
void TQXCP_MAIN_FORM::LogMenuClick() { Show(debug_windows_.log); }
void TQXCP_MAIN_FORM::PowerDisplayMenuClick() {
    if (!plant_.power) return view_.ShowMessage("No power communication installed", kConfigErrorCaption);
    Show(debug_windows_.power_display);
}
void TQXCP_MAIN_FORM::PCM_DisplayMenuClick() {
    if (!debug_windows_.pcm_display) return view_.ShowMessage("No DX communication installed", kConfigErrorCaption);
    Show(debug_windows_.pcm_display);
}
void TQXCP_MAIN_FORM::RTC_MenuClick() {
    if (!plant_.rtc) return view_.ShowMessage("No RTC communication installed", kConfigErrorCaption);
    Show(debug_windows_.rtc_debug);
}

TQXCPmainForm::~TQXCPmainForm() {
    TQXCPmainForm* self = this;
    // installed_form is cleared only while it still points at this form.
    installed_form.compare_exchange_strong(self, nullptr);
}

void TQXCPmainForm::StartTimers() {
    TQXCP_MAIN_FORM::StartTimers();
    // Adds the restart poll, every 1511 ms, to the base timers.
    Every(1511, [this] { MainTreadTimer(); });
}

bool TQXCPmainForm::PrepareRun() {
    // A restart requested before start-up finished is discarded here.
    RestartRequested.store(false);
    return true;
}

void TQXCPmainForm::MainTreadTimer() {
    // exchange(false) consumes the request, so several RequestRestart calls before one tick cause
    // a single restart.
    if (RestartRequested.exchange(false)) LaunchBooterAndClose();
}

void InstallMainForm(TQXCPmainForm* form, EventLoop* loop) {
    installed_loop.store(loop);
    installed_form.store(form);
}

TQXCPmainForm* InstalledMainForm() { return installed_form.load(); }

void PostControlMessage(int command, int delay_ms) {
    EventLoop* loop = installed_loop.load();
    if (!loop) return;
    // The form is looked up when the task runs, not when it is posted, so a form uninstalled by
    // then is not called. Without an installed loop the message is dropped.
    loop->Post([command, delay_ms] {
        if (TQXCPmainForm* form = installed_form.load()) form->ControlMessage(command, delay_ms);
    });
}

void PostSystemTime(double new_time) {
    EventLoop* loop = installed_loop.load();
    if (!loop) return;
    loop->Post([new_time] {
        if (TQXCPmainForm* form = installed_form.load()) form->SetSystemTime(new_time);
    });
}

// RequestRestart only sets an atomic flag, so it is called directly on the calling thread, with no
// post.
void RequestRestart() {
    if (TQXCPmainForm* form = installed_form.load()) form->RequestRestart();
}

void SetStatusLabel(Label label, std::string_view text) {
    // Does nothing while no form is installed.
    if (TQXCPmainForm* form = installed_form.load()) form->view().SetLabel(label, text);
}

}  // namespace qx::frame
