// The RTC control driven step by step: the answers it reads, the times it
// writes, and what it leaves alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/operations.h"
#include "processor/frame/processor_time.h"
#include "processor/supervision/rtc_control.h"
#include "tests/processor/ports/port_fakes.h"

namespace qx::supervision {
namespace {

using ports::test::CaptureLink;
using ports::test::ManualScheduler;
using ports::test::TestLog;

// Individual number of the RTC port on the FIO4 board in slot 0; Answer writes it into each
// message, and Init picks the port record by it.
constexpr int kRtcIndividual = 17;  // of a FIO4 in slot 0

struct Rtc : ::testing::Test {
    Rtc() {
        InitialiseFile(*config);
        EXPECT_EQ(CreateBoardAt(*config, board_type::FIO4, 0, 0, 4), OpResult::Ok);
        // rtc_source 1 makes answers count (AnswersAreIgnoredUnlessTheClockIsTheTimeSource sets it
        // to 0 to show the opposite), and reload_request starts at 0 so a later test can see
        // SetRtcTime raise it.
        config->header.rtc_source = 1;
        config->header.reload_request = 0;
        env.config = config.get();
        env.link = &link;
        env.scheduler = &scheduler;
        env.clock = &clock;
        // Called in the body, after env's pointers are filled, with the port's record and its
        // number.
        rtc.Init(&config->records[PortRecordNumber(0, kRtcIndividual)], PortRecordNumber(0, kRtcIndividual));
        // ClockOffset and TimeFromRtc are shared by all tests, so each test starts from a zero
        // offset and no RTC time, and the destructor resets them for the next test.
        frame::ClockOffset.store(0.0);
        frame::TimeFromRtc.store(false);
    }
    ~Rtc() override {
        frame::ClockOffset.store(0.0);
        frame::TimeFromRtc.store(false);
    }
    // Builds an answer from the RTC port: byte 4 is the length, six header bytes plus the payload,
    // so a three-byte payload gives length 9, as the too-short case logs.
    void Answer(std::vector<uint8_t> bytes, uint8_t opcode = kOpRtc) {
        frame::HdlcMessage m;
        m.bytes[3] = kRtcIndividual;
        m.bytes[4] = uint8_t(6 + bytes.size());
        m.bytes[5] = opcode;
        for (std::size_t i = 0; i < bytes.size(); ++i) m.bytes[6 + i] = bytes[i];
        rtc.ReceiveHDLC(m);
        // Runs the work ReceiveHDLC queued on the manual scheduler, so its effects can be checked
        // on return.
        scheduler.RunAll();
    }
    std::string ProcessorTime() {
        char text[frame::kStampLength + 1];
        frame::FormatDateTime(frame::ComputeProcessorTime(clock), text);
        return text;
    }
    std::vector<uint8_t> LastSent() {
        auto sent = link.Sent();
        if (sent.empty()) return {};
        const auto& m = sent.back();
        // Keeps only as many bytes as byte 4 of the last message gives; 13 for both messages
        // TheReadRequestAndTheWrittenTime checks.
        return std::vector<uint8_t>(m.bytes.begin(), m.bytes.begin() + m.bytes[4]);
    }

    TestLog log;
    std::unique_ptr<SYSTEM_CONFIG> config = NewImage();
    CaptureLink link;
    ManualScheduler scheduler;
    // A fixed wall time, so the processor time the tests read changes only through what the
    // control stores.
    platform::ManualClock clock{platform::WallTime(std::chrono::seconds(1'300'000'000)), true};
    ports::PortEnv env;
    // Declared after env, so env exists when rtc is constructed.
    TRTC_CONTROL_CLASS rtc{env};
};

TEST_F(Rtc, ARunningClockSetsTheProcessorsTime) {
    // The leading 1 reports a running clock; the other bytes are BCD year within the century,
    // month, day, hour, minute and second, read as 2007-03-15 09:30:00.
    Answer({1, 0x07, 0x03, 0x15, 0x09, 0x30, 0x00});
    EXPECT_EQ(ProcessorTime(), "2007-03-15   09:30:00");
    EXPECT_TRUE(frame::TimeFromRtc.load());
    EXPECT_TRUE(rtc.rtc_running());
    // Clearing the offset makes the second answer set the time again, rather than pass on what the
    // first one left.
    frame::ClockOffset.store(0.0);
    Answer({1, 0x07, 0xE3, 0x15, 0x09, 0x30, 0x00});  // bits 5-7 of the month are not part of it
    EXPECT_EQ(ProcessorTime(), "2007-03-15   09:30:00");
}

TEST_F(Rtc, AnswersThatGiveNoTimeLeaveTheOffsetAndSayWhy) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* line;
        bool running;
    } cases[] = {
        {{1, 0x51, 0x03, 0x15, 0x09, 0x30, 0x00}, "RTC Unit: #02: RTC is not set", true},
        {{1, 0x1A, 0x03, 0x15, 0x09, 0x30, 0x00}, "RTC Unit: #02: RTC is not set", true},  // no BCD digit
        {{1, 0x07, 0x02, 0x30, 0x09, 0x30, 0x00}, "RTC Unit: #01: RTC is running but not set: Invalid argument to date encode", true},
        {{1, 0x07, 0x02, 0x01, 0x24, 0x00, 0x00}, "RTC Unit: #01: RTC is running but not set: Invalid argument to time encode", true},
        {{0, 0x07, 0x03, 0x15, 0x09, 0x30, 0x00}, "RTC Unit: #03: RTC is not set", false},
        {{1, 0x07, 0x03}, "RTC Unit: #04: Clock message too short (length 9), ignored", false},
    };
    for (const auto& k : cases) {
        Answer(k.bytes);
        EXPECT_TRUE(log.Has(k.line)) << k.line;
        // The offset stays at the zero the fixture set, because none of these answers yields a
        // time.
        EXPECT_EQ(frame::ClockOffset.load(), 0.0) << k.line;
        EXPECT_FALSE(frame::TimeFromRtc.load()) << k.line;
        EXPECT_EQ(rtc.rtc_running(), k.running) << k.line;
    }
}

TEST_F(Rtc, AnswersAreIgnoredUnlessTheClockIsTheTimeSource) {
    config->header.rtc_source = 0;
    Answer({1, 0x07, 0x03, 0x15, 0x09, 0x30, 0x00});
    config->header.rtc_source = 1;
    // Same payload under an opcode other than the RTC answer's; it is dropped without a log line.
    Answer({1, 0x07, 0x03, 0x15, 0x09, 0x30, 0x00}, 0x48);
    EXPECT_FALSE(frame::TimeFromRtc.load());
    EXPECT_EQ(log.Text(), "");
}

TEST_F(Rtc, TheReadRequestAndTheWrittenTime) {
    rtc.RequestRtcTime();
    EXPECT_EQ(LastSent(), (std::vector<uint8_t>{0, kRtcIndividual, 0, 0, 13, 0x49, 1, 0, 0, 0, 0, 0, 0}));
    rtc.SetRtcTime(frame::EncodeDateTime(2010, 12, 31, 23, 59, 58));
    // A write has 0 where the request had 1, then the time in BCD: 2010-12-31 23:59:58 becomes
    // 0x10 0x12 0x31 0x23 0x59 0x58.
    EXPECT_EQ(LastSent(), (std::vector<uint8_t>{0, kRtcIndividual, 0, 0, 13, 0x49, 0, 0x10, 0x12, 0x31, 0x23, 0x59, 0x58}));
    // No running clock reported yet: the processor restarts when idle and reads it again.
    EXPECT_EQ(config->header.reload_request, 1);
}

TEST_F(Rtc, WritingToARunningClockNeedsNoRestartAndAYearItCannotHoldIsNotSent) {
    Answer({1, 0x07, 0x03, 0x15, 0x09, 0x30, 0x00});
    rtc.SetRtcTime(frame::EncodeDateTime(2011, 1, 2, 3, 4, 5));
    // Stays 0, unlike the write before any running answer.
    EXPECT_EQ(config->header.reload_request, 0);
    // Clearing here leaves the emptiness check to cover only the two rejected years.
    link.Clear();
    rtc.SetRtcTime(frame::EncodeDateTime(2100, 1, 1, 0, 0, 0));
    rtc.SetRtcTime(frame::EncodeDateTime(1999, 12, 31, 0, 0, 0));
    EXPECT_TRUE(link.Sent().empty());
    EXPECT_TRUE(log.Has("RTC Unit: #05: Time not written to the RTC: year 2100 out of range"));
    EXPECT_TRUE(log.Has("year 1999 out of range"));
}

TEST_F(Rtc, CallInputsAreDropped) {
    rtc.TimerExpired();
    rtc.UpdateBlockState(false);
    scheduler.RunAll();
    EXPECT_EQ(rtc.PendingInputs(), 0);
    EXPECT_TRUE(link.Sent().empty());
}

}  // namespace
}  // namespace qx::supervision
