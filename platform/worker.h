// Worker threads that start held and are released together, with a stop
// flag that also ends their sleeps, and a pause gate that replaces
// suspending a thread (suspending one that holds a lock deadlocks).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"

namespace qx::platform {

class WorkerThread {
public:
    using Body = std::function<void(WorkerThread&)>;

    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Creates the thread, held before `body` until Release(). False (and
    // `error`) when the system refuses a thread.
    bool Create(std::string name, Body body, std::string* error = nullptr);
    bool created() const noexcept { return thread_.joinable(); }
    const std::string& name() const noexcept { return name_; }

    void Release();
    // Asks the body to end: the flag is set, sleeps end at once and `wake`
    // (see SetWake) is called so that waits on other objects end too.
    void RequestStop();
    bool stop_requested() const noexcept { return stop_.load(std::memory_order_acquire); }
    // RequestStop, Release and wait for the thread to end.
    void Join();

    // Called by RequestStop; set before Release.
    void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }

    // Sleeps for `timeout` on `clock`; false when a stop was requested.
    bool SleepFor(Clock& clock, Millis timeout);

private:
    void Run();

    std::string name_;
    Body body_;
    std::function<void()> wake_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::atomic<bool> stop_{false};
};

// Lets a controller keep a worker out of a critical stretch of its work.
// The worker brackets each stretch with Enter()/Leave(); Pause() waits until
// the worker is outside and keeps it there until Resume().
class PauseGate {
public:
    // False when the gate was stopped: the worker must not go on.
    bool Enter();
    void Leave();
    void Pause();
    void Resume();
    // Ends every Enter() (now and later) with false.
    void Stop();
    bool paused() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool paused_ = false;
    bool busy_ = false;
    bool stopped_ = false;
};

}  // namespace qx::platform
