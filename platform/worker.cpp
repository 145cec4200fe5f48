/*
 * A worker thread starts held back and runs its body only after Release; a stop request that comes
 * first ends it without running the body. One mutex and condition variable serve the release, the
 * stop flag and SleepFor, so RequestStop wakes a sleeping body at once and also calls the optional
 * wake hook. PauseGate lets workers enter a region that a pauser can shut and wait to see left,
 * while Stop lets everyone out.
 */
#include "platform/worker.h"

#include <pthread.h>

#include <system_error>

namespace qx::platform {

WorkerThread::~WorkerThread() { Join(); }

bool WorkerThread::Create(std::string name, Body body, std::string* error) {
    // A joinable thread means Create already ran; each object runs one thread.
    if (thread_.joinable()) {
        if (error) *error = "thread already created";
        return false;
    }
    name_ = std::move(name);
    body_ = std::move(body);
    try {
        // The lambda captures this, so the object must outlive the thread, which is why the
        // destructor joins.
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        if (error) *error = e.what();
        return false;
    }
    // Thread names are limited to 15 characters.
    pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
    return true;
}

void WorkerThread::Run() {
    bool released;
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return released_ || stop_.load(); });
        released = released_;
    }
    // A released body always runs, even when the stop came right after: it
    // sees the stop at once.
    if (released) body_(*this);
}

void WorkerThread::Release() {
    {
        std::lock_guard g(mutex_);
        released_ = true;
    }
    cv_.notify_all();
}

void WorkerThread::RequestStop() {
    {
        std::lock_guard g(mutex_);
        stop_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
    if (wake_) wake_();
}

void WorkerThread::Join() {
    if (!thread_.joinable()) return;
    RequestStop();
    // A thread cannot join itself, so a worker ending its own object detaches instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

bool WorkerThread::SleepFor(Clock& clock, Millis timeout) {
    std::unique_lock lock(mutex_);
    // True only when the whole timeout passed without a stop request; a stop ends the wait early.
    clock.WaitFor(lock, cv_, timeout, [this] { return stop_.load(std::memory_order_acquire); });
    return !stop_.load(std::memory_order_acquire);
}

bool PauseGate::Enter() {
    std::unique_lock lock(mutex_);
    // Waits while the gate is paused; after Stop, every waiter leaves with false.
    cv_.wait(lock, [this] { return !paused_ || stopped_; });
    if (stopped_) return false;
    busy_ = true;
    return true;
}

void PauseGate::Leave() {
    {
        std::lock_guard g(mutex_);
        busy_ = false;
    }
    cv_.notify_all();
}

void PauseGate::Pause() {
    std::unique_lock lock(mutex_);
    paused_ = true;
    // paused_ is set first so that no new entrant gets in, then the call waits until Leave clears
    // busy_ or the gate is stopped.
    cv_.wait(lock, [this] { return !busy_ || stopped_; });
}

void PauseGate::Resume() {
    {
        std::lock_guard g(mutex_);
        paused_ = false;
    }
    cv_.notify_all();
}

void PauseGate::Stop() {
    {
        std::lock_guard g(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

bool PauseGate::paused() const {
    std::lock_guard g(mutex_);
    return paused_;
}

}  // namespace qx::platform
