/*
 * PollLoop runs every callback on the thread calling Run: each pass polls an eventfd, an optional
 * signalfd and the watched descriptors, then runs the calls posted so far, then every timer
 * already due. Post, After and Quit take the mutex and may come from any thread; Post also writes
 * the eventfd so a blocked poll returns. Watch and OnTerminate change members without the mutex,
 * and watched_ is read by Run unlocked. After each callback Run checks quit_ and returns the
 * stored exit code at once.
 */
#include "processor/frame/poll_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qx::frame {

// A non-blocking eventfd: writes add to its counter, one read empties it.
PollLoop::PollLoop() { wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

PollLoop::~PollLoop() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (signal_fd_ >= 0) ::close(signal_fd_);
}

void PollLoop::Post(std::function<void()> f) {
    {
        std::lock_guard g(mutex_);
        posted_.push_back(std::move(f));
    }
    uint64_t one = 1;
    // The result is ignored; a counter already above zero keeps poll awake anyway.
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void PollLoop::After(int ms, std::function<void()> f) {
    std::lock_guard g(mutex_);
    // Negative delays count as zero; the multimap orders timers by due time, equal times in the
    // order added.
    timers_.emplace(Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms), std::move(f));
}

void PollLoop::Quit(int exit_code) {
    std::lock_guard g(mutex_);
    // Only the first Quit sets the exit code; later calls keep it.
    if (!quit_) exit_code_ = exit_code;
    quit_ = true;
}

void PollLoop::Watch(int fd, std::function<void()> on_readable) {
    watched_.emplace_back(fd, std::move(on_readable));
}

void PollLoop::OnTerminate(std::function<void()> f) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Blocks the signals for this thread; threads created afterwards inherit the mask, so the
    // signals are only read from the signalfd.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    on_terminate_ = std::move(f);
}

int PollLoop::Run() {
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard g(mutex_);
            if (quit_) return exit_code_;
            // Pending posted calls: poll only checks, without waiting.
            if (!posted_.empty()) timeout = 0;
            else if (!timers_.empty()) {
                auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(timers_.begin()->first - Clock::now());
                // The cast truncates, so one millisecond is added: 2.7 ms left becomes 2, and poll
                // waits 3, not waking before the timer is due.
                timeout = wait.count() < 0 ? 0 : static_cast<int>(wait.count()) + 1;
            }
        }
        std::vector<pollfd> fds;
        // Layout: eventfd first, then the signalfd if any, then the watched descriptors in order;
        // the index i below follows it.
        fds.push_back({wake_fd_, POLLIN, 0});
        if (signal_fd_ >= 0) fds.push_back({signal_fd_, POLLIN, 0});
        for (auto& w : watched_) fds.push_back({w.first, POLLIN, 0});
        int n = ::poll(fds.data(), fds.size(), timeout);
        // EINTR is not an error: the pass goes on to posted calls and timers. Any other poll
        // failure ends Run with 1.
        if (n < 0 && errno != EINTR) return 1;
        if (n > 0) {
            if (fds[0].revents & POLLIN) {
                uint64_t value;
                // Emptying the counter lets the next poll block again.
                [[maybe_unused]] ssize_t r = ::read(wake_fd_, &value, sizeof value);
            }
            std::size_t i = 1;
            if (signal_fd_ >= 0) {
                if (fds[i].revents & POLLIN) {
                    signalfd_siginfo info;
                    // Reads every queued signal, so a burst gives one callback.
                    while (::read(signal_fd_, &info, sizeof info) == sizeof info) {
                    }
                    if (on_terminate_) on_terminate_();
                }
                ++i;
            }
            for (std::size_t w = 0; w < watched_.size(); ++w, ++i) {
                // Errors and hang-ups call the callback too, so it sees the descriptor's end when
                // it reads.
                if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
                    watched_[w].second();
                    std::lock_guard g(mutex_);
                    if (quit_) return exit_code_;
                }
            }
        }
        std::vector<std::function<void()>> posted;
        {
            std::lock_guard g(mutex_);
            // Calls posted while these run wait for the next pass, which then polls without
            // waiting.
            posted.swap(posted_);
        }
        for (auto& f : posted) {
            f();
            std::lock_guard g(mutex_);
            if (quit_) return exit_code_;
        }
        for (;;) {
            std::function<void()> due;
            {
                std::lock_guard g(mutex_);
                if (quit_) return exit_code_;
                // Stops at the first timer not yet due; one added with zero delay by a due
                // callback runs in this same loop.
                if (timers_.empty() || timers_.begin()->first > Clock::now()) break;
                // Taken out under the lock and run without it, so the callback may call After or
                // Post.
                due = std::move(timers_.begin()->second);
                timers_.erase(timers_.begin());
            }
            due();
        }
    }
}

}  // namespace qx::frame
