// The main loop without a window: timers, posted calls, watched descriptors
// and SIGTERM/SIGINT, on poll().
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "processor/frame/event_loop.h"

namespace qx::frame {

class PollLoop : public EventLoop {
public:
    PollLoop();
    ~PollLoop() override;

    void Post(std::function<void()> f) override;
    void After(int ms, std::function<void()> f) override;
    void Quit(int exit_code) override;

    // Calls `on_readable` whenever `fd` can be read.
    void Watch(int fd, std::function<void()> on_readable);
    // SIGTERM and SIGINT call `f` (they are blocked for every thread made later).
    void OnTerminate(std::function<void()> f);

    int Run();

private:
    using Clock = std::chrono::steady_clock;
    int wake_fd_ = -1;
    int signal_fd_ = -1;
    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    std::vector<std::pair<int, std::function<void()>>> watched_;
    std::function<void()> on_terminate_;
    bool quit_ = false;
    int exit_code_ = 0;
};

}  // namespace qx::frame
