// Fakes around the call logic objects: ports that record the IC methods the
// CLO calls on them, a DX switch with 31 channels, a power control that
// records its notices, and a fixture that builds a pool on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "processor/calls/clo.h"
#include "processor/frame/shared.h"
#include "tests/support/captured_log.h"
#include "tests/support/eventually.h"

namespace qx::calls::test {

using ports::CloRef;
using ports::TBASIC_QXT_CLASS;

class NoScheduler : public ports::Scheduler {
public:
    // Scheduling requests are dropped, so nothing runs a port except the CLO's calls and the test
    // itself.
    void Request(frame::QxtObject*) override {}
};

// A port that records every IC method the CLO calls ("CallTerminate 2", ...).
class RecordingPort : public TBASIC_QXT_CLASS {
public:
    explicit RecordingPort(const ports::PortEnv& env) : TBASIC_QXT_CLASS(env) {}

    // Only the seizure type is recorded, as "Seizure <type>"; the numbers and the other argument
    // are discarded.
    void Seizure(CloRef clo, std::string_view, std::string_view, uint8_t, uint8_t type) override {
        Add("Seizure " + std::to_string(type), clo);
    }
    void PCMassignment(CloRef clo, uint8_t channel, uint8_t) override {
        Add("PCMassignment " + std::to_string(channel), clo);
    }
    void DialStart(CloRef clo, bool, bool, std::string_view, bool, uint8_t) override { Add("DialStart", clo); }
    void MoreDigits(CloRef clo) override { Add("MoreDigits", clo); }
    void EnoughDigits(CloRef clo) override { Add("EnoughDigits", clo); }
    void WaitForCallAnswer(CloRef clo, uint8_t) override { Add("WaitForCallAnswer", clo); }
    void AnswerRequest(CloRef clo) override { Add("AnswerRequest", clo); }
    void CallConnect(CloRef clo, uint8_t, uint8_t) override { Add("CallConnect", clo); }
    // Only the cause is recorded, so for example "CallTerminate 1"; the second CloRef is ignored.
    void CallTerminate(CloRef clo, CloRef, uint8_t cause) override {
        Add("CallTerminate " + std::to_string(cause), clo);
    }
    void Park(CloRef clo) override { Add("Park", clo); }
    void Dialling(CloRef clo, std::string_view text) override { Add("Dialling " + std::string(text), clo); }
    // These two have no CLO, so on_call receives an empty CloRef for them.
    void TimerExpired() override { Add("TimerExpired", {}); }
    void TimedDelayExpired() override { Add("TimedDelayExpired", {}); }
    void PagingTerminate(CloRef clo, int32_t) override { Add("PagingTerminate", clo); }

    // Returns a copy taken under the lock, so the caller can iterate it while the CLO's thread
    // keeps appending.
    std::vector<std::string> Calls() {
        std::lock_guard g(mutex_);
        return calls_;
    }
    // Counts only exact matches, so "CallTerminate 1" does not count "CallTerminate 12".
    int Count(const std::string& what) {
        std::lock_guard g(mutex_);
        int n = 0;
        for (auto& c : calls_) n += c == what;
        return n;
    }
    // Polls every millisecond against the real steady clock, not the manual clock, and gives up
    // after 10 s by returning false.
    bool WaitFor(const std::string& what, int n = 1) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Count(what) < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Called for each IC method, on the CLO's thread.
    std::function<void(const std::string&, CloRef)> on_call;

private:
    // The record is stored under the lock, but on_call runs after the lock is released. A callback
    // can therefore call back into the CLO, or into Calls and Count, without deadlocking on
    // mutex_.
    void Add(std::string s, CloRef clo) {
        {
            std::lock_guard g(mutex_);
            calls_.push_back(s);
        }
        if (on_call) on_call(s, clo);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// 31 channels, timeslots 1..31; records conference use.
class FakeSwitch : public CloSwitch {
public:
    // Hands out the lowest free channel from 1 to 31 and uses the same number as both reference
    // and timeslot, so the first reservation gets 1 and the second gets 2. When all 31 are taken
    // it returns 0 and leaves *timeslot untouched.
    uint32_t ReserveChannel(uint8_t* timeslot) override {
        std::lock_guard g(mutex_);
        for (uint32_t r = 1; r < 32; ++r) {
            if (!reserved_[r]) {
                reserved_[r] = true;
                *timeslot = uint8_t(r);
                return r;
            }
        }
        return 0;
    }
    // References outside 1..31 are ignored. Releasing a channel that is still connected fails the
    // running test, but the channel is freed all the same.
    void ReleaseChannel(uint32_t ref) override {
        std::lock_guard g(mutex_);
        if (ref > 0 && ref < 32) {
            EXPECT_FALSE(connected_[ref]) << "released a connected channel";
            reserved_[ref] = false;
        }
    }
    // Both channels must be nonzero, below 32 and reserved, otherwise it returns 0.
    // ConnectChannels(1, 2) returns 1, and partner_[1] = 2 lets the disconnect clear both halves.
    uint32_t ConnectChannels(uint32_t a, uint32_t b) override {
        std::lock_guard g(mutex_);
        if (!a || !b || a >= 32 || b >= 32 || !reserved_[a] || !reserved_[b]) return 0;
        connected_[a] = connected_[b] = true;
        partner_[a] = b;
        connections_++;
        return a;  // the connection is named after its first channel
    }
    // Ids that are unknown or already disconnected are ignored, so disconnecting twice cannot push
    // connections_ below zero.
    void DisconnectChannels(uint32_t conn) override {
        std::lock_guard g(mutex_);
        if (conn == 0 || conn >= 32 || !connected_[conn]) return;
        connected_[conn] = false;
        connected_[partner_[conn]] = false;
        connections_--;
    }
    bool IsConferenceSeized() override {
        std::lock_guard g(mutex_);
        return conference_;
    }
    // Only one owner at a time. When refused, the current owner is written to *current if current
    // is not null.
    bool SeizeConference(CloRef owner, CloRef* current) override {
        std::lock_guard g(mutex_);
        if (conference_) {
            if (current) *current = owner_;
            return false;
        }
        conference_ = true;
        owner_ = owner;
        return true;
    }
    // Reports whether the conference was held, and clears the owner in either case.
    bool ReleaseConference() override {
        std::lock_guard g(mutex_);
        bool was = conference_;
        conference_ = false;
        owner_ = CloRef{};
        return was;
    }
    // Only a count is kept, so channel references are not checked against the ones added.
    void AddConferenceChannel(uint32_t) override {
        std::lock_guard g(mutex_);
        ++conference_channels_;
    }
    // Fails without changing anything when no channel is counted.
    bool RemoveConferenceChannel(uint32_t) override {
        std::lock_guard g(mutex_);
        if (conference_channels_ == 0) return false;
        --conference_channels_;
        return true;
    }
    bool StartConference(bool) override {
        std::lock_guard g(mutex_);
        running_ = true;
        return true;
    }
    bool StopConference() override {
        std::lock_guard g(mutex_);
        running_ = false;
        return true;
    }

    // Index 0 is never reserved, so the result counts only channels 1..31.
    int Reserved() {
        std::lock_guard g(mutex_);
        int n = 0;
        for (bool r : reserved_) n += r;
        return n;
    }
    int Connections() {
        std::lock_guard g(mutex_);
        return connections_;
    }
    // Busy if any of the three is still set: seized, running, or holding channels.
    bool ConferenceBusy() {
        std::lock_guard g(mutex_);
        return conference_ || running_ || conference_channels_ != 0;
    }

private:
    std::mutex mutex_;
    bool reserved_[32] = {};
    bool connected_[32] = {};
    uint32_t partner_[32] = {};
    int connections_ = 0;
    bool conference_ = false, running_ = false;
    int conference_channels_ = 0;
    CloRef owner_;
};

// Only conversation notices are kept, in arrival order; every other power call is ignored.
class RecordingPower : public frame::PowerControl {
public:
    void TimerExpired() override {}
    void AlarmOn() override {}
    void AlarmOff() override {}
    void SetConversationActive(bool active) override {
        std::lock_guard g(mutex);
        notices.push_back(active);
    }
    void StopNotice() override {}
    std::vector<bool> Notices() {
        std::lock_guard g(mutex);
        return notices;
    }
    std::mutex mutex;
    std::vector<bool> notices;
};

using qx::test::Eventually;

// A CLO whose events a test script handles (the real state table without one).
class ScriptClo : public TCLOclass {
public:
    using Script = std::function<void(ScriptClo&)>;
    // Keeps a pointer to the fixture's script and reads it on every event, so replacing the script
    // changes how later events are handled.
    ScriptClo(const CallEnv& env, Script* script) : TCLOclass(env), script_(script) {}

    using TBASIC_CLO_CLASS::AssignPCM;
    using TBASIC_CLO_CLASS::ConnectWhenAcknowledged;
    using TBASIC_CLO_CLASS::DefaultTick;
    using TBASIC_CLO_CLASS::Dx;
    using TBASIC_CLO_CLASS::ReserveBoth;
    using TBASIC_CLO_CLASS::ReserveFor;
    using TBASIC_CLO_CLASS::RunPartyTimers;
    using TBASIC_CLO_CLASS::RunStateTimer;
    using TBASIC_CLO_CLASS::SelectRevert;
    using TBASIC_CLO_CLASS::SetState;
    using TBASIC_CLO_CLASS::TerminateParty;
    using TBASIC_CLO_CLASS::Unexpected;
    // Exposes the protected Disconnect so that scripts can end a call with a chosen cause.
    void End(uint8_t cause) { Disconnect(cause); }
    // The real state table.
    void Table() { TCLOclass::DispatchEvent(); }

protected:
    // Uses the script only when the pointer is set and the function is non-empty. A null or empty
    // script, as in script_ = nullptr, falls through to the real state table.
    void DispatchEvent() override {
        if (script_ && *script_)
            (*script_)(*this);
        else
            TCLOclass::DispatchEvent();
    }

private:
    Script* script_;
};

// A pool on a manual clock with recording ports, a fake DX and power.
class CloFixture : public ::testing::Test {
protected:
    static constexpr int kPorts = 8;

    // The conversation counters and the time-update countdown are process-wide atomics, so they
    // are reset here, or a previous test's counts would carry over.
    void SetUp() override {
        frame::ConversationsNow.store(0);
        frame::ConversationsTotal.store(0);
        frame::TimeUpdateCountdown.store(0);
        config_ = std::make_unique<SYSTEM_CONFIG>();
        // The configuration is zeroed before any field is set, so every record and header field
        // starts at 0 unless a test sets it.
        std::memset(config_.get(), 0, sizeof(SYSTEM_CONFIG));
        config_->header.clo_close_timeout.set(5);
        port_env_.config = config_.get();
        port_env_.scheduler = &scheduler_;
        port_env_.clock = &clock_;
        // Ports 0..7 are bound to records 0..7 and share group 0 in both masks.
        for (int i = 0; i < kPorts; ++i) {
            ports_[i] = std::make_unique<RecordingPort>(port_env_);
            ports_[i]->Init(&config_->records[i], i);
            config_->records[i].a_groups.set(0, true);
            config_->records[i].b_groups.set(0, true);
        }
        env_.config = config_.get();
        // Checked on each call, so a test can set dx_present_ to false before any CLO asks for the
        // switch.
        env_.dx = [this] { return dx_present_ ? &dx_ : nullptr; };
        env_.port_at = [this](int n) -> TBASIC_QXT_CLASS* { return n >= 0 && n < kPorts ? ports_[n].get() : nullptr; };
        env_.power = [this] { return &power_; };
        env_.show_counters = [this](int32_t now, int32_t total) {
            std::lock_guard g(label_mutex_);
            labels_.push_back(std::to_string(now) + "/" + std::to_string(total));
        };
        env_.show_last_active = [this](std::string_view number) {
            std::lock_guard g(label_mutex_);
            labels_.push_back("last " + std::string(number));
        };
        env_.clock = &clock_;
        // Every CLO the pool creates is a ScriptClo that reads this fixture's script_.
        env_.make_clo = [this](const CallEnv& e) -> TBASIC_CLO_CLASS* { return new ScriptClo(e, &script_); };
    }
    // The pool is shut down before it is destroyed; a test that never called pool() has nothing to
    // shut down.
    void TearDown() override {
        if (pool_) pool_->Shutdown();
        pool_.reset();
    }

    // Built lazily on first use, so a test can still change env_, for example its clock, before
    // its first call to pool().
    CloPoolImpl& pool() {
        if (!pool_) pool_ = std::make_unique<CloPoolImpl>(env_);
        return *pool_;
    }
    RecordingPort& port(int i) { return *ports_[i]; }

    // One tick at a time: lets the CLO's driver reach its wait, moves the
    // clock a second and waits until the tick has been handled.
    void Tick(TBASIC_CLO_CLASS* clo, int n = 1) {
        for (int i = 0; i < n; ++i) {
            // The CLO's driver must already be waiting on the clock, or the advance could pass
            // before the wait starts and the tick would be missed.
            ASSERT_TRUE(clock_.AwaitWaiting(1));
            int32_t before = clo->life_time.load();
            clock_.Advance(std::chrono::milliseconds(1000));
            // life_time grows once per handled tick, so watching it shows that this tick in
            // particular has been handled. A failed ASSERT returns only from Tick, not from the
            // test.
            ASSERT_TRUE(Eventually([&] { return clo->life_time.load() > before; }));
        }
    }
    // Waits until the CLO has taken all queued inputs and waits again.
    void Settle(TBASIC_CLO_CLASS* clo) {
        ASSERT_TRUE(Eventually([&] { return clo->QueuedInputs() == 0; }));
        // A parked CLO no longer waits on the clock, so parking also counts as settled.
        ASSERT_TRUE(clock_.AwaitWaiting(1) || clo->Parked());
    }

    qx::test::CapturedLog log_;
    platform::ManualClock clock_;
    std::unique_ptr<SYSTEM_CONFIG> config_;
    NoScheduler scheduler_;
    ports::PortEnv port_env_;
    std::unique_ptr<RecordingPort> ports_[kPorts];
    FakeSwitch dx_;
    bool dx_present_ = true;
    RecordingPower power_;
    std::mutex label_mutex_;
    std::vector<std::string> labels_;
    CallEnv env_;
    ScriptClo::Script script_;  // set before the first CLO is made
    std::unique_ptr<CloPoolImpl> pool_;
};

}  // namespace qx::calls::test
