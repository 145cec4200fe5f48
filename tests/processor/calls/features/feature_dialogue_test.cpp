// The feature dialogues driven step by step: the caller reaches a service
// (played by an extension whose acknowledgement carries the service's
// record), keys in digits as its port reports them, and the setting lands in
// the port's record or the exchange; a wrong entry ends the call.
#include <gtest/gtest.h>

#include "processor/frame/processor_time.h"
#include "tests/processor/calls/features/feature_rig.h"

namespace qx::calls::basic_test {
namespace {

// ---------------------------------------------------------------- wake-up ordering

struct WakeCase {
    // Printed by PrintTo and used as the instantiated test's name suffix, so each case needs a
    // distinct identifier-like name.
    const char* name;
    // Written into the service's order_mode before Reach. The cases use 0 (cancel: no digits
    // asked, ADial at once), 1 (a single order) and 2 (a daily order, wakeup_repeat 1).
    uint8_t mode;
    std::vector<std::string> phases;  // digits keyed after each dial start
    int cause;                        // 0: a new dial tone
    // What Ext(0) must hold after a successful dialogue. These are not read when cause is nonzero.
    int hour, minute, active, repeat;
};
// Lets gtest print the parameter as its name rather than as a byte dump of the struct.
void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }

class WakeUpOrdering : public FeatureRig, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(WakeUpOrdering, StoresTheOrderOrEndsTheCall) {
    const WakeCase& c = GetParam();
    // Set before Reach, because the service's record reaches the CLO in the acknowledgement that
    // Reach sends.
    Service(27, 9).as<WakeUpOrderBody>().order_mode = c.mode;
    // A standing 05:05 order lets a failing case check that it survives. The Cancel case checks
    // that it clears hour, minute, active and repeat to 0.
    Ext(0).wakeup_hour = 5;
    Ext(0).wakeup_minute = 5;
    Ext(0).wakeup_active = 1;
    TestPort& a = port(0);
    Reach(a);
    // Only mode 0 (the one case without phases) acts at once. Every other mode waits in
    // CollectWakeUp for the hour.
    EXPECT_EQ(State(), c.phases.empty() ? clo_state::ADial : clo_state::CollectWakeUp);
    // One phase per dial start. For example, {"7", "30"} orders 07:30, since the hour takes one or
    // two digits.
    for (auto& digits : c.phases) Key(a, digits);
    // Every failing case expects cause 1: a value over range ("25", "60") or a non-digit ("*",
    // "3#") in either phase.
    if (c.cause) {
        ExpectEnded(a, uint8_t(c.cause));
        EXPECT_EQ(Ext(0).wakeup_hour, 5);  // the old order stays
        return;
    }
    ExpectNewDialTone(a);
    EXPECT_EQ(Ext(0).wakeup_hour, c.hour);
    EXPECT_EQ(Ext(0).wakeup_minute, c.minute);
    EXPECT_EQ(Ext(0).wakeup_active, c.active);
    EXPECT_EQ(Ext(0).wakeup_repeat, c.repeat);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WakeUpOrdering,
    ::testing::Values(WakeCase{"OneDigitHour", 1, {"7", "30"}, 0, 7, 30, 1, 0},
                      WakeCase{"TwoDigitHour", 1, {"23", "59"}, 0, 23, 59, 1, 0},
                      WakeCase{"Daily", 2, {"06", "05"}, 0, 6, 5, 1, 1},
                      WakeCase{"Cancel", 0, {}, 0, 0, 0, 0, 0},
                      WakeCase{"HourTooLarge", 1, {"25"}, 1, 0, 0, 0, 0},
                      WakeCase{"MinuteTooLarge", 1, {"07", "60"}, 1, 0, 0, 0, 0},
                      WakeCase{"StarInTheHour", 1, {"*"}, 1, 0, 0, 0, 0},
                      WakeCase{"HashInTheMinute", 1, {"07", "3#"}, 1, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Mode 3 needs no digits and clears the orders of every extension, not only the caller's.
TEST_F(FeatureRig, CancelAllClearsEveryExtensionsOrder) {
    Service(27, 9).as<WakeUpOrderBody>().order_mode = 3;
    // Extension 2 gets a repeating order, so the reset of wakeup_repeat is checked against a set
    // value.
    for (int i : {1, 2, 3}) port(i).SetWakeUp(6, 30, true, i == 2);
    TestPort& a = port(0);
    Reach(a);
    ExpectNewDialTone(a);
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(Ext(i).wakeup_active, 0) << i;
        EXPECT_EQ(Ext(i).wakeup_repeat, 0) << i;
        EXPECT_EQ(Ext(i).wakeup_hour, 0) << i;
    }
}

// One hour digit is keyed and then nothing more. 11 ticks let the collection timer run out, and
// the call ends with cause 2.
TEST_F(FeatureRig, WakeUpOrderTimesOutWithCauseTwo) {
    Service(27, 9).as<WakeUpOrderBody>().order_mode = 1;
    TestPort& a = port(0);
    Reach(a);
    Key(a, "7");
    Tick(11);
    ExpectEnded(a, 2);
}

// ---------------------------------------------------------------- the wake-up call

TEST_F(FeatureRig, WakeUpCallRingsThePortAndEndsWhenAnswered) {
    TestPort& a = port(0);
    // The order is 07:30 single (repeat false). Seize with 1 then starts the CLO in the WakeUp
    // state for this port.
    a.SetWakeUp(7, 30, true, false);
    InstallNumbers();
    Seize(a, 1);
    EXPECT_EQ(State(), clo_state::WakeUp);
    // The port is seized with the hour and its own number "10", the number the log line later
    // names.
    EXPECT_EQ(a.Commands(), Strings{"Seizure 7 10"});
    Acknowledge(a, true);
    // Acknowledging alone keeps the CLO in WakeUp until the handset answers.
    EXPECT_EQ(State(), clo_state::WakeUp);
    Answer(a);
    ExpectEnded(a, 1);
    EXPECT_EQ(a.Count("CallTerminate 1"), 1);  // A and B were the same port: told once
    EXPECT_EQ(Ext(0).wakeup_active, 0);        // a single order is done
    EXPECT_TRUE(log_.Has("Wake-up call to 10 answered"));
    // After the idle CLO closes, the call must have released every timeslot it reserved.
    CloseIdle();
    EXPECT_EQ(ReservedTimeslots(), 0);
}

TEST_F(FeatureRig, WakeUpCallNotAnsweredIsLogged) {
    TestPort& a = port(0);
    InstallNumbers();
    // No order is set here, yet Seize with 1 still runs the wake-up call. Only the unanswered path
    // is tested.
    Seize(a, 1);
    Acknowledge(a, true);
    // 61 ticks without an answer end the call with cause 2 and write the #62 log line.
    Tick(61);
    ExpectEnded(a, 2);
    EXPECT_EQ(a.Count("CallTerminate 2"), 1);
    EXPECT_TRUE(log_.Has("CLO: #62 Wake-up call to 10 not answered"));
}

// ---------------------------------------------------------------- do not disturb

TEST_F(FeatureRig, DndCollectsTheTransferNumber) {
    QXT_RECORD& s = Service(35, 17);
    // transfer_mode 1 asks the caller for the transfer number. The port is told to collect, with
    // "DialStart 10 '' 1".
    s.as<DoNotDisturbBody>().transfer_mode = 1;
    TestPort& a = port(0);
    Reach(a);
    EXPECT_EQ(State(), clo_state::CollectDndNumber);
    EXPECT_EQ(a.Commands(), Strings{"DialStart 10 '' 1"});
    // "11" is another installed extension's number, so DND is stored with it as the transfer
    // target.
    Key(a, "11");
    ExpectNewDialTone(a);
    EXPECT_EQ(Ext(0).dnd_active, 1);
    EXPECT_EQ(Ext(0).dnd_transfer_number.view(), "11");
    // Both dst and call_number of the service are 17, so this check cannot tell which of them was
    // stored.
    EXPECT_EQ(Ext(0).dnd_service_number.view(), "17");
}

TEST_F(FeatureRig, DndTransferToTheOwnNumberEndsTheCall) {
    Service(35, 17).as<DoNotDisturbBody>().transfer_mode = 1;
    TestPort& a = port(0);
    Reach(a);
    // Transfer to the caller's own number "10" is refused with cause 1, and DND stays off.
    Key(a, "10");
    ExpectEnded(a, 1);
    EXPECT_EQ(Ext(0).dnd_active, 0);
}

TEST_F(FeatureRig, DndTransferToAnUnknownNumberEndsTheCall) {
    Service(35, 17).as<DoNotDisturbBody>().transfer_mode = 1;
    TestPort& a = port(0);
    Reach(a);
    // No installed number matches "9", so the entry is refused with cause 1.
    Key(a, "9");
    ExpectEnded(a, 1);
}

TEST_F(FeatureRig, DndFixedTransferThenCancel) {
    QXT_RECORD& s = Service(35, 17);
    // Mode 2 takes the transfer number from the service record and asks for no digits, so a new
    // dial tone follows Reach directly.
    s.as<DoNotDisturbBody>().transfer_mode = 2;
    s.as<DoNotDisturbBody>().transfer_number = "12";
    TestPort& a = port(0);
    Reach(a);
    ExpectNewDialTone(a);
    EXPECT_EQ(Ext(0).dnd_active, 1);
    EXPECT_EQ(Ext(0).dnd_transfer_number.view(), "12");
    // Hang up and close the idle CLO, so that port 0 can reach the service again with a fresh
    // call.
    HangUp(a);
    CloseIdle();

    // The record is changed in place. The next acknowledgement carries mode 0, which switches DND
    // off, again without digits.
    s.as<DoNotDisturbBody>().transfer_mode = 0;
    Reach(a);
    ExpectNewDialTone(a);
    EXPECT_EQ(Ext(0).dnd_active, 0);
}

TEST_F(FeatureRig, DndNumberCollectionTimesOutWithCauseSeventeen) {
    Service(35, 17).as<DoNotDisturbBody>().transfer_mode = 1;
    TestPort& a = port(0);
    Reach(a);
    // With no digit at all, the collection times out with cause 17, not the 2 of the wake-up and
    // date dialogues.
    Tick(11);
    ExpectEnded(a, 17);
}

// ---------------------------------------------------------------- short numbers

TEST_F(FeatureRig, ShortNumberDialsStringDigitsAndTerminator) {
    auto& body = Service(23, 8).as<ShortNumberBody>();
    // The dialled string is built as dial_string + keyed digits + terminate_string. Here "00" +
    // "456" + "#" gives "00456#".
    body.dial_string = "00";
    body.terminate_string = "#";
    body.digit_count = 3;
    TestPort& a = port(0);
    Reach(a);
    EXPECT_EQ(State(), clo_state::CollectShortNumber);
    Key(a, "456");
    EXPECT_EQ(State(), clo_state::ADial);
    // The port reports MoreDigits for the first two digits and EnoughDigits once digit_count (3)
    // is reached. Then it is told to dial the built string.
    EXPECT_EQ(a.Commands(), (Strings{"DialStart 10 '' 1", "MoreDigits", "MoreDigits", "EnoughDigits",
                                     "DialStart 00 '00456#' 1"}));
}

TEST_F(FeatureRig, ShortNumberWithoutDigitsDialsTheStoredStringAtOnce) {
    auto& body = Service(23, 8).as<ShortNumberBody>();
    body.dial_string = "11";
    // With digit_count 0 nothing is collected, and the stored "11" is dialled as soon as the
    // service answers.
    body.digit_count = 0;
    TestPort& a = port(0);
    Reach(a);
    EXPECT_EQ(State(), clo_state::ADial);
    EXPECT_EQ(a.Commands(), Strings{"DialStart 00 '11' 1"});
}

TEST_F(FeatureRig, ShortNumberTooLongForTheDialStringIsCutAndLogged) {
    auto& body = Service(23, 8).as<ShortNumberBody>();
    // 69 + 2 + 69 characters would make 140. The string is cut to 70: the 69 ones plus "3". The
    // second keyed digit and the whole terminator are lost, and #65 is logged.
    body.dial_string = std::string(69, '1');
    body.terminate_string = std::string(69, '2');
    body.digit_count = 2;
    TestPort& a = port(0);
    Reach(a);
    Key(a, "34");
    EXPECT_EQ(State(), clo_state::ADial);
    EXPECT_EQ(a.Commands().back(), "DialStart 00 '" + std::string(69, '1') + "3' 1");
    EXPECT_TRUE(log_.Has("CLO: #65 Short number from 10 cut to 70 characters"));
}

TEST_F(FeatureRig, ShortNumberTimesOutWithCauseSeventeen) {
    Service(23, 8).as<ShortNumberBody>().digit_count = 3;
    TestPort& a = port(0);
    Reach(a);
    // One of three digits is keyed, then the timer ends the call with cause 17.
    Key(a, "4");
    Tick(11);
    ExpectEnded(a, 17);
}

// ---------------------------------------------------------------- date and time

struct DateCase {
    const char* name;
    // Written into set_what. The cases use 0 (date only), 1 (time only) and 2 (date and time).
    uint8_t mode;
    std::vector<std::string> phases;
    int cause;                       // 0: set
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;  // what is set (-1: today's / now's)
};
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class DateAndTime : public FeatureRig, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateAndTime, SetsTheClockOrEndsTheCall) {
    const DateCase& c = GetParam();
    // Every mode starts in CollectDateAndTime after Reach, as checked below.
    Service(28, 10).as<SetDateTimeBody>().set_what = c.mode;
    TestPort& a = port(0);
    Reach(a);
    EXPECT_EQ(State(), clo_state::CollectDateAndTime);
    // Phases follow the order year (4 digits), month, day, hour, minute. Date-only stops after the
    // day, and time-only starts at the hour.
    for (auto& digits : c.phases) Key(a, digits);
    if (c.cause) {
        ExpectEnded(a, uint8_t(c.cause));
        // A refused entry must never reach env_.set_time. The rig records each call to it in
        // set_times_.
        EXPECT_TRUE(set_times_.empty());
        return;
    }
    ExpectNewDialTone(a);
    ASSERT_EQ(set_times_.size(), 1u);
    // Fields the mode does not set (-1 in the case) are compared against the processor time
    // computed from the same test clock.
    const ports::LocalTime now = ports::DecodeDateTime(frame::ComputeProcessorTime(clock_));
    const ports::LocalTime set = ports::DecodeDateTime(set_times_[0]);
    EXPECT_EQ(set.year, c.year < 0 ? now.year : c.year);
    EXPECT_EQ(set.month, c.month < 0 ? now.month : c.month);
    EXPECT_EQ(set.day, c.day < 0 ? now.day : c.day);
    EXPECT_EQ(set.hour, c.hour < 0 ? now.hour : c.hour);
    EXPECT_EQ(set.minute, c.minute < 0 ? now.minute : c.minute);
    // The user may hang up at once: the call ends two ticks later, normally.
    HangUp(a);
    // Right after the hang-up the CLO is still in ADial. Only the two ticks end it.
    EXPECT_EQ(State(), clo_state::ADial);
    Tick(2);
    EXPECT_EQ(clo()->TakeSnapshot().end_cause, 1);
}

// The day is checked against the month and the year: 2024-02-29 is accepted, while 2023-02-29,
// 2015-02-31 and 2023-04-31 are refused. A year before 2000 is refused right after the year phase.
INSTANTIATE_TEST_SUITE_P(
    Phases, DateAndTime,
    ::testing::Values(DateCase{"DateAndTime", 2, {"2024", "02", "29", "07", "30"}, 0, 2024, 2, 29, 7, 30},
                      DateCase{"DateOnly", 0, {"2031", "12", "31"}, 0, 2031, 12, 31, -1, -1},
                      DateCase{"TimeOnly", 1, {"23", "59"}, 0, -1, -1, -1, 23, 59},
                      DateCase{"YearBefore2000", 2, {"1999"}, 1},
                      DateCase{"Month13", 2, {"2015", "13"}, 1},
                      DateCase{"Month0", 0, {"2015", "00"}, 1},
                      DateCase{"FebruaryThe31st", 2, {"2015", "02", "31"}, 1},
                      DateCase{"FebruaryThe29thNotLeap", 0, {"2023", "02", "29"}, 1},
                      DateCase{"AprilThe31st", 0, {"2023", "04", "31"}, 1},
                      DateCase{"Hour24", 1, {"24"}, 1},
                      DateCase{"Minute60", 1, {"12", "60"}, 1},
                      DateCase{"StarInTheYear", 2, {"20*"}, 1},
                      DateCase{"LetterInTheMinute", 1, {"12", "3A"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FeatureRig, DateAndTimeDistributesTheUpdateWhenAsked) {
    auto& body = Service(28, 10).as<SetDateTimeBody>();
    body.set_what = 1;
    body.distribute_time = 1;
    // display_mode 3 marks the extension as taking the time update. Extension 3, at 0, must stay
    // untouched.
    Ext(2).display_mode = 3;  // a display telephone takes the update
    Ext(3).display_mode = 0;
    TestPort& a = port(0);
    Reach(a);
    Key(a, "08");
    Key(a, "15");
    ExpectNewDialTone(a);
    EXPECT_EQ(Ext(2).time_update_pending, 1);
    EXPECT_EQ(Ext(3).time_update_pending, 0);
    // The distribution flushes the configuration once through env_.flush, which counts into
    // flushes_.
    EXPECT_EQ(flushes_.load(), 1);
    EXPECT_TRUE(log_.Has("Distributing time update request"));
    // TimeUpdateCountdown is a process-wide atomic. Resetting it keeps the distribution started
    // here out of later tests.
    frame::TimeUpdateCountdown.store(0);
}

TEST_F(FeatureRig, DateEntryTimesOutWithCauseTwo) {
    Service(28, 10).as<SetDateTimeBody>().set_what = 2;
    TestPort& a = port(0);
    Reach(a);
    Key(a, "20");
    Tick(11);
    ExpectEnded(a, 2);
}

// ---------------------------------------------------------------- music when free

TEST_F(FeatureRig, MusicWhenFreeOnAndOff) {
    auto& body = Service(31, 13).as<MusicWhenFreeBody>();
    // The service copies music_channel into the port's musicNumber and turns its music on, since
    // disconnect_music is 0.
    body.music_channel = "15";
    body.disconnect_music = 0;
    TestPort& a = port(0);
    Reach(a);
    ExpectNewDialTone(a);
    EXPECT_TRUE(a.musicEnabled);
    EXPECT_STREQ(a.musicNumber, "15");
    HangUp(a);
    CloseIdle();

    // With disconnect_music 1, the next reach of the same record turns the port's music off.
    body.disconnect_music = 1;
    Reach(a);
    ExpectNewDialTone(a);
    EXPECT_FALSE(a.musicEnabled);
}

}  // namespace
}  // namespace qx::calls::basic_test
