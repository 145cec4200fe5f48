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
#include "tests/support/phone_exchange.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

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

class Services : public PhoneExchangeTest {
protected:
    static void SetUpTestSuite() {
        StartExchange({.board_lines = 16, .phones = line::kUsed, .configure = [](RackExchange& e, const auto&) {
            AddService(e, "day-night", kCheckMode, {"mode=2", "callback_acknowledge=1"});
            AddService(e, "day-night", kDayMode, {"mode=0"});
            AddService(e, "day-night", kNightMode, {"mode=1"});
            AddService(e, "direct-in", kDirectIn, {"request=1"});
            AddService(e, "new-dial-tone", kUserAccount);
            // qxcfg does not make user-account records; the record is turned
            // into one in the file itself.
            auto image = e.Image();
            ASSERT_TRUE(image);
            int account = -1;
            for (int n = kPortRecords; n < kPortRecords + kVirtualRecords; ++n)
                if (image->records[n].call_number.str() == kUserAccount) account = n;
            ASSERT_GE(account, 0);
            std::fstream f(e.dir / RackExchange::kConfigName, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(kPortRecordsOffset + std::size_t(account) * sizeof(QXT_RECORD)));
            const char type_and_dst[2] = {char(qxt_type::UserAccount), char(dst::UserAccess)};
            f.write(type_and_dst, 2);
            ASSERT_TRUE(f.good());
        }});
    }

    uint8_t DayMode() const {
        auto image = ex->Image();
        return image ? image->header.day_mode : 255;
    }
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

}  // namespace
