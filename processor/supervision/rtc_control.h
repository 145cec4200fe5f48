// The RTC control: the port object of the Real Time Clock individual. When
// the configuration makes the clock board the time source (rtc_source = 1),
// the processor's time is the OS time plus ClockOffset, taken from the
// board's answer after start-up; every time a user sets is written back to
// the board.
//
// Threads: RequestRtcTime runs on the wake-up thread, SetRtcTime on its
// caller's (a CLO thread or the GUI thread through SetSystemTime); `rtcLock_`
// keeps their messages apart. The answer is handled on the QXT driver thread
// inside the base's processing step and writes ClockOffset, TimeFromRtc and
// RtcRunning, all atomic. The RTC control ignores every IC input.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "processor/frame/interfaces.h"
#include "processor/ports/basic_qxt.h"

namespace qx::supervision {

constexpr uint8_t kOpRtc = 0x49;

class TRTC_CONTROL_CLASS : public ports::TBASIC_QXT_CLASS, public frame::RtcControl {
public:
    explicit TRTC_CONTROL_CLASS(const ports::PortEnv& env) : TBASIC_QXT_CLASS(env) {}

    void Init(QXT_RECORD* record, int32_t index) override;
    void Dispatch() override;
    // Writes a date-time (days since 1899-12-30, local) to the clock board.
    virtual void SetRtcTime(double new_time);
    // frame::RtcControl
    void RequestRtcTime() override;
    void SetTime(double date_time) override { SetRtcTime(date_time); }

    bool rtc_running() const { return RtcRunning.load(); }
    const char* DebugCaption() const override { return "RTC_Control debug Form"; }

protected:
    uint8_t ApplyInput(const IcInput& input) override;

private:
    void Answer();
    bool Send(const uint8_t (&bytes)[7]);

    std::mutex rtcLock_;
    std::atomic<bool> RtcRunning{false};
};

}  // namespace qx::supervision
