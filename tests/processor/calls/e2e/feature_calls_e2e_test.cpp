// Feature dialogues end to end on one running exchange: QXproces on a
// pseudo-terminal against the simulated rack (an AEXT16 with eight lines that
// carries the DX), with wake-up, do-not-disturb, short-number and
// date-and-time services made by qxcfg. A telephone dials the service and its
// digits; the setting is found in the processor's file, the caller hears a
// new dial tone, or busy tone for a wrong entry. Every case leaves the
// exchange idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/phone_exchange.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

namespace line {
constexpr int A = 0, B = 1, C = 2, Sleeper = 3, Other = 4, Listener = 5, Source = 6;
constexpr int kUsed = 8;
}  // namespace line

constexpr const char* kWakeUp = "80";
constexpr const char* kWakeUpCancel = "81";
constexpr const char* kDnd = "82";
constexpr const char* kDndOff = "83";
constexpr const char* kShort = "84";
constexpr const char* kDateTime = "85";
constexpr const char* kMusicOn = "86";
constexpr const char* kMusicOff = "87";

class FeatureCalls : public PhoneExchangeTest {
protected:
    static void SetUpTestSuite() {
        StartExchange({.board_lines = 8, .phones = line::kUsed, .configure = [](RackExchange& e, const auto& n) {
            AddService(e, "wake-up", kWakeUp, {"order_mode=1"});
            AddService(e, "wake-up", kWakeUpCancel, {"order_mode=0"});
            AddService(e, "dnd", kDnd, {"transfer_mode=1"});
            AddService(e, "dnd", kDndOff, {"transfer_mode=0"});
            // The short number dials B's number from its first digits and the one keyed.
            const std::string b = n[line::B];
            AddService(e, "short-number", kShort, {"dial_string=" + b.substr(0, b.size() - 1), "digit_count=1"});
            AddService(e, "date-time", kDateTime, {"set_what=2", "distribute_time=1"});
            AddService(e, "music", kMusicOn, {"music_channel=" + n[line::Source], "disconnect_music=0"});
            AddService(e, "music", kMusicOff, {"music_channel=" + n[line::Source], "disconnect_music=1"});
        }});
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
};

// ---------------------------------------------------------------- wrong entries

struct WrongEntry {
    const char* name;
    const char* service;
    std::vector<const char*> entries;
};

class WrongEntries : public FeatureCalls, public ::testing::WithParamInterface<WrongEntry> {};

TEST_P(WrongEntries, EndTheCallWithBusyToneAndChangeNothing) {
    const WrongEntry& c = GetParam();
    auto before = ex->Image();
    ASSERT_TRUE(before);
    ASSERT_NO_FATAL_FAILURE(DialService(line::A, c.service));
    for (const char* e : c.entries) ASSERT_NO_FATAL_FAILURE(Key(line::A, e));
    ASSERT_NO_FATAL_FAILURE(ExpectBusyAndHangUp(line::A));
    ExpectAllSettled();
    auto after = ex->Image();
    ASSERT_TRUE(after);
    const auto& was = before->records[PortRecordNumber(0, line::A)].as<ExtensionBody>();
    const auto& is = after->records[PortRecordNumber(0, line::A)].as<ExtensionBody>();
    EXPECT_EQ(is.wakeup_active, was.wakeup_active);
    EXPECT_EQ(is.dnd_active, was.dnd_active);
    EXPECT_EQ(ex->Log().find("Date and time set", log_from), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogues, WrongEntries,
    ::testing::Values(WrongEntry{"WakeUpHour25", kWakeUp, {"25"}},
                      WrongEntry{"WakeUpMinute60", kWakeUp, {"07", "60"}},
                      WrongEntry{"WakeUpStar", kWakeUp, {"*"}},
                      WrongEntry{"Month13", kDateTime, {"2015", "13"}},
                      WrongEntry{"Year1999", kDateTime, {"1999"}},
                      WrongEntry{"February31", kDateTime, {"2015", "02", "31"}},
                      WrongEntry{"DndToOwnNumber", kDnd, {"10"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- do not disturb

TEST_F(FeatureCalls, DoNotDisturbSetByDiallingTransfersTheNextCall) {
    ASSERT_NO_FATAL_FAILURE(DialService(line::A, kDnd));
    ASSERT_NO_FATAL_FAILURE(Key(line::A, numbers[line::C]));
    ExpectRecord(line::A, [&](const ExtensionBody& e) {
        return e.dnd_active == 1 && e.dnd_transfer_number.view() == numbers[line::C];
    });
    ASSERT_NO_FATAL_FAILURE(ExpectNewDialToneAndHangUp(line::A));

    // B calls A and is put through to C.
    ASSERT_TRUE(Phone(line::B).OffHook());
    ASSERT_TRUE(Phone(line::B).WaitTone(sim::tone::Dial, 10s)) << Account(line::B) << Log();
    ASSERT_TRUE(Phone(line::B).DialDtmf(numbers[line::A]));
    ASSERT_TRUE(Phone(line::C).WaitRinging(15s)) << Account(line::C) << Log();
    EXPECT_FALSE(Phone(line::A).ringing());
    ASSERT_TRUE(Phone(line::B).OnHook());

    // And off again.
    ASSERT_NO_FATAL_FAILURE(DialService(line::A, kDndOff));
    ExpectRecord(line::A, [](const ExtensionBody& e) { return e.dnd_active == 0; });
    ASSERT_NO_FATAL_FAILURE(ExpectNewDialToneAndHangUp(line::A));
    ExpectAllSettled();
}

// ---------------------------------------------------------------- short number

TEST_F(FeatureCalls, ShortNumberDialsTheStoredStringWithTheKeyedDigit) {
    ASSERT_NO_FATAL_FAILURE(DialService(line::A, kShort));
    ASSERT_NO_FATAL_FAILURE(Key(line::A, numbers[line::B].substr(numbers[line::B].size() - 1)));
    ASSERT_TRUE(Phone(line::B).WaitRinging(10s)) << Account(line::B) << Log();
    ASSERT_TRUE(Phone(line::A).WaitTone(sim::tone::Ringing, 10s)) << Account(line::A) << Log();
    ASSERT_TRUE(Phone(line::A).OnHook());
    ExpectAllSettled();
}

// ---------------------------------------------------------------- wake-up and the clock

// The date and time keyed at a telephone move the processor's clock and reach
// the telephones' displays; a wake-up order for that minute then rings.
TEST_F(FeatureCalls, DateAndTimeSetAndAWakeUpOrderRingsAtItsTime) {
    ASSERT_NO_FATAL_FAILURE(DialService(line::A, kDateTime));
    for (const char* e : {"2030", "01", "02", "07", "29"}) ASSERT_NO_FATAL_FAILURE(Key(line::A, e));
    EXPECT_TRUE(Eventually([&] {
        return ex->Log().find("Date and time set from " + numbers[line::A] + ": 2030-01-02   07:29", log_from) !=
               std::string::npos;
    }, 10s)) << Log();
    ASSERT_NO_FATAL_FAILURE(ExpectNewDialToneAndHangUp(line::A));

    ASSERT_NO_FATAL_FAILURE(DialService(line::Sleeper, kWakeUp));
    ASSERT_NO_FATAL_FAILURE(Key(line::Sleeper, "07"));
    ASSERT_NO_FATAL_FAILURE(Key(line::Sleeper, "29"));
    ExpectRecord(line::Sleeper, [](const ExtensionBody& e) {
        return e.wakeup_active == 1 && e.wakeup_repeat == 0 && e.wakeup_hour == 7 && e.wakeup_minute == 29;
    });
    ASSERT_NO_FATAL_FAILURE(ExpectNewDialToneAndHangUp(line::Sleeper));

    // The time update reaches an idle telephone's display.
    EXPECT_TRUE(Phone(line::Other).WaitUntil(
        [](const sim::PhoneState& s) { return s.display && s.display->date_time.rfind("010207", 0) == 0; }, 40s))
        << Account(line::Other) << Log();

    // The wake-up walk finds the order due: the telephone rings, is answered
    // and the order is gone.
    ASSERT_TRUE(Phone(line::Sleeper).WaitRinging(40s)) << Account(line::Sleeper) << Log();
    ExpectRecord(line::Sleeper, [](const ExtensionBody& e) { return e.wakeup_active == 0; });
    ASSERT_TRUE(Phone(line::Sleeper).Answer());
    ASSERT_TRUE(Phone(line::Sleeper).WaitTone(sim::tone::Busy, 10s)) << Account(line::Sleeper) << Log();
    ASSERT_TRUE(Phone(line::Sleeper).OnHook());
    EXPECT_TRUE(Eventually([&] {
        return ex->Log().find("Wake-up call to " + numbers[line::Sleeper] + " answered", log_from) !=
               std::string::npos;
    }, 10s)) << Log();
    ExpectAllSettled();
}

TEST_F(FeatureCalls, WakeUpOrderCancelled) {
    ASSERT_NO_FATAL_FAILURE(DialService(line::B, kWakeUp));
    ASSERT_NO_FATAL_FAILURE(Key(line::B, "6"));  // one digit above 2 is the hour
    ASSERT_NO_FATAL_FAILURE(Key(line::B, "45"));
    ExpectRecord(line::B, [](const ExtensionBody& e) {
        return e.wakeup_active == 1 && e.wakeup_hour == 6 && e.wakeup_minute == 45;
    });
    ASSERT_NO_FATAL_FAILURE(ExpectNewDialToneAndHangUp(line::B));
    ASSERT_NO_FATAL_FAILURE(DialService(line::B, kWakeUpCancel));
    ExpectRecord(line::B, [](const ExtensionBody& e) { return e.wakeup_active == 0; });
    ASSERT_NO_FATAL_FAILURE(ExpectNewDialToneAndHangUp(line::B));
    ExpectAllSettled();
}

// ---------------------------------------------------------------- music when free

// With music when free on, the telephone on hook calls the music source and
// listens; lifting the handset gives its own call, where the music is
// switched off again.
TEST_F(FeatureCalls, MusicWhenFreeCallsTheSourceOnHookUntilSwitchedOff) {
    ASSERT_NO_FATAL_FAILURE(DialService(line::Listener, kMusicOn));
    ASSERT_NO_FATAL_FAILURE(ExpectNewDialToneAndHangUp(line::Listener));
    ASSERT_TRUE(Phone(line::Source).WaitRinging(10s)) << Account(line::Source) << Log();
    ASSERT_TRUE(Phone(line::Source).Answer());
    ExpectConnected(line::Listener, line::Source);
    EXPECT_FALSE(Phone(line::Listener).hook_off());

    // The handset lifted: the music call ends and the telephone has dial tone.
    sent_at = Phone(line::Listener).State().statuses;
    ASSERT_TRUE(Phone(line::Listener).OffHook());
    ASSERT_NO_FATAL_FAILURE(WaitDialStart(line::Listener, true));
    ASSERT_NO_FATAL_FAILURE(ExpectBusyAndHangUp(line::Source));
    sent_at = Phone(line::Listener).State().statuses;
    ASSERT_TRUE(Phone(line::Listener).DialDtmf(kMusicOff));
    ASSERT_NO_FATAL_FAILURE(ExpectNewDialToneAndHangUp(line::Listener));
    // Off: hanging up calls nobody.
    EXPECT_FALSE(Phone(line::Source).WaitRinging(2s)) << Account(line::Source);
    ExpectAllSettled();
}

}  // namespace
