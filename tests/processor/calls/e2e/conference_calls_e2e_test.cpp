// Conferences end to end on one running exchange: QXproces on a
// pseudo-terminal against the simulated rack (an AEXT16 with eight lines that
// carries the DX), with a conference and a semi-duplex conference made by
// qxcfg. The DX's conference bus and a caller joining are watched on the
// simulated DX. Every case leaves the
// exchange idle with the bus free.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/rack_exchange.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;

namespace {

namespace line {
constexpr int A = 0, Joiner = 1, M1 = 3, M2 = 4;
constexpr int kUsed = 8;
}  // namespace line

constexpr const char* kConference = "90";
constexpr const char* kSemiDuplex = "91";

class ConferenceCalls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ex) return;
        ex = std::make_unique<RackExchange>();
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "1", "8"});
        ex->Qxcfg({"set-header", "log_level=2", "clo_close_timeout=1"});
        auto image = ex->Image();
        ASSERT_TRUE(image);
        for (int l = 0; l < line::kUsed; ++l) numbers[l] = image->records[PortRecordNumber(0, l)].call_number.str();
        auto service = [](std::string type, std::string number, std::vector<std::string> fields) {
            std::vector<std::string> args{"add-service", type, "call_number=" + number};
            args.insert(args.end(), fields.begin(), fields.end());
            ex->Qxcfg(args);
        };
        const std::string m1 = "members[1]=" + numbers[line::M1], m2 = "members[2]=" + numbers[line::M2];
        service("conference", kConference, {m1, m2, "allow_join=1", "noise_gating=0"});
        service("semi-duplex", kSemiDuplex, {m1, m2});
        if (::testing::Test::HasFailure()) return;

        ASSERT_NO_FATAL_FAILURE(ex->LoadBoards());
        for (int l = 0; l < line::kUsed; ++l) {
            phones[l] = sim::PhoneAt(ex->boards, 0, uint8_t(l));
            ASSERT_TRUE(phones[l]);
            phones[l]->SetLabel(numbers[l]);
        }
        dx = sim::DxOf(ex->boards, 0);
        ASSERT_TRUE(dx);
        ASSERT_NO_FATAL_FAILURE(ex->StartRack());
        ASSERT_NO_FATAL_FAILURE(ex->StartProcessor({}, 40s));
        for (auto& p : phones) ASSERT_TRUE(p->WaitState(sim::port_state::Idle, 20s)) << ex->Log();
        started = true;
    }

public:
    static void StopExchange() {
        if (ex) ex->Stop();
        for (auto& p : phones) p.reset();
        dx.reset();
        ex.reset();
    }

protected:
    void SetUp() override {
        if (!started) GTEST_SKIP() << "the exchange did not start";
        log_from = ex->Log().size();
    }
    void TearDown() override {
        if (!started) return;
        for (auto& p : phones)
            if (p->hook_off()) p->OnHook();
    }

    static sim::ExtensionSim& Phone(int l) { return *phones[l]; }
    std::string Log() const { return ex->Log().substr(std::min(log_from, ex->Log().size())); }
    static std::string Account(int l) {
        std::string text = "-- phone " + Phone(l).name() + " (" + numbers[l] + "):\n";
        auto events = Phone(l).History();
        for (std::size_t i = events.size() > 20 ? events.size() - 20 : 0; i < events.size(); ++i)
            text += "   " + events[i].text + "\n";
        return text;
    }
    // Off hook, dial tone, the service's number.
    void DialService(int l, std::string_view service) {
        // Idle first (the last call may still be closing), then a fresh dial tone.
        ASSERT_TRUE(Phone(l).WaitState(sim::port_state::Idle, 10s)) << Account(l) << Log();
        sent_at = Phone(l).State().statuses;
        ASSERT_TRUE(Phone(l).OffHook());
        ASSERT_NO_FATAL_FAILURE(WaitDialStart(l, true));
        sent_at = Phone(l).State().statuses;
        ASSERT_TRUE(Phone(l).DialDtmf(service));
    }
    // The port has been told to collect again: a fresh status in Dial, with
    // the collecting indicator for the next phase of a dialogue, or with dial
    // tone itself for a new dial tone at its end.
    void WaitDialStart(int l, bool new_dial_tone = false) {
        const unsigned since = sent_at;
        ASSERT_TRUE(Phone(l).WaitUntil(
            [&](const sim::PhoneState& s) {
                return s.statuses > since && s.status && s.status->state == sim::port_state::Dial &&
                       (s.status->indicator == 5 || (new_dial_tone && s.status->tone == sim::tone::Dial));
            },
            10s))
            << Account(l) << Log();
    }
    // Keys one entry once the port collects for it.
    void Key(int l, std::string_view digits) {
        ASSERT_NO_FATAL_FAILURE(WaitDialStart(l));
        sent_at = Phone(l).State().statuses;
        ASSERT_TRUE(Phone(l).DialDtmf(digits));
    }
    // The dialogue is done (its setting already checked): the caller may dial
    // again; it hangs up.
    void ExpectNewDialToneAndHangUp(int l) {
        ASSERT_NO_FATAL_FAILURE(WaitDialStart(l, true));
        ASSERT_TRUE(Phone(l).OnHook());
    }
    void ExpectBusyAndHangUp(int l) {
        ASSERT_TRUE(Phone(l).WaitTone(sim::tone::Busy, 10s)) << Account(l) << Log();
        ASSERT_TRUE(Phone(l).OnHook());
    }
    // The record of line l as the processor has written it to its file.
    template <class Check>
    void ExpectRecord(int l, Check check) {
        EXPECT_TRUE(Eventually([&] {
            auto image = ex->Image();
            return image && check(image->records[PortRecordNumber(0, l)].as<ExtensionBody>());
        }, 10s)) << Log() << [&] {
            auto image = ex->Image();
            if (!image) return std::string();
            const auto& e = image->records[PortRecordNumber(0, l)].as<ExtensionBody>();
            return "wake-up " + std::to_string(e.wakeup_active) + " " + std::to_string(e.wakeup_repeat) + " " +
                   std::to_string(e.wakeup_hour) + ":" + std::to_string(e.wakeup_minute) + ", dnd " +
                   std::to_string(e.dnd_active) + " " + e.dnd_transfer_number.str();
        }();
    }
    // Members are rung with the conference's terminal class as the ringing
    // type, which the simulated bell does not sound: they are seen ringing
    // by the port's state.

    // Off hook and the conference's number.
    void DialConference(int l, std::string_view number) {
        ASSERT_TRUE(Phone(l).WaitState(sim::port_state::Idle, 10s)) << Account(l) << Log();
        ASSERT_TRUE(Phone(l).OffHook());
        ASSERT_TRUE(Phone(l).WaitTone(sim::tone::Dial, 10s)) << Account(l) << Log();
        ASSERT_TRUE(Phone(l).DialDtmf(number));
    }
    uint8_t Ts(int l) {
        EXPECT_TRUE(Phone(l).WaitPcm(10s)) << Account(l) << Log();
        return Phone(l).pcm_channel().value_or(0);
    }
    // Exactly these lines' timeslots are on the conference bus.
    void ExpectOnTheBus(std::vector<int> lines) {
        std::vector<uint8_t> ts;
        for (int l : lines) ts.push_back(Ts(l));
        EXPECT_TRUE(dx->WaitUntil(
            [&](const sim::DxSim& d) {
                for (uint8_t t : ts)
                    if (!d.InConference(t)) return false;
                return d.BusyCount() == int(ts.size());
            },
            10s))
            << Log();
    }
    // The conference ended for this line: busy tone, and it hangs up.
    void Released(int l) {
        ASSERT_TRUE(Phone(l).WaitTone(sim::tone::Busy, 10s)) << Account(l) << Log();
        ASSERT_TRUE(Phone(l).OnHook());
    }
    void ExpectAllSettled(std::vector<std::string_view> expected = {}) {
        for (int l = 0; l < line::kUsed; ++l)
            EXPECT_TRUE(Phone(l).WaitUntil(
                [](const sim::PhoneState& s) {
                    return !s.hook_off && !s.ringing && s.channel == sim::kNoChannel && s.status &&
                           s.status->state == sim::port_state::Idle;
                },
                10s))
                << Account(l) << Log();
        EXPECT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
        EXPECT_EQ(dx->bad_commands(), 0);
        EXPECT_TRUE(Eventually([&] { return ex->Label("ConversationsLabel") == "0"; }, 15s)) << ex->Status();
        std::vector<std::string_view> bad;
        for (std::string_view text : {"Unexpected event", "DX: #", "CLO: #", "QXT: #"})
            if (std::find(expected.begin(), expected.end(), text) == expected.end()) bad.push_back(text);
        ex->ExpectCleanLog(bad, log_from);
        EXPECT_TRUE(ex->processor->Running());
    }

    static inline std::unique_ptr<RackExchange> ex;
    static inline std::shared_ptr<sim::ExtensionSim> phones[line::kUsed];
    static inline std::string numbers[line::kUsed];
    static inline std::shared_ptr<sim::DxSim> dx;
    static inline bool started = false;
    std::size_t log_from = 0;
    unsigned sent_at = 0;  // the phone's status count when it last dialled
};

// ---------------------------------------------------------------- the conference on the bus

TEST_F(ConferenceCalls, TableMembersAnswerASecondCallerJoinsAMemberLeavesAndTheOwnerEndsIt) {
    ASSERT_NO_FATAL_FAILURE(DialConference(line::A, kConference));
    ASSERT_TRUE(Phone(line::M1).WaitState(sim::port_state::Ringing, 10s)) << Account(line::M1) << Log();
    ASSERT_TRUE(Phone(line::M2).WaitState(sim::port_state::Ringing, 10s)) << Account(line::M2) << Log();
    ASSERT_TRUE(Phone(line::A).WaitTone(sim::tone::Ringing, 10s)) << Account(line::A) << Log();

    ASSERT_TRUE(Phone(line::M1).Answer());
    ExpectOnTheBus({line::A, line::M1});
    ASSERT_TRUE(Phone(line::M2).Answer());
    ExpectOnTheBus({line::A, line::M1, line::M2});
    EXPECT_FALSE(dx->noise_gating());

    // A second caller of the number joins the running conference.
    ASSERT_NO_FATAL_FAILURE(DialConference(line::Joiner, kConference));
    ExpectOnTheBus({line::A, line::M1, line::M2, line::Joiner});

    // A member leaves; the others stay on the bus.
    ASSERT_TRUE(Phone(line::M1).OnHook());
    ASSERT_TRUE(Phone(line::M1).WaitState(sim::port_state::Idle, 10s)) << Account(line::M1) << Log();
    ExpectOnTheBus({line::A, line::M2, line::Joiner});

    // The owner ends it: every member is released and the bus is free.
    ASSERT_TRUE(Phone(line::A).OnHook());
    ASSERT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
    ASSERT_NO_FATAL_FAILURE(Released(line::M2));
    ASSERT_NO_FATAL_FAILURE(Released(line::Joiner));
    ExpectAllSettled();

    // The bus is free for the next conference.
    ASSERT_NO_FATAL_FAILURE(DialConference(line::A, kConference));
    ASSERT_TRUE(Phone(line::M1).WaitState(sim::port_state::Ringing, 10s)) << Account(line::M1) << Log();
    ASSERT_TRUE(Phone(line::M1).Answer());
    ExpectOnTheBus({line::A, line::M1});
    ASSERT_TRUE(Phone(line::A).OnHook());
    ASSERT_NO_FATAL_FAILURE(Released(line::M1));
    ASSERT_TRUE(Phone(line::M2).WaitState(sim::port_state::Idle, 40s))
        << Account(line::M2) << Log();
    ExpectAllSettled();
}

class StopTheExchange : public ::testing::Environment {
    void TearDown() override { ConferenceCalls::StopExchange(); }
};
const auto* const stop_the_exchange = ::testing::AddGlobalTestEnvironment(new StopTheExchange);

}  // namespace
