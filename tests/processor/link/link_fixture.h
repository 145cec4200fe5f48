// A link under test against the simulated rack over a pseudo-terminal, with
// the log captured in a temporary file and a small distributor loop.
#pragma once

#include "tests/support/captured_log.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "processor/frame/log.h"
#include "processor/link/hdlc_routing.h"
#include "processor/link/pccp_link.h"
#include "tools/racksim/rack.h"

namespace qx::link::test {

using namespace std::chrono_literals;

inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

using qx::test::CapturedLog;

// Records every message routed to it.
class Recorder : public HdlcReceiver {
public:
    void ReceiveHDLC(const HdlcMessage& m) override {
        std::lock_guard g(mutex_);
        got_.push_back(m);
    }
    std::vector<HdlcMessage> got() const {
        std::lock_guard g(mutex_);
        return got_;
    }
    std::size_t size() const {
        std::lock_guard g(mutex_);
        return got_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<HdlcMessage> got_;
};

// The distributor thread of the processor in small: waits for received
// messages and routes them.
class DistributorLoop {
public:
    DistributorLoop(frame::SerialLink& link, frame::HdlcRouter& router) : link_(link), router_(router) {
        thread_ = std::thread([this] {
            while (!stop_) {
                link_.ReceivedEvent().Wait(platform::Clock::Real(), 50ms);
                HdlcMessage m;
                while (link_.Receive(m))
                    if (m.length() >= frame::kHdlcMinLength && m.length() <= frame::kHdlcMaxLength) router_.Route(m);
            }
        });
    }
    ~DistributorLoop() {
        stop_ = true;
        link_.ReceivedEvent().Set();
        thread_.join();
    }

private:
    frame::SerialLink& link_;
    frame::HdlcRouter& router_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Takes the messages offered by the receive thread while `take` is set.
class Shortcut : public frame::DirectDelivery {
public:
    bool TryDeliver(const HdlcMessage& m) override {
        std::lock_guard g(mutex_);
        offered_.push_back(m.bytes[5]);
        return take;
    }
    std::vector<int> offered() const {
        std::lock_guard g(mutex_);
        return offered_;
    }
    std::atomic<bool> take{false};

private:
    mutable std::mutex mutex_;
    std::vector<int> offered_;
};

inline HdlcMessage Msg(std::initializer_list<uint8_t> bytes) {
    HdlcMessage m;
    std::size_t i = 0;
    for (uint8_t b : bytes) m.bytes[i++] = b;
    return m;
}

inline racksim::Message RackMsg(const HdlcMessage& m) {
    racksim::Message r;
    r.bytes = m.bytes;
    return r;
}

inline std::vector<uint8_t> Bytes(const HdlcMessage& m) { return {m.bytes.begin(), m.bytes.begin() + m.length()}; }

}  // namespace qx::link::test
