// Talking to the service manager (systemd) when the processor runs as a
// service: readiness, the watchdog, a status line, and handing the service's
// main process over to the booter on a restart. Every call does nothing when
// the process was not started by a service manager. Callable from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string_view>

namespace qx::platform {

// True when a service manager listens for notifications.
bool ServiceManaged();
void NotifyReady();
void NotifyStopping();
void NotifyWatchdog();
// One line for `systemctl status`.
void NotifyStatus(std::string_view text);

// The interval within which the manager wants NotifyWatchdog, or zero when it
// watches nothing. A process the booter started in the processor's place is
// the service's main process too, whatever WATCHDOG_PID it inherited.
std::chrono::microseconds WatchdogInterval();

// Makes `pid` the service's main process and waits (at most `timeout`) until
// the manager has read that, so that this process may end without the
// manager taking the service for ended. False when not managed or not confirmed.
bool HandOverMainProcess(pid_t pid, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace qx::platform
