// The main thread's loop, with or without a window.
#pragma once

#include <functional>

namespace qx::frame {

class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Runs `f` on the loop's thread; callable from any thread.
    virtual void Post(std::function<void()> f) = 0;
    // Runs `f` on the loop's thread after `ms` milliseconds.
    virtual void After(int ms, std::function<void()> f) = 0;
    // Ends the loop with an exit code (also before it runs).
    virtual void Quit(int exit_code) = 0;
};

}  // namespace qx::frame
