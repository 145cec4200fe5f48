// Stand-ins for the subsystems the frame drives.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "processor/frame/event_loop.h"
#include "processor/frame/interfaces.h"
#include "processor/frame/log.h"
#include "processor/frame/qxt_queue.h"
#include "test_util.h"

namespace qx::test {

// A port object that records its steps in a shared journal.
class FakeQxt : public frame::QxtObject {
public:
    // By default a port has id 0, type 6 and no journal; several fakes given the same journal
    // record the order of their steps by id.
    FakeQxt(int id = 0, uint8_t type = 6, std::vector<int>* journal = nullptr) : id_(id), type_(type), journal_(journal) {}
    // The step is counted and journaled before any throw, so a failing step still shows in both.
    void ProcessingStep() override {
        ++steps;
        if (journal_) journal_->push_back(id_);
        // exchange(false) makes the failure one-shot: the flag clears itself as it triggers.
        if (throw_next.exchange(false)) throw std::runtime_error("step failed");
    }
    uint8_t QxtType() const override { return type_; }
    std::string_view CallNumber() const override { return number; }
    void WakeUpCheck() override { ++wake_up_checks; }
    void TimeUpdateCheck() override { ++time_update_checks; }
    void TimedServiceCheck() override { ++timed_service_checks; }
    int HangingOffHookCheck() override {
        ++off_hook_checks;
        // Answers whatever the test last stored in off_hook_answer.
        return off_hook_answer.load();
    }
    void ExternalTimeUpdate() override {
        ++external_updates;
        if (throw_next.exchange(false)) throw std::runtime_error("update failed");
    }

    // Atomic so the test thread can read the counts while the frame's threads update them.
    std::atomic<int> steps{0}, wake_up_checks{0}, time_update_checks{0}, timed_service_checks{0},
        off_hook_checks{0}, external_updates{0}, off_hook_answer{0};
    std::atomic<bool> throw_next{false};
    std::string number = "123";

private:
    int id_;
    uint8_t type_;
    std::vector<int>* journal_;
};

class FakeRegistry : public frame::RegistryControl {
public:
    void TimerExpired() override {
        ++ticks;
        if (throw_next.exchange(false)) throw std::runtime_error("tick failed");
    }
    bool IsOperating() override { return operating.load(); }
    frame::QxtObject* QxtAt(int slot) override {
        // Any slot outside 0 to kPortRecords - 1, such as -1, gives null, as do slots left empty.
        return slot >= 0 && slot < static_cast<int>(std::size(table)) ? table[slot] : nullptr;
    }
    // All slots start empty; a test places its fake ports here.
    frame::QxtObject* table[kPortRecords] = {};
    std::atomic<int> ticks{0};
    std::atomic<bool> operating{false}, throw_next{false};
};

class FakePower : public frame::PowerControl {
public:
    void TimerExpired() override { ++ticks; }
    void AlarmOn() override { ++alarm_on; }
    void AlarmOff() override { ++alarm_off; }
    // Counts calls with true and with false separately.
    void SetConversationActive(bool active) override { active ? ++active_true : ++active_false; }
    void StopNotice() override { ++stop_notices; }
    std::atomic<int> ticks{0}, alarm_on{0}, alarm_off{0}, active_true{0}, active_false{0}, stop_notices{0};
};

class FakeRtc : public frame::RtcControl {
public:
    void RequestRtcTime() override { ++requests; }
    void SetTime(double t) override { set_to = t; }
    std::atomic<int> requests{0};
    std::atomic<double> set_to{0};
};

class FakeLink : public frame::SerialLink {
public:
    // The device and the v2 choice are recorded even when opening is refused; with fail_open set
    // it returns false with "refused" as the error and stays closed.
    bool Open(const std::string& device, bool use_v2, std::string* error) override {
        opened_device = device;
        v2 = use_v2;
        if (fail_open) {
            if (error) *error = "refused";
            return false;
        }
        open = true;
        return true;
    }
    void Close() override { open = false; }
    // Hands out the oldest queued message under the mutex, or returns false when none is waiting.
    bool Receive(frame::HdlcMessage& out) override {
        std::lock_guard g(mutex);
        if (incoming.empty()) return false;
        out = incoming.front();
        incoming.pop_front();
        return true;
    }
    // Accepts every message and keeps none.
    bool Send(const frame::HdlcMessage&) override { return true; }
    platform::AutoResetEvent& ReceivedEvent() override { return received; }
    void QuietStart() override { ++quiet_starts; }
    void SetDirectDelivery(frame::DirectDelivery* d) override { direct = d; }
    static frame::HdlcMessage Make(int length) {
        frame::HdlcMessage m;
        // Bytes 4 and 5 are stored as uint8_t, so a length above 255 wraps, 300 becoming 44.
        m.bytes[4] = static_cast<uint8_t>(length);
        m.bytes[5] = static_cast<uint8_t>(length);  // tells the messages apart
        return m;
    }
    // The message is queued and the lock released before the event is set, so a thread woken by
    // the event finds it waiting.
    void Push(int length) {
        const frame::HdlcMessage m = Make(length);
        {
            std::lock_guard g(mutex);
            incoming.push_back(m);
        }
        received.Set();
    }

    std::mutex mutex;
    std::deque<frame::HdlcMessage> incoming;
    platform::AutoResetEvent received;
    std::string opened_device;
    bool v2 = false, fail_open = false;
    std::atomic<bool> open{false};
    std::atomic<int> quiet_starts{0};
    std::atomic<frame::DirectDelivery*> direct{nullptr};
};

class FakeRouter : public frame::HdlcRouter {
public:
    void Route(const frame::HdlcMessage& m) override {
        routed.push_back(m.length());
        // The hook runs before the one-shot throw, so a test can act in the middle of routing even
        // when that routing then fails.
        if (while_routing) while_routing();
        if (throw_next) {
            throw_next = false;
            throw std::runtime_error("no route");
        }
    }
    bool RetryWaiting() override {
        ++retries;
        // Each retry is counted; true means refused messages are still held in the router.
        return holding;
    }
    // The length is recorded before any throw; without one the result is take_direct, true by
    // default.
    bool TryDirect(const frame::HdlcMessage& m) override {
        direct.push_back(m.length());
        if (throw_next) {
            throw_next = false;
            throw std::runtime_error("no route");
        }
        return take_direct;
    }
    std::function<void()> while_routing;  // runs inside Route
    std::vector<int> routed, direct;
    bool take_direct = true;
    bool throw_next = false;
    bool holding = false;  // refused messages wait in the router
    int retries = 0;
};

// A logger writing into a temporary directory, installed for WriteLog.
class LogFixture {
public:
    explicit LogFixture(platform::Clock& clock = platform::Clock::Real(), const std::string& name = "system_log.txt")
        : logger(dir / name, clock) {
        logger.SetMemo(&memo);
        frame::InstallLogger(&logger);
    }
    // Uninstalls the logger so that WriteLog no longer reaches it after the fixture is gone.
    ~LogFixture() { frame::InstallLogger(nullptr); }
    std::string Log() const { return ReadText(logger.file_path()); }
    bool Has(const std::string& text) const { return Log().find(text) != std::string::npos; }
    int Count(const std::string& text) const {
        std::string log = Log();
        int n = 0;
        // Starting the next search one past the last hit counts overlapping matches, so "aa"
        // occurs twice in "aaa".
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    // The directory and the memo are declared before the logger, so both exist when the logger's
    // initializer uses them.
    TempDir dir;
    frame::LogMemo memo;
    frame::Logger logger;
};

// A loop on virtual time: the test runs it forward.
class TestLoop : public frame::EventLoop {
public:
    // Posting is a timer due at once, so posted work runs in time order with the timers.
    void Post(std::function<void()> f) override { After(0, std::move(f)); }
    void After(int ms, std::function<void()> f) override {
        std::lock_guard g(mutex_);
        // Timers due at the same time run in the order they were added, since multimap emplace
        // inserts after equal keys.
        timers_.emplace(now_ + ms, std::move(f));
    }
    void Quit(int exit_code) override {
        // Only the first Quit sets the exit code; later calls keep it.
        if (!quit) exit_code_ = exit_code;
        quit = true;
    }
    // Runs what falls due within the next `ms` milliseconds.
    void RunFor(int64_t ms) {
        int64_t end = now_ + ms;
        while (!quit) {
            std::function<void()> due;
            {
                std::lock_guard g(mutex_);
                if (timers_.empty() || timers_.begin()->first > end) break;
                now_ = timers_.begin()->first;
                due = std::move(timers_.begin()->second);
                timers_.erase(timers_.begin());
            }
            due();
        }
        // After a quit the clock stays at the last due time instead of moving on to the end.
        if (!quit) now_ = end;
    }
    int exit_code() const { return exit_code_; }
    // Drops all pending timers and returns to time 0, not quit, with exit code -1.
    void Reset() {
        std::lock_guard g(mutex_);
        timers_.clear();
        now_ = 0;
        quit = false;
        exit_code_ = -1;
    }
    bool quit = false;

private:
    std::mutex mutex_;
    std::multimap<int64_t, std::function<void()>> timers_;
    int64_t now_ = 0;
    int exit_code_ = -1;
};

}  // namespace qx::test
