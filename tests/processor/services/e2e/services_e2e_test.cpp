// Service numbers end to end on one running exchange: QXproces on a
// pseudo-terminal against the simulated rack (an AEXT16 that carries the
// DX), with service records made by qxcfg. A service answers its seizure at
// once and the call performs the service; every case leaves the exchange
// idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/layout.h"
#include "tests/support/rack_exchange.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;

namespace {

namespace line {
constexpr int First = 3, Second = 4, Setter = 5, Caller = 6;
constexpr int kUsed = 7;
}  // namespace line

// Service numbers of the configuration.
constexpr const char* kCheckMode = "89";  // day/night: check, acknowledged
constexpr const char* kDayMode = "87";
constexpr const char* kNightMode = "88";
constexpr const char* kUserAccount = "77";  // a record the processor gives no object
constexpr const char* kDirectIn = "86";

class Services : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ex) return;
        ex = std::make_unique<RackExchange>();
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "1", "16"});
        ex->Qxcfg({"set-header", "log_level=2", "clo_close_timeout=1"});
        ex->Qxcfg({"add-service", "day-night", std::string("call_number=") + kCheckMode, "mode=2",
                   "callback_acknowledge=1"});
        ex->Qxcfg({"add-service", "day-night", std::string("call_number=") + kDayMode, "mode=0"});
        ex->Qxcfg({"add-service", "day-night", std::string("call_number=") + kNightMode, "mode=1"});
        ex->Qxcfg({"add-service", "direct-in", std::string("call_number=") + kDirectIn, "request=1"});
        ex->Qxcfg({"add-service", "new-dial-tone", std::string("call_number=") + kUserAccount});
        auto image = ex->Image();
        ASSERT_TRUE(image);
        for (int l = 0; l < line::kUsed; ++l) numbers[l] = image->records[PortRecordNumber(0, l)].call_number.str();
        // qxcfg does not make user-account records; the record is turned into
        // one in the file itself.
        int account = -1;
        for (int n = kPortRecords; n < kPortRecords + kVirtualRecords; ++n)
            if (image->records[n].call_number.str() == kUserAccount) account = n;
        ASSERT_GE(account, 0);
        {
            std::fstream f(ex->dir / RackExchange::kConfigName, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(kPortRecordsOffset + std::size_t(account) * sizeof(QXT_RECORD)));
            const char type_and_dst[2] = {char(qxt_type::UserAccount), char(dst::UserAccess)};
            f.write(type_and_dst, 2);
            ASSERT_TRUE(f.good());
        }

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
    uint8_t DayMode() const {
        auto image = ex->Image();
        return image ? image->header.day_mode : 255;
    }
    void Lift(int l) {
        ASSERT_TRUE(Phone(l).OffHook());
        ASSERT_TRUE(Phone(l).WaitTone(sim::tone::Dial, 10s)) << Account(l) << Log();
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
};

TEST_F(Services, TwoCallersOfOneServiceAtTheSameMomentAreBothServed) {
    ASSERT_NO_FATAL_FAILURE(Lift(line::First));
    ASSERT_NO_FATAL_FAILURE(Lift(line::Second));
    // Both last digits reach the exchange within a few milliseconds.
    ASSERT_TRUE(Phone(line::First).DialDtmf("8"));
    ASSERT_TRUE(Phone(line::Second).DialDtmf("8"));
    ASSERT_TRUE(Phone(line::First).DialDtmf("9"));
    ASSERT_TRUE(Phone(line::Second).DialDtmf("9"));
    const uint8_t expected = DayMode() ? sim::tone::DoubleBeep : sim::tone::LongBeep;
    for (int l : {line::First, line::Second})
        EXPECT_TRUE(Phone(l).WaitTone(expected, 10s)) << Account(l) << Log();
    for (int l : {line::First, line::Second}) ASSERT_TRUE(Phone(l).OnHook());
    ExpectAllSettled();
}

TEST_F(Services, DayAndNightModeAreSetAndAcknowledged) {
    struct Case {
        const char* number;
        uint8_t day_mode, tone;
    };
    for (Case c : {Case{kNightMode, 0, sim::tone::LongBeep}, Case{kDayMode, 1, sim::tone::DoubleBeep}}) {
        SCOPED_TRACE(c.number);
        ASSERT_NO_FATAL_FAILURE(Lift(line::Setter));
        ASSERT_TRUE(Phone(line::Setter).DialDtmf(c.number));
        EXPECT_TRUE(Phone(line::Setter).WaitTone(c.tone, 10s)) << Account(line::Setter) << Log();
        EXPECT_TRUE(Eventually([&] { return DayMode() == c.day_mode; }, 10s)) << int(DayMode());
        ASSERT_TRUE(Phone(line::Setter).OnHook());
        ExpectAllSettled();
    }
}

// Refused services: the caller hears busy tone, nothing is switched.
TEST_F(Services, UserAccountNumberIsNotFoundAndDirectInIsRefusedToAnExtension) {
    for (const char* number : {kUserAccount, kDirectIn}) {
        SCOPED_TRACE(number);
        ASSERT_NO_FATAL_FAILURE(Lift(line::Caller));
        ASSERT_TRUE(Phone(line::Caller).DialDtmf(number));
        EXPECT_TRUE(Phone(line::Caller).WaitTone(sim::tone::Busy, 10s)) << Account(line::Caller) << Log();
        EXPECT_EQ(Phone(line::Caller).pcm_channel(), std::nullopt);
        ASSERT_TRUE(Phone(line::Caller).OnHook());
        ExpectAllSettled();
    }
}

class StopTheExchange : public ::testing::Environment {
    void TearDown() override { Services::StopExchange(); }
};
const auto* const stop_the_exchange = ::testing::AddGlobalTestEnvironment(new StopTheExchange);

}  // namespace
