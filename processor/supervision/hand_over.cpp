/*
 * Takes changed configurations into the running one on the registry's tick. The first source is a
 * hand-over file, announced by the directory watch and checked for its exact size. On Linux an
 * accepted file only updates labels and requests a restart; on Windows it is copied byte by byte
 * into the running view and then removed. The second source is a mode file that another thread
 * requests by number: the name and a request id are set under mutex_, and Tick merges the file
 * under the configuration lock. Tick then records the id and the result and wakes the caller,
 * which gives up after kModeWaitSteps * 100 ms.
 */
#include "processor/supervision/hand_over.h"

#include <cstdio>
#include <cstring>

#include "config/operations.h"
#include "config/requests.h"
#include "platform/mapped_file.h"
#include "processor/frame/log.h"

namespace qx::supervision {

using frame::LogF;
using frame::WriteLog;

namespace {

constexpr std::string_view kHandOverWindows = "qx.mnw";
constexpr std::string_view kHandOverLinux = "configuration_file_new";

}  // namespace

ConfigHandOver::ConfigHandOver(SYSTEM_CONFIG& running, std::string dir, frame::PlatformSetting setting,
                               HandOverHooks hooks, platform::Clock& clock)
    : running_(running), dir_(std::move(dir)), setting_(setting), hooks_(std::move(hooks)), clock_(clock),
      image_(std::make_unique<SYSTEM_CONFIG>()) {}

ConfigHandOver::~ConfigHandOver() = default;

std::string ConfigHandOver::Path(std::string_view name) const {
    return dir_.empty() ? std::string(name) : dir_ + "/" + std::string(name);
}

bool ConfigHandOver::StartWatch() {
    std::string error;
    if (watch_.Start(dir_.empty() ? "." : dir_, &error)) return true;
    LogF(2, "Registry: #33 No change notification on the working directory: %.150s", error.c_str());
    return false;
}

void ConfigHandOver::Tick() {
    // Re-armed before looking: a file that arrives while we look fires again.
    if (watch_.Wait(10)) {
        watch_.Rearm();
        if (setting_ == frame::PlatformSetting::Linux)
            HandOverLinux();
        else
            HandOverWindows();
    }
    bool requested;
    {
        std::lock_guard g(mutex_);
        // Only the flag is read under the lock; TakeModeFile copies the request itself and reads
        // the file without holding mutex_.
        requested = name_[0] != 0;
    }
    if (requested) TakeModeFile();
}

bool ConfigHandOver::FirstRefusal(const std::string& path) {
    std::string id = platform::FileIdentity(path);
    // Each refused file is logged once. The same identity returns false until a file is accepted
    // and refused_ is cleared, or until a different file is refused.
    if (id == refused_) return false;
    refused_ = id;
    return true;
}

// The booter moves the new file in; the restart is asked for only when it will.
void ConfigHandOver::HandOverLinux() {
    const std::string path = Path(kHandOverLinux);
    const long long size = platform::FileSize(path);
    if (size < 0) return;
    std::string problem;
    if (size != static_cast<long long>(kConfigFileSize)) {
        problem = "it has " + std::to_string(size) + " bytes, not " + std::to_string(kConfigFileSize);
    } else if (!platform::ReadExactFile(path, image_.get(), kConfigFileSize, &problem)) {
        // Not readable (yet): a later change looks again.
        return;
    } else if (image_->header.version.view() != kCurrentVersion) {
        problem = "its version is \"" + image_->header.version.str() + "\", not \"" + kCurrentVersion + "\"";
    }
    if (!problem.empty()) {
        if (FirstRefusal(path))
            LogF(1, "Registry: #34 configuration_file_new not taken over: %.180s", problem.c_str());
        return;
    }
    refused_.clear();
    if (hooks_.registry_label) hooks_.registry_label("New configuration file received");
    Sleep(1000);
    if (hooks_.registry_label) hooks_.registry_label("Closing down for restart");
    Sleep(1000);
    if (hooks_.request_restart) hooks_.request_restart();
    Sleep(5000);
}

// Milliseconds scale with the registry's tick: Sleep(5000) waits 5000 ms with tick_ms 1000 but
// only 250 ms with tick_ms 50. The product is taken in 64 bits.
void ConfigHandOver::Sleep(int ms) { clock_.SleepFor(platform::Millis(int64_t(ms) * hooks_.tick_ms / 1000)); }

namespace {
// The other threads keep reading the view while a hand-over is copied in:
// only the bytes that differ are written, each as a single store, so that a
// field the new image leaves alone is never rewritten under its readers.
void CopyChangedBytes(SYSTEM_CONFIG& running, const SYSTEM_CONFIG& image) {
    auto* to = reinterpret_cast<uint8_t*>(&running);
    const auto* from = reinterpret_cast<const uint8_t*>(&image);
    for (std::size_t i = 0; i < kConfigFileSize; ++i) {
        const uint8_t v = from[i];
        if (__atomic_load_n(&to[i], __ATOMIC_RELAXED) != v) __atomic_store_n(&to[i], v, __ATOMIC_RELAXED);
    }
}
}  // namespace

void ConfigHandOver::HandOverWindows() {
    const std::string path = Path(kHandOverWindows);
    const long long size = platform::FileSize(path);
    if (size < 0) return;
    if (size != static_cast<long long>(kConfigFileSize)) {
        // Left as it is: the editor may still be writing it, or it is not one.
        if (FirstRefusal(path))
            LogF(2, "Registry: #35 qx.mnw not taken over: it has %lld bytes, not %zu", size, kConfigFileSize);
        return;
    }
    std::string error;
    // A read failure leaves the file in place and logs nothing.
    if (!platform::ReadExactFile(path, image_.get(), kConfigFileSize, &error)) return;
    refused_.clear();
    // A file whose version differs from the running one is not copied, but it is still removed
    // below.
    if (image_->header.version.view() == running_.header.version.view()) {
        auto copy = [this] { CopyChangedBytes(running_, *image_); };
        if (hooks_.locked)
            hooks_.locked(copy);
        else
            copy();
        WriteLog("Received new configuration file", 1);
    }
    if (!platform::RemoveFile(path, &error))
        LogF(2, "Registry: #36 qx.mnw could not be deleted: %.150s", error.c_str());
    // Runs whether or not anything was copied: when TakeRequest on groups_changed returns true, a
    // reload is requested and the view flushed.
    if (TakeRequest(running_.header.groups_changed)) {
        RaiseRequest(running_.header.reload_request);
        if (hooks_.flush) hooks_.flush();
    }
}

void ConfigHandOver::TakeModeFile() {
    char name[sizeof name_];
    uint64_t id;
    {
        std::lock_guard g(mutex_);
        // A snapshot of the name and id, so a request made while the file is read does not change
        // what this pass works on or reports.
        std::memcpy(name, name_, sizeof name);
        id = request_id_;
    }
    const std::string path = Path(name);
    const long long size = platform::FileSize(path);
    // opened stays true for a file of the wrong size, while ok becomes true only when the merge
    // reports a match. Such a file therefore still raises the reload request, but its caller gets
    // false.
    bool opened = size >= 0, ok = false;
    if (opened && size != static_cast<long long>(kConfigFileSize)) {
        // Cannot be mapped: nothing is copied, and the restart follows.
        LogF(2, "Registry: #28 Mode file: %s has %lld bytes, not %zu", name, size, kConfigFileSize);
    } else if (opened) {
        std::string error;
        opened = platform::ReadExactFile(path, image_.get(), kConfigFileSize, &error);
        if (opened) {
            bool match = true;
            if (image_->header.version.view() != running_.header.version.view()) {
                LogF(1, "Registry: #23 Mode file: %s file version does not match qx.mcf", name);
                match = false;
            }
            // All three checks run, and each logs its own mismatch. Any one of them skips the
            // merge, yet the reload below is still requested.
            for (int b = 0; b < kBoards; ++b)
                if (image_->boards[b].board_type != running_.boards[b].board_type) {
                    LogF(1, "Registry: #24 Mode file: %s board configuration does not match qx.mcf file", name);
                    match = false;
                    break;
                }
            for (int k = 0; k < kAllRecords; ++k)
                if (image_->records[k].qxt_type != running_.records[k].qxt_type) {
                    LogF(1, "Registry: #25 Mode file: %s does not match the qx.mcf file contents", name);
                    match = false;
                    break;
                }
            if (match) {
                auto merge = [this, &ok] { ok = bool(MergeModeFile(running_, *image_).match); };
                if (hooks_.locked)
                    hooks_.locked(merge);
                else
                    merge();
                if (ok) LogF(1, "Registry: #26 Mode file: %s copied OK", name);
            }
        }
    }
    if (!opened) {
        LogF(1, "Registry: #27 Mode file: %s could not be opened", name);
    } else {
        RaiseRequest(running_.header.reload_request);
        if (hooks_.flush) hooks_.flush();
    }
    bool caller_gone;
    {
        std::lock_guard g(mutex_);
        // A newer request made meanwhile stays for the next tick.
        if (request_id_ == id) name_[0] = 0;
        taken_id_ = id;
        taken_ok_ = ok;
        // waiting_id_ no longer names this request: its caller timed out and cleared it, or a
        // later caller replaced it.
        caller_gone = waiting_id_ != id;
    }
    // The waiter compares taken_id_ with its own id, so a wake for another request does not end
    // its wait.
    taken_cv_.notify_all();
    if (caller_gone) LogF(2, "Registry: #37 Mode file: %s taken after its caller had given up", name);
}

bool ConfigHandOver::RequestModeFile(int mode) {
    // One caller at a time: a second caller waits here until the first gets its result or times
    // out.
    std::lock_guard caller(caller_mutex_);
    char name[sizeof name_];
    uint64_t id;
    {
        std::lock_guard g(mutex_);
        // Any older pending request is dropped first. An out-of-range mode therefore cancels it
        // too, and returns false without waiting.
        name_[0] = 0;
        if (mode < 0 || mode > 9) return false;
        std::snprintf(name_, sizeof name_, "Mode%1d.mcf", mode);
        std::memcpy(name, name_, sizeof name);
        id = ++request_id_;
        waiting_id_ = id;
    }
    char text[64];
    std::snprintf(text, sizeof text, "Requested load of %s", name);
    if (hooks_.mode_label) hooks_.mode_label(text);
    bool ok = false;
    {
        std::unique_lock g(mutex_);
        // Waits up to 100 * kModeWaitSteps = 5000 ms for TakeModeFile to record this id.
        clock_.WaitFor(g, taken_cv_, platform::Millis(100 * kModeWaitSteps), [&] { return taken_id_ == id; });
        ok = taken_id_ == id && taken_ok_;
        // Reset so that a take after a timeout finds its caller gone and logs it.
        waiting_id_ = 0;
    }
    if (ok) {
        std::atomic_ref<int8_t>(running_.header.loaded_mode_file).store(int8_t(mode));
        if (hooks_.flush) hooks_.flush();
        if (hooks_.mode_label) hooks_.mode_label(name);
        return true;
    }
    std::snprintf(text, sizeof text, "Load of %s failed", name);
    if (hooks_.mode_label) hooks_.mode_label(text);
    return false;
}

void ConfigHandOver::ForgetModeRequest() {
    std::lock_guard g(mutex_);
    // Only the name is cleared. A caller still waiting for it is not woken and returns false after
    // its timeout.
    name_[0] = 0;
}

std::string ConfigHandOver::PendingModeFile() const {
    std::lock_guard g(mutex_);
    return name_;
}

}  // namespace qx::supervision
