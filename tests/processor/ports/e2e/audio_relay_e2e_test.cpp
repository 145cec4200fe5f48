// The audio in/out port and the relay end to end on one running exchange:
// QXproces on a pseudo-terminal against the simulated rack (an AEXT16 in the
// first slot, which carries the DX, and an FIO4 in the second), with a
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
#include "tools/racksim_boards/io_port_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;

namespace {

constexpr int kPhones = 4;
constexpr uint8_t kFio = 1;  // board address of the FIO4
// Individuals on the FIO4 (from 1) and their numbers.
constexpr int kAnnouncer = 5, kSpeaker = 6, kRelay = 7;
const std::string kAnnouncerNumber = "01", kSpeakerNumber = "02", kRelayNumber = "#061";
// A paging call to service group 9, which only the speaker and the relay are in.
const std::string kPagingNumber = "87";

// One exchange is shared by every case: it is built once in SetUpTestSuite, kept in static members
// and stopped by the global environment after the run, so each case has to leave every phone, I/O
// port and DX connection at rest for the next.
class AudioRelay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The guard keeps the exchange from being built twice if SetUpTestSuite runs again.
        if (ex) return;
        ex = std::make_unique<RackExchange>();
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "1", "16"});
        ex->Qxcfg({"add-board", "FIO4", "1", "2", "4"});
        ex->Qxcfg({"set-header", "log_level=2", "clo_close_timeout=1"});
        // fio(ind) gives the qxcfg position of individual ind on the FIO4, and verb puts the verb
        // in front and the settings after it; for example, verb("set-port", fio(6), {"a=1"}) gives
        // {"set-port", "1", "2", "6", "a=1"}.
        auto fio = [](int ind) { return std::vector<std::string>{"1", "2", std::to_string(ind)}; };
        auto verb = [](std::string v, std::vector<std::string> args, std::initializer_list<std::string> more) {
            args.insert(args.begin(), v);
            args.insert(args.end(), more);
            return args;
        };
        // Every individual other than the announcer, the speaker and the relay is set to type
        // none.
        for (int ind = 1; ind <= 16; ++ind)
            if (ind != kAnnouncer && ind != kSpeaker && ind != kRelay) ex->Qxcfg(verb("set-port-type", fio(ind), {"none"}));
        auto image = ex->Image();
        ASSERT_TRUE(image);
        // The phones' numbers are read back from the image written so far, because the announcer's
        // route below needs the first phone's number.
        for (int l = 0; l < kPhones; ++l) numbers[l] = image->records[PortRecordNumber(0, l)].call_number.str();
        // The announcer: E calls the first phone.
        ex->Qxcfg(verb("set-port", fio(kAnnouncer), {"in_route[1]=" + numbers[0]}));
        // The speaker: called, answers with E, several may listen.
        ex->Qxcfg(verb("set-port", fio(kSpeaker),
                       {"call_number=" + kSpeakerNumber, "out_ear_acknowledge=1", "multiple_listeners=1",
                        "out_disconnect_no_ear=1", "out_m_close_connected=1", "b_groups=1,9"}));
        // The relay: set by the caller's keys, and on while a paging call lasts.
        ex->Qxcfg(verb("set-port", fio(kRelay),
                       {"on_ringing=1", "on_keys=1", "keep_when_disconnected=0", "on_pa=1", "b_groups=1,9"}));
        ex->Qxcfg({"add-service", "paging", "call_number=" + kPagingNumber, "a_groups=9", "timeout_minutes=1"});
        // A failed qxcfg step records a non-fatal failure; returning here leaves started false, so
        // every case skips.
        if (::testing::Test::HasFailure()) return;

        // The boards are loaded only after the configuration is complete, and the I/O ports are
        // attached from the configuration file that qxcfg wrote.
        ASSERT_NO_FATAL_FAILURE(ex->LoadBoards());
        ASSERT_TRUE(sim::AttachIoPortsFromFile(ex->boards, ex->dir / RackExchange::kConfigName));
        for (int l = 0; l < kPhones; ++l) {
            phones[l] = sim::PhoneAt(ex->boards, 0, uint8_t(l));
            ASSERT_TRUE(phones[l]);
            phones[l]->SetLabel(numbers[l]);
        }
        // Individuals are counted from 1 on the FIO4 but indexed from 0 here, so individual 5 is
        // index 4.
        announcer = sim::IoPortAt(ex->boards, kFio, kAnnouncer - 1);
        speaker = sim::IoPortAt(ex->boards, kFio, kSpeaker - 1);
        relay = sim::IoPortAt(ex->boards, kFio, kRelay - 1);
        ASSERT_TRUE(announcer && speaker && relay);
        ASSERT_EQ(relay->kind(), sim::IoPortSim::Kind::Relay);
        dx = sim::DxOf(ex->boards, 0);
        ASSERT_TRUE(dx);
        ASSERT_NO_FATAL_FAILURE(ex->StartRack());
        sim::ConnectIoPorts(ex->boards, ex->rack);
        // A short supervision tick: the start-up waits less; call timers keep their seconds.
        ASSERT_NO_FATAL_FAILURE(ex->StartProcessor({{"QX_TEST_TICK_MS", "200"}}, 40s));
        // Start-up counts as done only when every phone and all three I/O ports report Idle; only
        // then is started set, and SetUp checks it.
        for (auto& p : phones) ASSERT_TRUE(p->WaitState(sim::port_state::Idle, 20s)) << ex->Log();
        for (auto* io : {&announcer, &speaker, &relay})
            ASSERT_TRUE((*io)->WaitState(sim::trunk_state::Idle, 20s)) << ex->Log();
        started = true;
    }

public:
    // Public so that the global environment can call it; the exchange is stopped first, then the
    // shared simulators and the exchange itself are released.
    static void StopExchange() {
        if (ex) ex->Stop();
        for (auto& p : phones) p.reset();
        announcer.reset();
        speaker.reset();
        relay.reset();
        dx.reset();
        ex.reset();
    }

protected:
    void SetUp() override {
        if (!started) GTEST_SKIP() << "the exchange did not start";
        // The log length at the start of the case limits Log() and ExpectCleanLog to what this
        // case wrote.
        log_from = ex->Log().size();
    }
    // After a failed case, any phone left off hook is hung up and any E left raised on the
    // announcer or the speaker is dropped, so the next case starts at rest.
    void TearDown() override {
        if (!started) return;
        for (auto& p : phones)
            if (p->hook_off()) p->OnHook();
        for (auto* io : {&announcer, &speaker})
            if ((*io)->State().ear) (*io)->SetEar(false);
    }

    static sim::ExtensionSim& Phone(int l) { return *phones[l]; }
    // min guards against a log shorter than the recorded start.
    std::string Log() const { return ex->Log().substr(std::min(log_from, ex->Log().size())); }
    static std::string Account(int l) {
        std::string text = "-- phone " + Phone(l).name() + " (" + numbers[l] + "):\n";
        auto events = Phone(l).History();
        // Only the last 20 events are shown; with 26 events, i starts at 6.
        for (std::size_t i = events.size() > 20 ? events.size() - 20 : 0; i < events.size(); ++i)
            text += "   " + events[i].text + "\n";
        return text;
    }

    // Waits until every phone, every I/O port, the DX and the conversations label are back at
    // rest, then checks the case's log for error markers and that the processor still runs.
    void ExpectAllSettled() {
        for (int l = 0; l < kPhones; ++l)
            EXPECT_TRUE(Phone(l).WaitUntil(
                [](const sim::PhoneState& s) {
                    return !s.hook_off && !s.ringing && s.channel == sim::kNoChannel && s.status &&
                           s.status->state == sim::port_state::Idle;
                },
                15s))
                << Account(l) << Log();
        for (auto* io : {&announcer, &speaker, &relay})
            EXPECT_TRUE((*io)->WaitUntil(
                [](const sim::IoPortState& s) {
                    // An I/O port is at rest when it is Idle, not listening and not closed.
                    return s.status && s.status->state == sim::trunk_state::Idle && !s.listening() && !s.closed();
                },
                15s))
                << (*io)->name() << Log();
        EXPECT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
        EXPECT_EQ(dx->bad_commands(), 0);
        EXPECT_TRUE(Eventually([&] { return ex->Label("ConversationsLabel") == "0"; }, 15s)) << ex->Status();
        ex->ExpectCleanLog({"Unexpected event", "Unknown HDLC", "DX: #", "CLO: #", "QXT: #"}, log_from);
        EXPECT_TRUE(ex->processor->Running());
    }
    // The helper goes off hook and waits for dial tone before sending the digits; because its
    // ASSERTs only leave the helper, callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Dial(int l, const std::string& number) {
        ASSERT_TRUE(Phone(l).OffHook());
        ASSERT_TRUE(Phone(l).WaitTone(sim::tone::Dial, 10s)) << Account(l) << Log();
        ASSERT_TRUE(Phone(l).DialDtmf(number));
    }

    static inline std::unique_ptr<RackExchange> ex;
    static inline std::shared_ptr<sim::ExtensionSim> phones[kPhones];
    static inline std::shared_ptr<sim::IoPortSim> announcer, speaker, relay;
    static inline std::shared_ptr<sim::DxSim> dx;
    static inline std::string numbers[kPhones];
    static inline bool started = false;
    std::size_t log_from = 0;
};

// The announcer's route is the first phone's number, so raising E rings phone 0; once it is
// answered, the announcer listens and closes and the DX joins the two; dropping E gives the phone
// busy tone.
TEST_F(AudioRelay, EarCallsTheRoutingNumberAndEndsWhenItDrops) {
    ASSERT_TRUE(announcer->SetEar(true));
    ASSERT_TRUE(Phone(0).WaitRinging(10s)) << Account(0) << Log();
    ASSERT_TRUE(Phone(0).Answer());
    ASSERT_TRUE(Phone(0).WaitPcm(10s)) << Account(0) << Log();
    ASSERT_TRUE(announcer->WaitUntil([](const sim::IoPortState& s) { return s.listening() && s.closed(); }, 10s))
        << Log();
    EXPECT_TRUE(Eventually([&] { return dx->Connected(*Phone(0).pcm_channel(), announcer->State().channel()); }, 10s));
    ASSERT_TRUE(announcer->SetEar(false));
    EXPECT_TRUE(Phone(0).WaitTone(sim::tone::Busy, 10s)) << Account(0) << Log();
    ASSERT_TRUE(Phone(0).OnHook());
    ExpectAllSettled();
}

TEST_F(AudioRelay, CallToThePortWaitsForEarAndOthersListen) {
    ASSERT_NO_FATAL_FAILURE(Dial(0, kSpeakerNumber));
    // The speaker waits for E with the caller's number and stays open until E is raised.
    ASSERT_TRUE(speaker->WaitState(sim::trunk_state::WaitForBanswerOutgoing, 10s)) << Log();
    EXPECT_EQ(speaker->State().number, numbers[0]);
    EXPECT_FALSE(speaker->State().closed());
    ASSERT_TRUE(speaker->SetEar(true));
    ASSERT_TRUE(speaker->WaitUntil([](const sim::IoPortState& s) { return s.closed(); }, 10s)) << Log();
    ASSERT_TRUE(Phone(0).WaitPcm(10s)) << Account(0) << Log();

    // Two more callers listen to the same call.
    for (int l : {1, 2}) {
        ASSERT_NO_FATAL_FAILURE(Dial(l, kSpeakerNumber));
        ASSERT_TRUE(Phone(l).WaitPcm(10s)) << Account(l) << Log();
        // With several listeners allowed, each later caller gets the first caller's PCM channel.
        EXPECT_EQ(Phone(l).pcm_channel(), Phone(0).pcm_channel()) << Account(l);
    }
    // The listeners leave, then the equipment drops E: the call ends.
    for (int l : {1, 2}) ASSERT_TRUE(Phone(l).OnHook());
    for (int l : {1, 2})
        EXPECT_TRUE(Phone(l).WaitState(sim::port_state::Idle, 10s)) << Account(l) << Log();
    // E is dropped only after both listeners are idle; the first caller then hears busy tone.
    ASSERT_TRUE(speaker->SetEar(false));
    EXPECT_TRUE(Phone(0).WaitTone(sim::tone::Busy, 10s)) << Account(0) << Log();
    ASSERT_TRUE(Phone(0).OnHook());
    ExpectAllSettled();
}

// The listeners hear the caller's timeslot: when the equipment ends the
// call, they lose it with the caller instead of hearing its next user.
TEST_F(AudioRelay, DropEBothListenersLoseTheirChannel) {
    ASSERT_NO_FATAL_FAILURE(Dial(0, kSpeakerNumber));
    ASSERT_TRUE(speaker->WaitState(sim::trunk_state::WaitForBanswerOutgoing, 10s)) << Log();
    ASSERT_TRUE(speaker->SetEar(true));
    ASSERT_TRUE(Phone(0).WaitPcm(10s)) << Account(0) << Log();
    for (int l : {1, 2}) {
        ASSERT_NO_FATAL_FAILURE(Dial(l, kSpeakerNumber));
        ASSERT_TRUE(Phone(l).WaitPcm(10s)) << Account(l) << Log();
        EXPECT_EQ(Phone(l).pcm_channel(), Phone(0).pcm_channel()) << Account(l);
    }
    ASSERT_TRUE(speaker->SetEar(false));
    for (int l : {0, 1, 2}) {
        EXPECT_TRUE(Phone(l).WaitUntil(
            [](const sim::PhoneState& s) {
                // Each of the three phones must end with neither rx nor tx and with busy tone, so
                // the listeners lose the channel together with the caller.
                return s.status && !s.status->rx() && !s.status->tx() && s.heard_tone == sim::tone::Busy;
            },
            10s))
            << Account(l) << Log();
    }
    for (int l : {0, 1, 2}) ASSERT_TRUE(Phone(l).OnHook());
    ExpectAllSettled();
}

// The relay closes once it is called; in the caller's keys, # opens it, * closes it, and 5 is
// expected to open it again.
TEST_F(AudioRelay, RelayFollowsTheRingingAndTheCallersKeys) {
    ASSERT_NO_FATAL_FAILURE(Dial(3, kRelayNumber));
    ASSERT_TRUE(relay->WaitUntil([](const sim::IoPortState& s) { return s.closed(); }, 10s)) << Log();
    ASSERT_TRUE(relay->WaitState(sim::trunk_state::ConversationOutgoing, 10s)) << Log();
    ASSERT_TRUE(Phone(3).DialDtmf("#"));
    EXPECT_TRUE(relay->WaitUntil([](const sim::IoPortState& s) { return !s.closed(); }, 10s)) << Log();
    ASSERT_TRUE(Phone(3).DialDtmf("*"));
    EXPECT_TRUE(relay->WaitUntil([](const sim::IoPortState& s) { return s.closed(); }, 10s)) << Log();
    ASSERT_TRUE(Phone(3).DialDtmf("5"));
    EXPECT_TRUE(relay->WaitUntil([](const sim::IoPortState& s) { return !s.closed(); }, 10s)) << Log();
    ASSERT_TRUE(Phone(3).OnHook());
    ExpectAllSettled();
}

// The speaker hears the pager while the relay (switching on an amplifier,
// say) is on for the paging call only.
TEST_F(AudioRelay, PagingIsHeardOnTheAudioOutputWithItsRelayOnAroundIt) {
    // The paging number reaches group 9, which holds the speaker and the relay: the relay closes,
    // the speaker listens, the DX joins the pager to the speaker's channel, and hanging up opens
    // the relay again.
    ASSERT_NO_FATAL_FAILURE(Dial(0, kPagingNumber));
    ASSERT_TRUE(relay->WaitUntil([](const sim::IoPortState& s) { return s.closed(); }, 10s)) << Log();
    ASSERT_TRUE(speaker->WaitUntil([](const sim::IoPortState& s) { return s.listening() && s.closed(); }, 10s))
        << Log();
    ASSERT_TRUE(Phone(0).WaitPcm(10s)) << Account(0) << Log();
    EXPECT_TRUE(Eventually([&] { return dx->Connected(*Phone(0).pcm_channel(), speaker->State().channel()); }, 10s))
        << Account(0) << Log();
    EXPECT_EQ(relay->State().status->state, sim::trunk_state::Paging);

    ASSERT_TRUE(Phone(0).OnHook());
    EXPECT_TRUE(relay->WaitUntil([](const sim::IoPortState& s) { return !s.closed(); }, 10s)) << Log();
    ExpectAllSettled();
}

// After all tests have run, this environment's teardown stops the shared exchange once.
class StopTheExchange : public ::testing::Environment {
    void TearDown() override { AudioRelay::StopExchange(); }
};
// Registered during static initialisation; gtest takes ownership of the environment.
const auto* const stop_the_exchange = ::testing::AddGlobalTestEnvironment(new StopTheExchange);

}  // namespace
