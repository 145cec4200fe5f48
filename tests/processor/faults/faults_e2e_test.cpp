// Faults a running exchange must survive with nothing lost: QXproces on a
// pseudo-terminal against the simulated rack (two AEXT16 boards, the first
// carries the DX, and a FIO2 of trunks), with calls up while the line takes
// garbage or is cut, while a board is pulled out and put back (an extension
// board, a trunk board), while a half-written hand-over file
// lies in the directory and while the log file cannot be written. One
// exchange is shared by the cases; each one leaves it working: every phone on
// hook and idle, nothing switched on the DX, no conversation counted, a new
// call put through, and the configuration file as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "tests/support/rack_exchange.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"
#include "tools/racksim_boards/trunk_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;
namespace fs = std::filesystem;

namespace {

constexpr auto kStep = 10s;
constexpr int kLines = 16;
constexpr uint8_t kOtherBoard = 1;  // board address of the second AEXT16
constexpr uint8_t kTrunkBoard = 2;  // the FIO2's

// Lines by board and line, each case its own.
struct At {
    int board, line;
};
namespace line {
constexpr At GarbageA{0, 0}, GarbageB{0, 1};
constexpr At CutA{0, 2}, CutB{0, 3}, CutRinger{0, 4}, CutRung{0, 5};
constexpr At PulledA{0, 6}, PulledB{1, 0}, PulledCaller{0, 7}, PulledOther{1, 1};
constexpr At HandOverA{0, 8}, HandOverB{0, 9};
constexpr At LogA{0, 10}, LogB{0, 11};
constexpr At TrunkCaller{0, 12}, TrunkOther{0, 13};
}  // namespace line

class Faults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ex) return;
        ex = std::make_unique<RackExchange>();
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "1", std::to_string(kLines)});
        ex->Qxcfg({"add-board", "AEXT16", "1", "2", std::to_string(kLines)});
        ex->Qxcfg({"add-board", "FIO2", "1", "3"});
        ex->Qxcfg({"set-port", "1", "3", "1", "call_number=08"});  // its own number, not the trunk group's
        ex->Qxcfg({"set-header", "log_level=2", "clo_close_timeout=1"});
        if (::testing::Test::HasFailure()) return;
        auto image = ex->Image();
        ASSERT_TRUE(image);
        ASSERT_NO_FATAL_FAILURE(ex->LoadBoards());
        for (int b = 0; b < 2; ++b)
            for (int l = 0; l < kLines; ++l) {
                auto& p = phones[b][l];
                p = sim::PhoneAt(ex->boards, uint8_t(b), uint8_t(l));
                ASSERT_TRUE(p);
                numbers[b][l] = image->records[PortRecordNumber(b, l)].call_number.str();
                ASSERT_FALSE(numbers[b][l].empty());
                p->SetLabel(numbers[b][l]);
            }
        ASSERT_TRUE(sim::AttachTrunkLinesFromFile(ex->boards, ex->dir / RackExchange::kConfigName));
        trunk = sim::TrunkLineAt(ex->boards, kTrunkBoard, 0);
        ASSERT_TRUE(trunk);
        trunk_number = image->records[PortRecordNumber(kTrunkBoard, 0)].call_number.str();
        ASSERT_FALSE(trunk_number.empty());
        dx = sim::DxOf(ex->boards, 0);
        ASSERT_TRUE(dx);
        ASSERT_NO_FATAL_FAILURE(ex->StartRack());
        sim::ConnectTrunkLines(ex->boards, ex->rack);
        // A short supervision tick: the start-up waits less; call timers keep their seconds.
        ASSERT_NO_FATAL_FAILURE(ex->StartProcessor({{"QX_TEST_TICK_MS", "200"}}, 40s));
        for (auto& board : phones)
            for (auto& p : board) ASSERT_TRUE(p->WaitState(sim::port_state::Idle, 20s)) << ex->Log();
        ASSERT_TRUE(trunk->WaitState(sim::trunk_state::Idle, 20s)) << ex->Log();
        // What no fault may change: the boards, and every record's type and number.
        baseline = ex->Image();
        ASSERT_TRUE(baseline);
        started = true;
    }

public:
    static void StopExchange() {
        if (!ex) return;
        ex->Stop();
        for (auto& board : phones)
            for (auto& p : board) p.reset();
        trunk.reset();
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
        for (auto& board : phones)
            for (auto& p : board)
                if (p->hook_off()) p->OnHook();
    }

    static sim::ExtensionSim& Phone(At a) { return *phones[a.board][a.line]; }
    static const std::string& Number(At a) { return numbers[a.board][a.line]; }
    std::string Log() const { return ex->Log().substr(std::min(log_from, ex->Log().size())); }
    static std::string Account(At a) {
        std::string text = "-- phone " + Phone(a).name() + " (" + Number(a) + "):\n";
        auto events = Phone(a).History();
        for (std::size_t i = events.size() > 20 ? events.size() - 20 : 0; i < events.size(); ++i)
            text += "   " + events[i].text + "\n";
        return text;
    }
    static bool Idle(const sim::PhoneState& s) {
        return !s.ringing && s.channel == sim::kNoChannel && s.status && s.status->state == sim::port_state::Idle;
    }

    // A rings B and B answers: both have their timeslots connected on the DX.
    void Connect(At a, At b) {
        ASSERT_TRUE(Phone(a).OffHook());
        ASSERT_TRUE(Phone(a).WaitTone(sim::tone::Dial, kStep)) << Account(a) << Log();
        ASSERT_TRUE(Phone(a).DialDtmf(Number(b)));
        ASSERT_TRUE(Phone(b).WaitRinging(kStep)) << Account(b) << Log();
        ASSERT_TRUE(Phone(b).Answer());
        ASSERT_TRUE(Phone(a).WaitPcm(kStep)) << Account(a) << Log();
        ASSERT_TRUE(Phone(b).WaitPcm(kStep)) << Account(b) << Log();
        const uint8_t ta = *Phone(a).pcm_channel(), tb = *Phone(b).pcm_channel();
        ASSERT_TRUE(dx->WaitUntil([&](const sim::DxSim& d) { return d.Connected(ta, tb); }, kStep)) << Log();
    }
    // A calls out on the trunk and the far end answers: they talk on the DX.
    void CallOut(At a) {
        ASSERT_TRUE(Phone(a).OffHook());
        ASSERT_TRUE(Phone(a).WaitTone(sim::tone::Dial, kStep)) << Account(a) << Log();
        ASSERT_TRUE(Phone(a).DialDtmf(trunk_number));
        ASSERT_TRUE(trunk->WaitUntil([](auto& s) { return s.status && s.status->state >= sim::trunk_state::DialOutgoing; },
                                     kStep))
            << Account(a) << Log();
        trunk->PlayTone(sim::line_cpd::RingingTone);
        trunk->Answer();
        ASSERT_TRUE(trunk->WaitState(sim::trunk_state::ConversationOutgoing, kStep))
            << sim::TrunkStateName(trunk->State().status->state) << Log();
        ASSERT_TRUE(dx->WaitUntil(
            [&](const sim::DxSim& d) {
                auto s = trunk->State().status;
                auto p = Phone(a).pcm_channel();
                return s && p && s->channel() != 63 && d.Connected(*p, s->channel());
            },
            kStep))
            << Log();
    }
    static bool TrunkIdle(const sim::TrunkLineState& s) {
        return s.status && s.status->state == sim::trunk_state::Idle && !s.status->hook_off() && !s.status->rx() &&
               !s.status->tx();
    }
    // A hangs up, B hears busy tone and hangs up; both end idle.
    void Release(At a, At b) {
        ASSERT_TRUE(Phone(a).OnHook());
        ASSERT_TRUE(Phone(b).WaitTone(sim::tone::Busy, kStep)) << Account(b) << Log();
        ASSERT_TRUE(Phone(b).OnHook());
        for (At p : {a, b}) ASSERT_TRUE(Phone(p).WaitUntil(Idle, kStep)) << Account(p) << Log();
    }
    // The exchange works after the fault: a whole new call, then nothing left
    // over, nothing wrong in the log but `expected`, the file as it was.
    void ExpectWorking(At a, At b, std::vector<std::string_view> expected = {}) {
        ASSERT_NO_FATAL_FAILURE(Connect(a, b));
        ASSERT_NO_FATAL_FAILURE(Release(a, b));
        for (int bd = 0; bd < 2; ++bd)
            for (int l = 0; l < kLines; ++l)
                EXPECT_TRUE(Phone({bd, l}).WaitUntil([](auto& s) { return !s.hook_off && Idle(s); }, kStep))
                    << Account({bd, l}) << Log();
        EXPECT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, kStep)) << Log();
        EXPECT_EQ(dx->bad_commands(), 0);
        EXPECT_TRUE(Eventually([&] { return ex->Label("ConversationsLabel") == "0"; }, 15s)) << ex->Status();
        std::vector<std::string_view> bad;
        for (std::string_view text : {"Unexpected event", "DX: #", "CLO: #", "Unknown HDLC"})
            if (std::find(expected.begin(), expected.end(), text) == expected.end()) bad.push_back(text);
        ex->ExpectCleanLog(bad, log_from);
        EXPECT_TRUE(ex->processor->Running());
        ExpectConfigurationIntact();
    }
    static void ExpectConfigurationIntact() {
        const std::string path = ex->dir / RackExchange::kConfigName;
        ASSERT_EQ(fs::file_size(path), sizeof(SYSTEM_CONFIG));
        auto now = ex->Image();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->header.version.str(), baseline->header.version.str());
        EXPECT_EQ(std::memcmp(now->boards, baseline->boards, sizeof now->boards), 0);
        int changed = 0;
        for (int r = 0; r < kAllRecords; ++r)
            changed += now->records[r].qxt_type != baseline->records[r].qxt_type ||
                       now->records[r].call_number.str() != baseline->records[r].call_number.str();
        EXPECT_EQ(changed, 0);
    }

    static inline std::unique_ptr<RackExchange> ex;
    static inline std::shared_ptr<sim::ExtensionSim> phones[2][kLines];
    static inline std::string numbers[2][kLines];
    static inline std::shared_ptr<sim::TrunkLineSim> trunk;  // the FIO2's first line
    static inline std::string trunk_number;
    static inline std::shared_ptr<sim::DxSim> dx;
    static inline std::unique_ptr<SYSTEM_CONFIG> baseline;
    static inline bool started = false;
    std::size_t log_from = 0;
};

TEST_F(Faults, AGarbageBurstOnTheLineLosesNothingOfTheCallInProgress) {
    using namespace line;
    ASSERT_NO_FATAL_FAILURE(Connect(GarbageA, GarbageB));
    // Noise with false starts in it: flags with a length over 128, a frame
    // whose checksum is wrong, and a frame cut short by more noise.
    std::vector<uint8_t> burst;
    std::mt19937 random(5000);
    for (int i = 0; i < 600; ++i) burst.push_back(uint8_t(random()));
    burst.insert(burst.end(), {0xAA, 0xAA, 0x81, 0x00, 0xAA, 0xAA, 0x08, 0x55, 1, 2, 3, 4, 8, 0x13, 0, 0});
    burst.insert(burst.end(), {0xAA, 0xAA, 0x40, 0x10, 7, 7, 7});
    for (int i = 0; i < 200; ++i) burst.push_back(uint8_t(random()));
    ex->rack.SendRaw(burst);
    // The call goes on and ends as usual.
    ASSERT_NO_FATAL_FAILURE(Release(GarbageA, GarbageB));
    ExpectWorking(GarbageA, GarbageB);
}

TEST_F(Faults, ALineCutInTheMiddleOfCallsEndsThemCleanlyWhenItIsBack) {
    using namespace line;
    ASSERT_NO_FATAL_FAILURE(Connect(CutA, CutB));
    ASSERT_TRUE(Phone(CutRinger).OffHook());
    ASSERT_TRUE(Phone(CutRinger).WaitTone(sim::tone::Dial, kStep)) << Account(CutRinger);
    ASSERT_TRUE(Phone(CutRinger).DialDtmf(Number(CutRung)));
    ASSERT_TRUE(Phone(CutRung).WaitRinging(kStep)) << Account(CutRung) << Log();

    ex->rack.CutLine();
    // Nobody hears the other side hang up while the line is down.
    ASSERT_TRUE(Phone(CutA).OnHook());
    ASSERT_TRUE(Phone(CutRinger).OnHook());
    const std::size_t lost = ex->rack.bytes_lost();
    ASSERT_TRUE(Eventually([&] { return ex->rack.bytes_lost() > lost; }, 5s)) << "the processor goes on sending";
    // Marked before the line is back: the busy tone may come before this thread looks again.
    const unsigned b_mark = Phone(CutB).State().statuses;
    ex->rack.RestoreLine();

    // The lines tell their hook state again: both calls end.
    ASSERT_TRUE(Phone(CutB).WaitUntil(
        [&](const sim::PhoneState& s) { return s.statuses > b_mark && s.heard_tone == sim::tone::Busy; }, kStep))
        << Account(CutB) << Log();
    ASSERT_TRUE(Phone(CutRung).WaitUntil([](auto& s) { return !s.ringing; }, kStep)) << Account(CutRung) << Log();
    ASSERT_TRUE(Phone(CutB).OnHook());
    for (At p : {CutA, CutB, CutRinger, CutRung})
        ASSERT_TRUE(Phone(p).WaitUntil(Idle, kStep)) << Account(p) << Log();
    ExpectWorking(CutA, CutB);
}

TEST_F(Faults, ABoardPulledInACallEndsItAndIsBackInServiceWhenPutBack) {
    using namespace line;
    ASSERT_NO_FATAL_FAILURE(Connect(PulledA, PulledB));
    auto board = ex->boards.At(kOtherBoard);
    ASSERT_TRUE(board);
    board->PullOut(ex->rack);
    // The call cannot go on: the caller hears busy tone, the timeslots are freed.
    ASSERT_TRUE(Phone(PulledA).WaitTone(sim::tone::Busy, kStep)) << Account(PulledA) << Log();
    ASSERT_TRUE(Phone(PulledA).OnHook());
    ASSERT_TRUE(Phone(PulledA).WaitUntil(Idle, kStep)) << Account(PulledA) << Log();
    ASSERT_TRUE(Phone(PulledB).OnHook());  // on a board out of the rack: nobody hears it
    EXPECT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, kStep)) << Log();
    EXPECT_TRUE(Eventually([&] { return ex->Label("ConversationsLabel") == "0"; }, 15s)) << ex->Status();
    // A line of the missing board is busy.
    ASSERT_TRUE(Phone(PulledCaller).OffHook());
    ASSERT_TRUE(Phone(PulledCaller).WaitTone(sim::tone::Dial, kStep)) << Account(PulledCaller);
    ASSERT_TRUE(Phone(PulledCaller).DialDtmf(Number(PulledOther)));
    ASSERT_TRUE(Phone(PulledCaller).WaitTone(sim::tone::Busy, kStep))
        << Account(PulledCaller) << Log();
    ASSERT_TRUE(Phone(PulledCaller).OnHook());
    ASSERT_TRUE(Phone(PulledCaller).WaitUntil(Idle, kStep)) << Account(PulledCaller) << Log();

    const At back[] = {PulledB, PulledOther};
    unsigned marks[2];
    for (int i = 0; i < 2; ++i) marks[i] = Phone(back[i]).State().statuses;
    board->PutBack(ex->rack);
    // Registered and initialised again, its lines idle.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(Phone(back[i]).WaitUntil(
            [&](auto& s) { return s.statuses > marks[i] && s.status->state == sim::port_state::Idle; }, kStep))
            << Account(back[i]) << Log();
    ExpectWorking(PulledA, PulledB);
}

TEST_F(Faults, ATrunkBoardPulledInACallEndsItAndTheTrunkServesAgainWhenPutBack) {
    using namespace line;
    ASSERT_NO_FATAL_FAILURE(CallOut(TrunkCaller));
    auto board = ex->boards.At(kTrunkBoard);
    ASSERT_TRUE(board);
    board->PullOut(ex->rack);
    // The call cannot go on: the caller hears busy tone, the timeslots are freed.
    ASSERT_TRUE(Phone(TrunkCaller).WaitTone(sim::tone::Busy, kStep))
        << Account(TrunkCaller) << Log();
    ASSERT_TRUE(Phone(TrunkCaller).OnHook());
    ASSERT_TRUE(Phone(TrunkCaller).WaitUntil(Idle, kStep)) << Account(TrunkCaller) << Log();
    EXPECT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, kStep)) << Log();
    EXPECT_TRUE(Eventually([&] { return ex->Label("ConversationsLabel") == "0"; }, 15s)) << ex->Status();

    const unsigned mark = trunk->State().statuses;
    board->PutBack(ex->rack);
    ASSERT_TRUE(trunk->WaitUntil([&](auto& s) { return s.statuses > mark && TrunkIdle(s); }, kStep)) << Log();
    // The trunk takes a new call, which ends as usual.
    ASSERT_NO_FATAL_FAILURE(CallOut(TrunkCaller));
    ASSERT_TRUE(Phone(TrunkCaller).OnHook());
    ASSERT_TRUE(trunk->WaitUntil(TrunkIdle, kStep)) << Log();
    ExpectWorking(TrunkCaller, TrunkOther);
}

TEST_F(Faults, AHalfWrittenNewConfigurationIsLeftAloneAndSaidWhy) {
    using namespace line;
    const std::string path = ex->dir / "configuration_file_new";
    {
        std::string whole = ReadText(ex->dir / RackExchange::kConfigName);
        ASSERT_EQ(whole.size(), sizeof(SYSTEM_CONFIG));
        std::ofstream(path, std::ios::binary).write(whole.data(), std::streamsize(whole.size() / 2));
    }
    ASSERT_TRUE(Eventually([&] { return Log().find("configuration_file_new not taken over") != std::string::npos; },
                           15s))
        << Log();
    EXPECT_TRUE(ex->processor->Running());
    EXPECT_EQ(fs::file_size(path), sizeof(SYSTEM_CONFIG) / 2) << "the file is left as it is";
    ExpectWorking(HandOverA, HandOverB);
    fs::remove(path);
}

TEST_F(Faults, ALogFileTheDiskRefusesIsSaidAndTheExchangeGoesOn) {
    using namespace line;
    const std::string path = ex->dir / RackExchange::kLogName;
    fs::rename(path, ex->dir / "log-before");
    fs::create_directory(path);  // every write of the log file fails now
    // Something to log: a frame with a wrong checksum.
    ex->rack.Send(racksim::Message::Of({0, 0, 70, 1, 8, 0x30, 1, 2}), racksim::FrameFault::BadChecksum);
    ASSERT_TRUE(Eventually([&] { return ex->processor->Stderr().find("cannot be written") != std::string::npos; }))
        << ex->processor->Stderr();
    ASSERT_NO_FATAL_FAILURE(Connect(LogA, LogB));
    ASSERT_NO_FATAL_FAILURE(Release(LogA, LogB));
    EXPECT_TRUE(ex->processor->Running());

    fs::remove(path);
    log_from = 0;
    ex->rack.Send(racksim::Message::Of({0, 0, 70, 1, 8, 0x30, 1, 2}), racksim::FrameFault::BadChecksum);
    ASSERT_TRUE(Eventually([&] { return Log().find("Log file written again") != std::string::npos; })) << Log();
    EXPECT_NE(ex->processor->Stderr().find("written again"), std::string::npos);
    ExpectWorking(LogA, LogB);
}

class StopTheExchange : public ::testing::Environment {
    void TearDown() override { Faults::StopExchange(); }
};
const auto* const stop_the_exchange = ::testing::AddGlobalTestEnvironment(new StopTheExchange);

}  // namespace
