// A rig for the basic call states: extension ports that record what the CLO
// tells them (and answer its queries as the test sets them), the real number
// table and the real DX control on a heap configuration image, a CLO pool on
// a manual clock, and helpers that play the ports' side of a call.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/layout.h"
#include "platform/clock.h"
#include "processor/calls/clo.h"
#include "processor/calls/dx_control.h"
#include "processor/calls/number_table.h"
#include "processor/frame/shared.h"
#include "processor/ports/aext_qxt.h"
#include "tests/support/captured_log.h"
#include "tests/support/eventually.h"

namespace qx::calls::basic_test {

using namespace std::chrono_literals;
using ports::CloRef;
using ports::TBASIC_QXT_CLASS;

using qx::test::Eventually;

// Request ignores every port that asks to be run, so in this rig nothing schedules a port and the
// test helpers play the ports' side instead.
class NoScheduler : public ports::Scheduler {
public:
    void Request(frame::QxtObject*) override {}
};

// A serial link that opens without fail, never receives anything and keeps a copy of every message
// sent; the mutex guards the list between Send and the test's reads.
class CaptureLink : public frame::SerialLink {
public:
    bool Open(const std::string&, bool, std::string*) override { return true; }
    void Close() override {}
    bool Receive(frame::HdlcMessage&) override { return false; }
    bool Send(const frame::HdlcMessage& m) override {
        std::lock_guard g(mutex_);
        sent_.push_back(m);
        return true;
    }
    platform::AutoResetEvent& ReceivedEvent() override { return event_; }
    void QuietStart() override {}
    // Returns a copy taken under the lock, so the caller can look at it while further sends go on.
    std::vector<frame::HdlcMessage> Sent() {
        std::lock_guard g(mutex_);
        return sent_;
    }
    // The DX switch commands sent, as "cmd:ts>src,ts>src".
    std::vector<std::string> Switches() {
        std::lock_guard g(mutex_);
        std::vector<std::string> out;
        for (auto& m : sent_) {
            // Only switch-opcode messages count: byte 6 is the command, byte 7 the number of
            // pairs, and each pair from byte 8 is a timeslot and its source. Example: command 1
            // with pairs (2,3) and (3,2) gives "1:2>3,3>2", as the facility test expects.
            if (m.bytes[5] != dx::kOpSwitch) continue;
            std::string s = std::to_string(m.bytes[6]) + ":";
            for (int i = 0; i < m.bytes[7]; ++i) {
                if (i) s += ",";
                s += std::to_string(m.bytes[8 + 2 * i]) + ">" + std::to_string(m.bytes[9 + 2 * i]);
            }
            out.push_back(s);
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<frame::HdlcMessage> sent_;
    platform::AutoResetEvent event_;
};

// An extension port whose IC methods only record ("Seizure 0 10", ...), and
// whose SeizureTest and DND the test decides.
class TestPort : public ports::TAEXT_QXT_CLASS {
public:
    explicit TestPort(const ports::PortEnv& env) : TAEXT_QXT_CLASS(env) {}

    // Records the query, hands out the port's own B groups and the test's hold time through
    // whichever pointers are non-null, and answers with `free`.
    bool SeizureTest(CloRef, const GroupSet** b_groups, int8_t, int32_t, int32_t* hold_time) override {
        Add("SeizureTest");
        if (b_groups) *b_groups = GetBgroups();
        if (hold_time) *hold_time = hold;
        return free;
    }
    // Clears both outputs first, so with dnd off the caller sees an empty number and null groups;
    // with dnd on, snprintf copies at most 9 characters of dnd_number plus the terminator.
    bool GetDndTransfer(char (&number)[10], const GroupSet** groups) override {
        number[0] = 0;
        if (groups) *groups = nullptr;
        if (!dnd) return false;
        std::snprintf(number, sizeof number, "%s", dnd_number.c_str());
        if (groups) *groups = &dnd_groups;
        return true;
    }
    void PlayTone(uint8_t t) override { Add("PlayTone " + std::to_string(t)); }
    void SetDirectIn(bool on) override { Add(std::string("SetDirectIn ") + (on ? "1" : "0")); }

    // Only the type and the number are recorded, type first: type 0 to number "10" gives "Seizure
    // 0 10".
    void Seizure(CloRef clo, std::string_view number, std::string_view, uint8_t, uint8_t type) override {
        Add("Seizure " + std::to_string(type) + " " + std::string(number), clo);
    }
    void PCMassignment(CloRef clo, uint8_t channel, uint8_t listen) override {
        Add("PCMassignment " + std::to_string(channel) + (listen ? " listen" : ""), clo);
    }
    // Reset and tone are written as adjacent digits with no space: reset 1, tone 1, empty prefix
    // and map 1 give "DialStart 11 '' 1".
    void DialStart(CloRef clo, bool reset, bool tone, std::string_view prefix, bool, uint8_t map) override {
        Add("DialStart " + std::to_string(reset) + std::to_string(tone) + " '" + std::string(prefix) + "' " +
                std::to_string(map),
            clo);
    }
    void MoreDigits(CloRef clo) override { Add("MoreDigits", clo); }
    void EnoughDigits(CloRef clo) override { Add("EnoughDigits", clo); }
    void WaitForCallAnswer(CloRef clo, uint8_t tone) override { Add("WaitForCallAnswer " + std::to_string(tone), clo); }
    void AnswerRequest(CloRef clo) override { Add("AnswerRequest", clo); }
    void CallConnect(CloRef clo, uint8_t type, uint8_t side) override {
        Add("CallConnect " + std::to_string(type) + " " + std::to_string(side), clo);
    }
    // " revert <generation>" is appended only when the revert handle is set.
    void CallTerminate(CloRef clo, CloRef revert, uint8_t cause) override {
        Add("CallTerminate " + std::to_string(cause) + (revert ? " revert " + std::to_string(revert.generation) : ""),
            clo);
    }
    void Park(CloRef clo) override { Add("Park", clo); }
    void Paging(CloRef clo, uint8_t channel, int32_t id, int8_t priority, uint8_t volume) override {
        Add("Paging " + std::to_string(channel) + " " + std::to_string(id) + " " + std::to_string(priority) + " " +
                std::to_string(volume),
            clo);
    }
    void PagingTerminate(CloRef clo, int32_t id) override { Add("PagingTerminate " + std::to_string(id), clo); }
    void Dialling(CloRef clo, std::string_view text) override { Add("Dialling " + std::string(text), clo); }
    void ToneSignalling(CloRef clo, uint8_t tone, std::string_view text) override {
        Add("ToneSignalling " + std::to_string(tone) + " '" + std::string(text) + "'", clo);
    }
    void TimerExpired() override { Add("TimerExpired"); }
    void TimedDelayExpired() override { Add("TimedDelayExpired"); }

    std::vector<std::string> Calls() {
        std::lock_guard g(mutex_);
        return calls_;
    }
    // Calls other than the queries.
    std::vector<std::string> Commands() {
        std::lock_guard g(mutex_);
        std::vector<std::string> out;
        for (auto& c : calls_)
            if (c != "SeizureTest") out.push_back(c);
        return out;
    }
    int Count(const std::string& what) {
        std::lock_guard g(mutex_);
        int n = 0;
        for (auto& c : calls_) n += c == what;
        return n;
    }
    // Polls Count through Eventually, for commands that arrive only after a CLO reacts to the
    // clock, as with the half-second wait of a refused listener.
    bool WaitFor(const std::string& what) {
        return Eventually([&] { return Count(what) > 0; });
    }
    void Clear() {
        std::lock_guard g(mutex_);
        calls_.clear();
    }
    // The CLO handles the port was given with its commands.
    std::vector<CloRef> Handles() {
        std::lock_guard g(mutex_);
        return handles_;
    }

    // Read by the overrides above whenever the CLO queries the port; a test sets them before the
    // call reaches that query.
    bool free = true;
    int32_t hold = 0;
    bool dnd = false;
    std::string dnd_number;
    GroupSet dnd_groups{};
    // A command beginning with this text throws after it is recorded (a
    // fault in the middle of a call).
    std::string throw_on;

private:
    // The fault is decided before the entry is pushed, so the throwing command still appears in
    // Calls. rfind with position 0 is a prefix test; an empty throw_on never throws. Only
    // non-empty handles go into handles_.
    void Add(std::string s, CloRef clo = {}) {
        std::lock_guard g(mutex_);
        const bool fault = !throw_on.empty() && s.rfind(throw_on, 0) == 0;
        calls_.push_back(s);
        if (clo) handles_.push_back(clo);
        if (fault) throw std::runtime_error("test fault at " + s);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<CloRef> handles_;
};

// The DX's record: board 0, task 25.
constexpr int kDxRecord = 25;

// Members are public: the case tables set the rig up.
class BasicCallRig : public ::testing::Test {
public:
    static constexpr int kPorts = 8;

    // The frame counters are process-wide, so each test zeroes them. The configuration is zeroed
    // with memset, then records 0 to 7 become type-4 ports numbered "10" to "17" in A and B group
    // 0, and record 25 becomes the DX.
    void SetUp() override {
        frame::ConversationsNow.store(0);
        frame::ConversationsTotal.store(0);
        frame::TimeUpdateCountdown.store(0);
        config_ = std::make_unique<SYSTEM_CONFIG>();
        std::memset(config_.get(), 0, sizeof(SYSTEM_CONFIG));
        // CloseIdle relies on this value by advancing the clock 5000 ms before it expects the CLO
        // to park.
        config_->header.clo_close_timeout.set(5);
        port_env_.config = config_.get();
        port_env_.scheduler = &scheduler_;
        port_env_.clock = &clock_;
        port_env_.link = &link_;
        for (int i = 0; i < kPorts; ++i) {
            QXT_RECORD& r = config_->records[i];
            r.qxt_type = 4;
            r.dst = 1;
            r.call_number = std::to_string(10 + i);  // "10" .. "17"
            r.description = "Ext " + std::to_string(10 + i);
            r.a_groups.set(0, true);
            r.b_groups.set(0, true);
            ports_[i] = std::make_unique<TestPort>(port_env_);
            ports_[i]->Init(&r, i);
        }
        QXT_RECORD& d = config_->records[kDxRecord];
        d.qxt_type = 2;
        d.port().board_address = 0;
        d.port().task_number = 25;
        dx_ = std::make_unique<TBASIC_DX_CONTROL_CLASS>(port_env_);
        dx_->Init(&d, kDxRecord);
        switch_ = MakeDxSwitch(*dx_);

        env_.config = config_.get();
        env_.numbers = &numbers_;
        // Evaluated on each call, so a test can clear dx_present_ to run calls with no switch at
        // all.
        env_.dx = [this] { return dx_present_ ? switch_.get() : nullptr; };
        env_.clock = &clock_;
        // Keeps the last trunk-mode text under label_mutex_ for a test to check.
        env_.show_trunk_mode = [this](std::string_view text) {
            std::lock_guard g(label_mutex_);
            trunk_mode_ = text;
        };
    }
    // The pool is made lazily and may not exist; when it does, it is shut down before it is
    // destroyed.
    void TearDown() override {
        if (pool_) pool_->Shutdown();
        pool_.reset();
    }

    // Puts every port (and the given services) into the number table.
    void InstallNumbers(std::vector<TBASIC_QXT_CLASS*> more = {}) {
        // Every slot is cleared first, so services from an earlier install do not linger; ports
        // fill slots 0 to 7 in order and the extras follow from slot 8.
        for (auto& s : slots_) s = nullptr;
        int n = 0;
        for (auto& p : ports_) slots_[n++] = p.get();
        for (auto* q : more) slots_[n++] = q;
        numbers_.InstallNumbers(slots_);
    }

    // Created on first use with env_, so a test can still change env_ or the configuration before
    // any call starts.
    CloPoolImpl& pool() {
        if (!pool_) pool_ = std::make_unique<CloPoolImpl>(env_);
        return *pool_;
    }
    TestPort& port(int i) { return *ports_[i]; }
    QXT_RECORD& record(int i) { return config_->records[i]; }
    // Every helper acts on the call ref_ names, so a test that handles several calls reassigns
    // ref_ before checking or driving each one.
    TBASIC_CLO_CLASS* clo() { return TBASIC_CLO_CLASS::Of(ref_); }
    uint8_t State() { return clo()->TakeSnapshot().state; }

    // Waits until every CLO of the pool has handled its queued inputs and
    // waits again (on the clock, or parked).
    void Settle() {
        ASSERT_TRUE(Eventually([&] {
            int running = 0;
            for (int i = 0; i < pool().Size(); ++i) {
                TBASIC_CLO_CLASS* c = pool().At(i);
                if (c->QueuedInputs() != 0) return false;
                running += !c->Parked();
            }
            return clock_.Waiting() >= running;
        }));
    }
    // n ticks, one at a time.
    void Tick(int n = 1) {
        // Each step settles, advances one second and waits until the CLO's life_time grows or the
        // CLO is no longer in use, since a tick may end the call.
        for (int i = 0; i < n; ++i) {
            Settle();
            int32_t before = clo()->life_time.load();
            clock_.Advance(1000ms);
            ASSERT_TRUE(Eventually([&] { return clo()->life_time.load() > before || !clo()->InUse(); }));
            Settle();
        }
    }
    // The close time-out after the end of a call: the CLO parks.
    void CloseIdle() {
        // Only valid after the call ended; the CLO must then park within the close time-out.
        Settle();
        ASSERT_FALSE(clo()->InUse());
        clock_.Advance(5000ms);
        ASSERT_TRUE(Eventually([&] { return clo()->Parked(); }));
    }

    // ---- The ports' side of a call.
    // `held`: the call A holds (it returns there when this one ends).
    void Seize(TestPort& a, uint8_t kind = 0, CloRef held = {}) {
        // Takes a fresh CLO for A and makes ref_ name it, then sends the seizure with A's own
        // record data; the CLO must be handed out or the helper stops.
        ref_ = pool().AcquireCLO(&a);
        ASSERT_TRUE(ref_);
        QXT_RECORD* r = a.record_ref();
        clo()->Seizure(ref_.generation, &a, kind, r->qxt_type, 0, r->call_number.view(), r->description.view(),
                       &r->a_groups, &r->b_groups, 2, held);
        Settle();
    }
    // Dials digit by digit as a port reports them (the digits so far).
    void Dial(TestPort& a, const std::string& digits) {
        // Each report carries all digits so far: "11" is sent as "1", then "11", settling after
        // each.
        for (std::size_t n = 1; n <= digits.size(); ++n) {
            clo()->Dialling(ref_.generation, &a, digits.substr(0, n));
            Settle();
        }
    }
    void Report(TestPort& p, const std::string& text) {
        clo()->Dialling(ref_.generation, &p, text);
        Settle();
    }
    // Identifies B by its own record's type, destination and number; both trailing handles are
    // empty, whereas the facility test's Listen passes the talking call in the last one to refuse
    // a caller.
    void Acknowledge(TestPort& b, bool accept, const void* service = nullptr) {
        QXT_RECORD* r = b.record_ref();
        clo()->SeizureAcknowledge(ref_.generation, &b, r->qxt_type, 0, r->dst, r->call_number.view(), accept,
                                  &r->a_groups, &r->b_groups, service, CloRef{}, CloRef{});
        Settle();
    }
    void Answer(TestPort& b) {
        clo()->CallAnswered(ref_.generation, &b);
        Settle();
    }
    void PcmAck(TestPort& p) {
        clo()->PCMchannelAcknowledge(ref_.generation, &p);
        Settle();
    }
    void HangUp(TestPort& p) {
        clo()->CallTerminate(ref_.generation, &p);
        Settle();
    }
    void Hold(TestPort& p) {
        clo()->SetOnHold(ref_.generation, &p);
        Settle();
    }
    // Sends the return from hold with p's record data, the given kind and delay in milliseconds.
    void Return(TestPort& p, uint8_t kind, int32_t delay_ms = 0) {
        QXT_RECORD* r = p.record_ref();
        clo()->GetFromHold(ref_.generation, &p, r->qxt_type, r->dst, delay_ms, kind, &r->a_groups, &r->b_groups,
                           r->call_number.view(), 0);
        Settle();
    }

    // A, the caller, seized and dialled B; B accepted and rings.
    void Ringing(TestPort& a, TestPort& b) {
        // The ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
        // stop the test as well.
        InstallNumbers();
        Seize(a);
        Dial(a, std::string(b.GetCallNumber()));
        Acknowledge(b, true);
        ASSERT_EQ(State(), clo_state::WaitExtensionAnswer);
    }
    // And B answered, both acknowledged their channels.
    void Connected(TestPort& a, TestPort& b) {
        Ringing(a, b);
        Answer(b);
        PcmAck(a);
        PcmAck(b);
        // Checks that timeslot 2 of the DX is connected once both channels are acknowledged.
        ASSERT_EQ(dx_->TakeDxSnapshot().ts_state[2], dx::kConnected);
    }
    // Counts every timeslot in any state other than free, so 0 means the call released all its
    // channels.
    int ReservedTimeslots() {
        auto s = dx_->TakeDxSnapshot();
        int n = 0;
        for (int ts = 0; ts < dx::kTimeslots; ++ts) n += s.ts_state[ts] != dx::kFree;
        return n;
    }
    // Counts connection entries the DX marks in use.
    int Connections() {
        auto s = dx_->TakeDxSnapshot();
        int n = 0;
        for (bool c : s.connection_in_use) n += c;
        return n;
    }

    // Members are destroyed in reverse order, so pool_ goes before the switch, the DX, the ports
    // and the configuration its CLOs use, and port_env_'s scheduler, clock, link and configuration
    // outlive the ports.
    qx::test::CapturedLog log_;
    platform::ManualClock clock_;
    std::unique_ptr<SYSTEM_CONFIG> config_;
    NoScheduler scheduler_;
    CaptureLink link_;
    ports::PortEnv port_env_;
    std::unique_ptr<TestPort> ports_[kPorts];
    TNUMBER_TABLE_CLASS numbers_;
    // Zero-initialised; InstallNumbers refills it before each install.
    NumberedQxt* slots_[TNUMBER_TABLE_CLASS::kEntries] = {};
    std::unique_ptr<TBASIC_DX_CONTROL_CLASS> dx_;
    std::unique_ptr<CloSwitch> switch_;
    bool dx_present_ = true;
    std::mutex label_mutex_;
    std::string trunk_mode_;
    CallEnv env_;
    std::unique_ptr<CloPoolImpl> pool_;
    // The call the helpers act on; Seize sets it and tests reassign it.
    CloRef ref_;
};

}  // namespace qx::calls::basic_test
