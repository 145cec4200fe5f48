/*
 * Converts between wall-clock instants and the processor's date-time, a double of days from
 * 1899-12-30 in local time, and holds the shared ProcessorTime, ClockOffset and TimeFromRtc
 * atomics. Local time is the UTC instant plus the zone's offset at that instant; after that step
 * the conversions use gmtime_r and timegm, treating the double as zone-free.
 */
#include "processor/frame/processor_time.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qx::frame {

namespace {
// Worked number: 86400 local seconds after the Unix epoch give 86400 / 86400 + 25569 = 25570.0.
constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a date-time
constexpr double kSecondsPerDay = 86400.0;

// Set at start-up, so that the first log lines carry the real date.
double InitialTime() { return LocalDateTime(std::chrono::system_clock::now()); }
}  // namespace

// Filled during static initialisation from the real clock, before any UpdateProcessorTime.
std::atomic<double> ProcessorTime{InitialTime()};
std::atomic<double> ClockOffset{0.0};
std::atomic<bool> TimeFromRtc{false};

double LocalDateTime(platform::WallTime t) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    // floor keeps instants before 1970 in the right second: -1500 ms gives -2 s, not -1.
    std::time_t secs = static_cast<std::time_t>(std::floor(ms / 1000.0));
    std::tm local{};
    localtime_r(&secs, &local);
    // tm_gmtoff is the offset in force at that instant, daylight saving included; UTC+2 adds 7200
    // s, a twelfth of a day.
    double local_seconds = static_cast<double>(ms) / 1000.0 + static_cast<double>(local.tm_gmtoff);
    return local_seconds / kSecondsPerDay + kUnixEpochDays;
}

double ComputeProcessorTime(platform::Clock& clock) {
    // ClockOffset is added in days, straight onto the local date-time.
    return LocalDateTime(clock.WallNow()) + ClockOffset.load();
}

void UpdateProcessorTime(platform::Clock& clock) { ProcessorTime.store(ComputeProcessorTime(clock)); }

void FormatDateTime(double date_time, char (&out)[kStampLength + 1]) {
    // Round to the millisecond first so that 08:30:05 never shows as 08:30:04.
    double ms = std::round((date_time - kUnixEpochDays) * kSecondsPerDay * 1000.0);
    std::time_t secs = static_cast<std::time_t>(std::floor(ms / 1000.0));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[64];
    // The year is taken modulo 10000 to keep four digits.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d   %02d:%02d:%02d", (tm.tm_year + 1900) % 10000, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Exactly 21 characters are copied, so longer text is cut to the stamp length.
    std::memcpy(out, text, kStampLength);
    out[kStampLength] = '\0';
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm adds no zone, mirroring LocalDateTime, and normalises parts out of range, such as
    // month 13.
    std::time_t t = timegm(&tm);  // the parts are local already
    return static_cast<double>(t) / kSecondsPerDay + kUnixEpochDays;
}

}  // namespace qx::frame
