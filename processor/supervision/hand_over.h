// A changed configuration reaching the running processor: the editor's
// hand-over file and the mode files a caller asks for. Both run in the
// registry's Operating tick on the QXT driver thread (Tick); only
// RequestModeFile runs on its caller's thread (a CLO driver thread) and
// blocks it for up to 5 s.
//
// Locks: `mutex_` guards the mode request (name, request id, result); it is
// never held while a file is read or the configuration is written. Callers
// of RequestModeFile queue on `caller_mutex_`: one request at a time, each
// result tagged with its request. Copies into the running configuration run
// under the registry's configuration lock (the `locked` hook).
//
// A file is checked for its exact size before anything of it is read: a
// short or long file is never copied and never mapped past its end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "config/layout.h"
#include "platform/clock.h"
#include "platform/dir_watch.h"
#include "processor/frame/platform_setting.h"

namespace qx::supervision {

struct HandOverHooks {
    std::function<void(std::string_view)> registry_label;  // the main window's RegistryLabel
    std::function<void(std::string_view)> mode_label;      // the main window's ModeFileLabel
    std::function<void()> flush;                           // flush the running view
    std::function<void()> request_restart;                 // the main window's RequestRestart
    // Runs the function under the registry's configuration lock.
    std::function<void(const std::function<void()>&)> locked;
    int tick_ms = 1000;  // the registry's tick; the hand-over's sleeps scale with it (shorter only in tests)
};

class ConfigHandOver {
public:
    static constexpr int kModeWaitSteps = 50;  // of 100 ms

    ConfigHandOver(SYSTEM_CONFIG& running, std::string dir, frame::PlatformSetting setting, HandOverHooks hooks,
                   platform::Clock& clock = platform::Clock::Real());
    ~ConfigHandOver();

    // Starts the change notification on the working directory.
    bool StartWatch();
    // The hand-over and mode file steps of the Operating tick (QXT thread).
    void Tick();
    // Loads Mode<mode>.mcf at the registry's next Operating tick; true when
    // it was copied. Any thread but the QXT driver thread.
    bool RequestModeFile(int mode);
    // A rebuild of the port objects drops a request not yet taken.
    void ForgetModeRequest();

    // The requested name, empty when none waits (tests).
    std::string PendingModeFile() const;

private:
    void Sleep(int ms);
    std::string Path(std::string_view name) const;
    void HandOverWindows();
    void HandOverLinux();
    void TakeModeFile();
    // Logs `text` unless this file (by identity) was already refused.
    bool FirstRefusal(const std::string& path);

    SYSTEM_CONFIG& running_;
    const std::string dir_;
    const frame::PlatformSetting setting_;
    HandOverHooks hooks_;
    platform::Clock& clock_;
    platform::DirectoryWatch watch_;
    // Room for one whole file image, made once.
    std::unique_ptr<SYSTEM_CONFIG> image_;
    std::string refused_;  // identity of the last refused hand-over file

    std::mutex caller_mutex_;
    mutable std::mutex mutex_;
    std::condition_variable taken_cv_;
    char name_[16] = {};        // requested file, empty: none
    uint64_t request_id_ = 0;   // of the request in name_
    uint64_t waiting_id_ = 0;   // the request a caller still waits for
    uint64_t taken_id_ = 0;     // the last request taken
    bool taken_ok_ = false;
};

}  // namespace qx::supervision
