// The talk-back station, the intercom station and the digital telephone end
// to end on one running exchange: QXproces on a pseudo-terminal against the
// simulated rack (an AEXT16 in the first slot, which carries the DX), with a
// configuration made by qxcfg. Every case leaves the exchange idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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
constexpr int Master = 0, Caller = 1, Intercom = 2, Digital = 3, TalkBack = 4, Other = 5;
constexpr int kUsed = 6;
}  // namespace line

using Kind = sim::PhoneEvent::Kind;
constexpr const char* kPaging = "85";
constexpr const char* kSemiDuplex = "86";

class Terminals : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ex) return;
        ex = std::make_unique<RackExchange>();
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "1", "16"});
        ex->Qxcfg({"set-header", "log_level=2", "clo_close_timeout=1"});
        auto port = [](int l) { return std::vector<std::string>{"1", "1", std::to_string(l + 1)}; };
        auto verb = [](std::string v, std::vector<std::string> args, std::initializer_list<std::string> more) {
            args.insert(args.begin(), v);
            args.insert(args.end(), more);
            return args;
        };
        ex->Qxcfg(verb("set-port-type", port(line::Intercom), {"intercom"}));
        ex->Qxcfg(verb("set-port-type", port(line::Digital), {"digital"}));
        ex->Qxcfg(verb("set-port-type", port(line::TalkBack), {"talkback"}));
        auto image = ex->Image();
        ASSERT_TRUE(image);
        for (int l = 0; l < line::kUsed; ++l) numbers[l] = image->records[PortRecordNumber(0, l)].call_number.str();
        ex->Qxcfg(verb("set-port", port(line::TalkBack),
                       {"cg_dial[1]=" + numbers[line::Master], std::string("cg_dial[3]=") + kSemiDuplex}));
        // The semi-duplex conference a talk-back station asks its master for.
        ex->Qxcfg({"add-service", "semi-duplex", std::string("call_number=") + kSemiDuplex,
                   "master=" + numbers[line::Master], "members[1]=" + numbers[line::TalkBack],
                   "members[2]=" + numbers[line::Other]});
        ex->Qxcfg(verb("set-port", port(line::Intercom), {"tone_before_disconnect=1"}));
        ex->Qxcfg(verb("set-port", port(line::Digital), {"display_mode=2", "no_direct_in=0"}));
        ex->Qxcfg({"add-service", "direct-in", "request=1", "call_number=#07"});
        ex->Qxcfg({"add-service", "direct-in", "request=0", "call_number=#08"});
        // A paging call to service group 5, which the intercom station is in,
        // that a listener may answer.
        ex->Qxcfg({"add-service", "paging", std::string("call_number=") + kPaging, "a_groups=5", "allow_answering=1",
                   "timeout_minutes=1"});
        ex->Qxcfg(verb("set-port", port(line::Intercom), {"b_equals_a=0", "b_groups=1,5"}));
        if (::testing::Test::HasFailure()) return;

        ASSERT_NO_FATAL_FAILURE(ex->LoadBoards());
        for (int l = 0; l < line::kUsed; ++l) {
            phones[l] = sim::PhoneAt(ex->boards, 0, uint8_t(l));
            ASSERT_TRUE(phones[l]);
            phones[l]->SetLabel(numbers[l]);
        }
        // The rack learnt the terminals from the configuration.
        ASSERT_EQ(phones[line::Intercom]->terminal(), sim::Terminal::Intercom);
        ASSERT_EQ(phones[line::Digital]->terminal(), sim::Terminal::DigitalPhone);
        ASSERT_EQ(phones[line::TalkBack]->terminal(), sim::Terminal::TalkBack);
        dx = sim::DxOf(ex->boards, 0);
        ASSERT_TRUE(dx);
        ASSERT_NO_FATAL_FAILURE(ex->StartRack());
        // A short supervision tick: the start-up waits less; call timers keep their seconds.
        ASSERT_NO_FATAL_FAILURE(ex->StartProcessor({{"QX_TEST_TICK_MS", "200"}}, 40s));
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
        for (auto& p : phones) p->ClearHistory();
    }
    void TearDown() override {
        if (!started) return;
        for (auto& p : phones)
            if (p->hook_off()) p->OnHook();
    }

    static sim::ExtensionSim& Phone(int l) { return *phones[l]; }
    std::string Log() const { return ex->Log().substr(std::min(log_from, ex->Log().size())); }
    static std::string Account(int l) {
        std::string text = "-- " + std::string(sim::TerminalName(Phone(l).terminal())) + " " + Phone(l).name() + " (" +
                           numbers[l] + "):\n";
        auto events = Phone(l).History();
        for (std::size_t i = events.size() > 25 ? events.size() - 25 : 0; i < events.size(); ++i)
            text += "   " + events[i].text + "\n";
        return text;
    }
    static bool Saw(int l, Kind kind, int value) {
        auto events = Phone(l).History();
        return std::any_of(events.begin(), events.end(),
                           [&](const sim::PhoneEvent& e) { return e.kind == kind && e.value == value; });
    }

    void ExpectAllSettled() {
        for (int l = 0; l < line::kUsed; ++l)
            EXPECT_TRUE(Phone(l).WaitUntil(
                [](const sim::PhoneState& s) {
                    return !s.hook_off && !s.ringing && s.channel == sim::kNoChannel && s.status &&
                           s.status->state == sim::port_state::Idle;
                },
                15s))
                << Account(l) << Log();
        EXPECT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
        EXPECT_EQ(dx->bad_commands(), 0);
        EXPECT_TRUE(Eventually([&] { return ex->Label("ConversationsLabel") == "0"; }, 15s)) << ex->Status();
        ex->ExpectCleanLog({"Unexpected event", "Unknown HDLC", "DX: #", "CLO: #", "QXT: #"}, log_from);
        EXPECT_TRUE(ex->processor->Running());
    }

    // Both phones hold a timeslot and the DX connects them.
    void ExpectTalking(int a, int b) {
        ASSERT_TRUE(Phone(a).WaitPcm(10s)) << Account(a) << Log();
        ASSERT_TRUE(Phone(b).WaitPcm(10s)) << Account(b) << Log();
        EXPECT_TRUE(Eventually([&] { return dx->Connected(*Phone(a).pcm_channel(), *Phone(b).pcm_channel()); }, 10s))
            << Account(a) << Account(b) << Log();
    }
    void Dial(int a, const std::string& number) {
        ASSERT_TRUE(Phone(a).OffHook());
        ASSERT_TRUE(Phone(a).WaitTone(sim::tone::Dial, 10s)) << Account(a) << Log();
        ASSERT_TRUE(Phone(a).DialDtmf(number));
    }

    static inline std::unique_ptr<RackExchange> ex;
    static inline std::shared_ptr<sim::ExtensionSim> phones[line::kUsed];
    static inline std::shared_ptr<sim::DxSim> dx;
    static inline std::string numbers[line::kUsed];
    static inline bool started = false;
    std::size_t log_from = 0;
};

TEST_F(Terminals, TalkBackStationRestedAtStartUpAndCallsItsMasterByButton) {
    // The first rest after start-up carried the release order.
    EXPECT_EQ(Phone(line::TalkBack).State().line_mode, 5);

    ASSERT_TRUE(Phone(line::TalkBack).PressButton(1)) << Account(line::TalkBack) << Log();
    ASSERT_TRUE(Phone(line::Master).WaitRinging(10s)) << Account(line::Master) << Log();
    EXPECT_TRUE(Phone(line::Master).WaitUntil([](const sim::PhoneState& s) { return !s.caller.empty(); }, 5s));
    EXPECT_EQ(Phone(line::Master).caller(), numbers[line::TalkBack]);
    ASSERT_TRUE(Phone(line::Master).Answer());
    ASSERT_NO_FATAL_FAILURE(ExpectTalking(line::TalkBack, line::Master));

    // The master hangs up: the station hears busy tone, then gets the release
    // order and goes back to rest by itself.
    ASSERT_TRUE(Phone(line::Master).OnHook());
    EXPECT_TRUE(Phone(line::TalkBack).WaitTone(sim::tone::Busy, 10s)) << Account(line::TalkBack) << Log();
    EXPECT_TRUE(Phone(line::TalkBack).WaitUntil([](const sim::PhoneState& s) { return !s.hook_off; }, 10s))
        << Account(line::TalkBack) << Log();
    EXPECT_TRUE(Saw(line::TalkBack, Kind::LineMode, 5)) << Account(line::TalkBack);
    EXPECT_TRUE(Saw(line::TalkBack, Kind::GoesToRest, 0)) << Account(line::TalkBack);
    ExpectAllSettled();
    EXPECT_EQ(Phone(line::TalkBack).State().line_mode, 0);  // later rests carry none
}

// The station's button dials a semi-duplex conference: its master is rung
// directly, and on answering runs the conference with the station in it.
TEST_F(Terminals, TalkBackStationAsksItsMasterForASemiDuplexConference) {
    ASSERT_TRUE(Phone(line::TalkBack).PressButton(3)) << Account(line::TalkBack) << Log();
    ASSERT_TRUE(Phone(line::Master).WaitRinging(10s)) << Account(line::Master) << Log();
    EXPECT_EQ(Phone(line::Other).State().status->state, sim::port_state::Idle);
    ASSERT_TRUE(Phone(line::Master).Answer());

    // The station is let go, then rung again with the other member; members
    // let in directly hear the master, their ringing announced.
    for (int l : {line::TalkBack, line::Other})
        ASSERT_TRUE(Phone(l).WaitState(sim::port_state::Ringing, 10s)) << Account(l) << Log();
    EXPECT_TRUE(Saw(line::TalkBack, Kind::GoesToRest, 0)) << Account(line::TalkBack);
    EXPECT_TRUE(Saw(line::TalkBack, Kind::LineMode, 4)) << Account(line::TalkBack);
    ASSERT_TRUE(Phone(line::TalkBack).Answer());
    ASSERT_NO_FATAL_FAILURE(ExpectTalking(line::Master, line::TalkBack));

    // The master ends the conference: every member is let go.
    ASSERT_TRUE(Phone(line::Master).OnHook());
    EXPECT_TRUE(Phone(line::TalkBack).WaitTone(sim::tone::Busy, 10s)) << Account(line::TalkBack) << Log();
    ExpectAllSettled();
}

TEST_F(Terminals, IntercomStationAnswersADirectInCallByItself) {
    // The station switches direct-in on with the service's number.
    ASSERT_NO_FATAL_FAILURE(Dial(line::Intercom, "#07"));
    ASSERT_TRUE(Phone(line::Intercom).WaitTone(sim::tone::Dial, 10s)) << Account(line::Intercom) << Log();
    ASSERT_TRUE(Phone(line::Intercom).OnHook());
    ASSERT_TRUE(Phone(line::Intercom).WaitState(sim::port_state::Idle, 10s)) << Account(line::Intercom);

    // A call to it is pre-announced, has no caller display, and the station
    // answers it hands free.
    const unsigned answered = Phone(line::Intercom).State().answered_itself;
    ASSERT_NO_FATAL_FAILURE(Dial(line::Caller, numbers[line::Intercom]));
    ASSERT_NO_FATAL_FAILURE(ExpectTalking(line::Caller, line::Intercom));
    EXPECT_EQ(Phone(line::Intercom).State().answered_itself, answered + 1) << Account(line::Intercom);
    EXPECT_TRUE(Saw(line::Intercom, Kind::LineMode, 6)) << Account(line::Intercom);
    EXPECT_FALSE(Phone(line::Intercom).caller_display()) << Account(line::Intercom);

    // The caller hangs up: the tone before disconnect, and the station rests.
    ASSERT_TRUE(Phone(line::Caller).OnHook());
    EXPECT_TRUE(Phone(line::Intercom).WaitUntil([](const sim::PhoneState& s) { return s.heard_tone == 8; }, 10s))
        << Account(line::Intercom) << Log();
    ExpectAllSettled();

    // Direct-in off again.
    ASSERT_NO_FATAL_FAILURE(Dial(line::Intercom, "#08"));
    ASSERT_TRUE(Phone(line::Intercom).WaitTone(sim::tone::Dial, 10s)) << Account(line::Intercom) << Log();
    ASSERT_TRUE(Phone(line::Intercom).OnHook());
    ExpectAllSettled();
}

// The station listens to a paging call; its push-to-talk key answers the
// pager, and letting it go returns it to listening.
TEST_F(Terminals, IntercomStationAnswersAPagingCallWithPushToTalk) {
    ASSERT_NO_FATAL_FAILURE(Dial(line::Caller, kPaging));
    ASSERT_TRUE(Phone(line::Intercom).WaitUntil([](const sim::PhoneState& s) { return s.paged.has_value(); }, 10s))
        << Account(line::Intercom) << Log();
    ASSERT_TRUE(Phone(line::Intercom).PressPtt());
    // Answered: the station talks with the pager on a channel of its own.
    EXPECT_TRUE(Phone(line::Intercom).WaitUntil(
        [](const sim::PhoneState& s) { return s.status && s.status->tx() && s.channel != sim::kNoChannel; }, 10s))
        << Account(line::Intercom) << Log();
    ASSERT_TRUE(Phone(line::Intercom).ReleasePtt());
    EXPECT_TRUE(Phone(line::Intercom).WaitUntil([](const sim::PhoneState& s) { return s.status && !s.status->tx(); },
                                                10s))
        << Account(line::Intercom) << Log();
    ASSERT_TRUE(Phone(line::Caller).OnHook());
    EXPECT_TRUE(Phone(line::Intercom).WaitUntil([](const sim::PhoneState& s) { return !s.paged; }, 10s))
        << Account(line::Intercom);
    ExpectAllSettled();
}

TEST_F(Terminals, DigitalTelephoneShowsTheCallerAndReleasesItselfAfterTheCall) {
    ASSERT_NO_FATAL_FAILURE(Dial(line::Caller, numbers[line::Digital]));
    ASSERT_TRUE(Phone(line::Digital).WaitCallerDisplay(10s)) << Account(line::Digital) << Log();
    auto display = *Phone(line::Digital).caller_display();
    EXPECT_TRUE(display.ok()) << display.error;
    EXPECT_EQ(display.number, numbers[line::Caller]);
    ASSERT_TRUE(Phone(line::Digital).WaitRinging(10s)) << Account(line::Digital) << Log();
    ASSERT_TRUE(Phone(line::Digital).Answer());
    ASSERT_NO_FATAL_FAILURE(ExpectTalking(line::Caller, line::Digital));

    // The caller hangs up and the user stays off hook: busy tone, three
    // release cycles, then command 28 puts the telephone to rest.
    ASSERT_TRUE(Phone(line::Caller).OnHook());
    EXPECT_TRUE(Phone(line::Digital).WaitTone(sim::tone::Busy, 10s)) << Account(line::Digital) << Log();
    EXPECT_TRUE(Phone(line::Digital).WaitUntil([](const sim::PhoneState& s) { return s.command28 == 1; }, 20s))
        << Account(line::Digital) << Log();
    EXPECT_TRUE(Saw(line::Digital, Kind::LineMode, 3)) << Account(line::Digital);
    ExpectAllSettled();

    // Its keys dial: the called telephone shows the digital telephone's number.
    ASSERT_NO_FATAL_FAILURE(Dial(line::Digital, numbers[line::Other]));
    ASSERT_TRUE(Phone(line::Other).WaitRinging(10s)) << Account(line::Other) << Log();
    EXPECT_EQ(Phone(line::Other).caller(), numbers[line::Digital]);
    ASSERT_TRUE(Phone(line::Other).Answer());
    ASSERT_NO_FATAL_FAILURE(ExpectTalking(line::Digital, line::Other));
    ASSERT_TRUE(Phone(line::Digital).OnHook());
    EXPECT_TRUE(Phone(line::Other).WaitTone(sim::tone::Busy, 10s)) << Account(line::Other) << Log();
    ASSERT_TRUE(Phone(line::Other).OnHook());
    ExpectAllSettled();
}

class StopTheExchange : public ::testing::Environment {
    void TearDown() override { Terminals::StopExchange(); }
};
const auto* const stop_the_exchange = ::testing::AddGlobalTestEnvironment(new StopTheExchange);

}  // namespace
