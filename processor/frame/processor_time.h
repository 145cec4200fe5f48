// The processor's clock: ProcessorTime (days since 1899-12-30 on the local
// clock, a fraction for the time of day), ClockOffset and TimeFromRtc.
// Shared by every thread, hence atomic.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/clock.h"

namespace qx::frame {

extern std::atomic<double> ProcessorTime;
extern std::atomic<double> ClockOffset;
extern std::atomic<bool> TimeFromRtc;

// Local date-time of a wall-clock instant as days since 1899-12-30.
double LocalDateTime(platform::WallTime t);
// OS local time on `clock` plus ClockOffset.
double ComputeProcessorTime(platform::Clock& clock);
// ProcessorTime := ComputeProcessorTime(clock).
void UpdateProcessorTime(platform::Clock& clock);

// "yyyy-mm-dd   hh:mm:ss" (21 characters and a NUL).
constexpr std::size_t kStampLength = 21;
void FormatDateTime(double date_time, char (&out)[kStampLength + 1]);
// A date-time from its parts (local).
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace qx::frame
