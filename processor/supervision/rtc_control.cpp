/*
 * Keeps the processor's clock in step with the clock board through HDLC messages with opcode
 * kOpRtc. RequestRtcTime asks the board for its time. The answer arrives as an event that Dispatch
 * passes to Answer, which checks the message, decodes its BCD fields and stores the difference to
 * the wall clock in ClockOffset. SetRtcTime works the other way: it splits a day count into BCD
 * fields and sends them to the board. Both outgoing messages pass through Send while rtcLock_ is
 * held, so the two senders never interleave.
 */
#include "processor/supervision/rtc_control.h"

#include <cmath>
#include <ctime>

#include "processor/frame/log.h"
#include "processor/frame/processor_time.h"

namespace qx::supervision {

using frame::LogF;
using frame::WriteLog;

namespace {

// The Unix epoch as a day count on the same scale as the date-times handled here. Subtracting it
// gives days since the epoch, which SetRtcTime scales to the seconds that gmtime_r expects.
constexpr double kUnixEpochDays = 25569.0;

// A BCD byte, or -1 when a nibble is not a decimal digit.
int FromBcd(uint8_t b) {
    // The high nibble holds the tens and the low nibble the units. 0x59 decodes to 59, but 0x5A
    // gives -1 because its low nibble is 10.
    const int tens = b >> 4, units = b & 15;
    return tens > 9 || units > 9 ? -1 : tens * 10 + units;
}
// Encodes values from 0 to 99, so 59 becomes 0x59. SetRtcTime passes the year less 2000, which is
// 0 to 99, and calendar fields that all stay under 100.
uint8_t ToBcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Gregorian rule: years divisible by 4 are leap years, except centuries not divisible by 400.
bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12 because it indexes the table directly. Answer calls this only after the month
// has passed that range check.
int DaysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && LeapYear(y) ? 29 : days[m - 1];
}

}  // namespace

void TRTC_CONTROL_CLASS::Init(QXT_RECORD* rec, int32_t idx) {
    TBASIC_QXT_CLASS::Init(rec, idx);
    // After a re-initialisation the object forgets any earlier answer until the board reports
    // again.
    RtcRunning = false;
}

uint8_t TRTC_CONTROL_CLASS::ApplyInput(const IcInput&) { return 0; }

void TRTC_CONTROL_CLASS::Dispatch() {
    if (event == ports::ic::HdlcMessage) Answer();
    // The event is cleared whatever it held, so anything other than an HDLC message is dropped.
    event = 0;
}

void TRTC_CONTROL_CLASS::Answer() {
    const SYSTEM_CONFIG* c = config();
    ports::MsgReader r(currentMessage);
    // Only clock messages are handled, and only when a configuration exists that names the clock
    // board as the time source (rtc_source 1).
    if (r.opcode() != kOpRtc || !c || c->header.rtc_source != 1) return;
    // Has(13) makes indexes up to 12 readable. Byte 6 is the running flag, and bytes 7 to 12 hold
    // year, month, day, hour, minute and second in BCD.
    if (!r.Has(13)) {
        LogF(2, "RTC Unit: #04: Clock message too short (length %d), ignored", r.length());
        return;
    }
    // Any running flag other than 1 marks the board's clock as stopped.
    if (r.At(6) != 1) {
        RtcRunning = false;
        WriteLog("RTC Unit: #03: RTC is not set", 1);
        return;
    }
    RtcRunning = true;
    // Only the low five bits of the month byte are decoded. The year has two digits counted from
    // 2000, which is why the range check below allows it only up to 50.
    const int year = FromBcd(r.At(7)), month = FromBcd(r.At(8) & 0x1F), day = FromBcd(r.At(9)),
              hour = FromBcd(r.At(10)), minute = FromBcd(r.At(11)), second = FromBcd(r.At(12));
    // A byte that is no BCD number is out of range as well.
    const bool accepted = year >= 0 && year <= 50 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
                          hour >= 0 && hour <= 24 && minute >= 0 && minute <= 60 && second >= 0 && second <= 60;
    if (!accepted) {
        WriteLog("RTC Unit: #02: RTC is not set", 1);
        return;
    }
    const char* error = nullptr;
    // The first check lets day 31 through in every month and allows 24:60:60. This stricter check
    // catches those values: day 31 in month 4 fails because 31 > 30. RtcRunning stays true in this
    // case.
    if (day > DaysInMonth(2000 + year, month))
        error = "Invalid argument to date encode";
    else if (hour > 23 || minute > 59 || second > 59)
        error = "Invalid argument to time encode";
    if (error) {
        LogF(1, "RTC Unit: #01: RTC is running but not set: %s", error);
        return;
    }
    // EncodeDateTime and LocalDateTime both give day counts, so the offset is measured in days.
    const double rtc = frame::EncodeDateTime(2000 + year, month, day, hour, minute, second);
    frame::ClockOffset.store(rtc - frame::LocalDateTime(env().clock->WallNow()));
    // TimeFromRtc is set only after an answer has passed every check.
    frame::TimeFromRtc.store(true);
}

// Builds a message of opcode kOpRtc followed by exactly seven payload bytes. The result tells
// whether TransmitHDLC accepted it.
bool TRTC_CONTROL_CLASS::Send(const uint8_t (&bytes)[7]) {
    ports::MsgBuilder b(kOpRtc);
    for (uint8_t v : bytes) b.Byte(v);
    return TransmitHDLC(b.message());
}

void TRTC_CONTROL_CLASS::RequestRtcTime() {
    std::lock_guard g(rtcLock_);
    // A leading byte of 1 followed by six zeros is the read request. SetRtcTime sends a leading 0
    // followed by the six BCD fields.
    Send({1, 0, 0, 0, 0, 0, 0});
}

void TRTC_CONTROL_CLASS::SetRtcTime(double new_time) {
    // The day count is converted to milliseconds and rounded before it is floored to seconds. A
    // value a floating-point hair under a whole second, such as 0.9999999 s, becomes 1000 ms and
    // then 1 s, instead of dropping to the second before.
    const double ms = std::round((new_time - kUnixEpochDays) * 86400.0 * 1000.0);
    const std::time_t secs = static_cast<std::time_t>(std::floor(ms / 1000.0));
    std::tm tm{};
    // gmtime_r splits the seconds without any time-zone shift, so the fields keep the local
    // wall-clock values the day count was given in.
    gmtime_r(&secs, &tm);
    const int year = tm.tm_year + 1900;
    // The board keeps two BCD digits of the year.
    if (year < 2000 || year > 2099) {
        LogF(1, "RTC Unit: #05: Time not written to the RTC: year %d out of range", year);
        return;
    }
    {
        std::lock_guard g(rtcLock_);
        // tm_mon counts from 0, hence the +1. Every field is below 100, so ToBcd yields two
        // digits.
        Send({0, ToBcd(year - 2000), ToBcd(tm.tm_mon + 1), ToBcd(tm.tm_mday), ToBcd(tm.tm_hour), ToBcd(tm.tm_min),
              ToBcd(tm.tm_sec)});
    }
    // A board that never reported a running clock is read again after a restart.
    if (!RtcRunning.load()) RaiseReloadRequest();
}

}  // namespace qx::supervision
