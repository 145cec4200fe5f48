/*
 * Speaks the systemd notify protocol through sd_notify, with each message skipped unless
 * NOTIFY_SOCKET is set and non-empty.
 */
#include "platform/service_manager.h"

#include <systemd/sd-daemon.h>

#include <charconv>
#include <cstdlib>
#include <string>

namespace qx::platform {

bool ServiceManaged() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

namespace {
void Notify(const std::string& text) {
    if (ServiceManaged()) sd_notify(0, text.c_str());
}
}  // namespace

void NotifyReady() { Notify("READY=1"); }
void NotifyStopping() { Notify("STOPPING=1"); }
void NotifyWatchdog() { Notify("WATCHDOG=1"); }

void NotifyStatus(std::string_view text) {
    std::string line = "STATUS=";
    // A newline would begin another field, so each becomes a space: "a\nb" sends "STATUS=a b".
    for (char c : text) line += c == '\n' ? ' ' : c;
    Notify(line);
}

std::chrono::microseconds WatchdogInterval() {
    if (!ServiceManaged()) return std::chrono::microseconds(0);
    const char* value = std::getenv("WATCHDOG_USEC");
    if (!value || !*value) return std::chrono::microseconds(0);
    unsigned long long usec = 0;
    std::string_view v(value);
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), usec);
    // Anything but a whole positive decimal number, such as "12x" or "0", means no watchdog.
    if (ec != std::errc() || end != v.data() + v.size() || usec == 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(usec);
}

bool HandOverMainProcess(pid_t pid, std::chrono::milliseconds timeout) {
    if (!ServiceManaged() || pid <= 0) return false;
    std::string text = "MAINPID=" + std::to_string(pid);
    // sd_notify returns 0 when nothing was sent, so only a positive result counts.
    if (sd_notify(0, text.c_str()) <= 0) return false;
    // The barrier waits until the manager has processed every earlier message; the timeout goes in
    // microseconds, so 5000 ms becomes 5000000.
    return sd_notify_barrier(0, static_cast<uint64_t>(timeout.count()) * 1000u) >= 0;
}

}  // namespace qx::platform
