// Calls out over an analogue trunk, through the real QXproces on a
// pseudo-terminal, timed at the rack's end of the line (its wire observer):
//   (a) seizure: from the frame of the trunk number's last digit written to
//       the first byte of the seizure (the number message) for the trunk read;
//   (b) line seized to digits out: from the board's seizure acknowledge
//       written to the first byte of the digits-to-line message read, with
//       ten digits keyed after the trunk's number waiting for it.
// Each as median and 99th percentile against one frame's wire time at 115200
// baud. A pseudo-terminal has no baud rate, so the times are the processor's
// own; the target is under one frame's wire time.
//   bench_trunk [rounds, default 30]

#include "bench/bench_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "config/layout.h"
#include "config/operations.h"
#include "tools/racksim/rack.h"
#include "tools/racksim_boards/boards.h"
#include "tools/racksim_boards/extension_sim.h"
#include "tools/racksim_boards/trunk_sim.h"

using namespace qx;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace sim = qx::racksim::boards;
namespace fs = std::filesystem;

namespace {

using bench::Percentile;
using bench::WireUs;
constexpr auto kStep = 10s;
constexpr const char* kAfterNumber = "1234567890";

// The frames of one call: the caller's last digit and the board's seizure
// acknowledge up, the seizure and the digits for the trunk down.
class Watch {
public:
    void Arm(uint8_t caller_board, uint8_t caller_task, uint8_t trunk_board, uint8_t trunk_task) {
        std::lock_guard g(mutex_);
        caller_board_ = caller_board, caller_task_ = caller_task;
        trunk_board_ = trunk_board, trunk_task_ = trunk_task;
        digit_.reset(), seizure_.reset(), ack_.reset(), digits_.reset();
        armed_ = true;
    }
    void OnWire(bool up, const uint8_t* data, std::size_t n) {
        const auto now = Clock::now();
        std::lock_guard g(mutex_);
        for (std::size_t i = 0; i < n; ++i) {
            if (up) {
                if (auto r = up_.Feed(data[i]); r.message) OnUp(*r.message, now);
                continue;
            }
            if (boundary_) start_ = now, boundary_ = false;
            auto r = down_.Feed(data[i]);
            if (r.message || r.empty_frame || r.bad_checksum) boundary_ = true;
            if (r.message) OnDown(*r.message, start_);
        }
    }
    // Microseconds of (a) and (b); -1 when a frame was not seen.
    double SeizureUs() const { return Us(digit_, seizure_); }
    double DigitsUs() const { return Us(ack_, digits_); }
    std::size_t seizure_bytes() const {
        std::lock_guard g(mutex_);
        return seizure_bytes_;
    }

private:
    using Time = std::optional<Clock::time_point>;
    double Us(const Time& from, const Time& to) const {
        std::lock_guard g(mutex_);
        if (!from || !to) return -1;
        return std::chrono::duration<double, std::micro>(*to - *from).count();
    }
    void OnUp(const racksim::Message& m, Clock::time_point now) {
        if (!armed_) return;
        if (!seizure_ && m.opcode() == sim::ext_op::LineStatus && m.bytes[2] == caller_board_ &&
            m.bytes[3] == caller_task_ && (m.bytes[6] & sim::line_flag::Digit))
            digit_ = now;  // the last one counts
        if (!ack_ && m.opcode() == sim::fio_line_op::SeizureAck && m.bytes[2] == trunk_board_ &&
            m.bytes[3] == trunk_task_)
            ack_ = now;
    }
    void OnDown(const racksim::Message& m, Clock::time_point first_byte) {
        if (!armed_ || m.dest_board() != trunk_board_ || m.dest_task() != trunk_task_) return;
        if (digit_ && !seizure_ && m.opcode() == sim::fio_line_op::Number) {
            seizure_ = first_byte;
            seizure_bytes_ = 4 + m.length();
        }
        if (ack_ && !digits_ && m.opcode() == sim::fio_line_op::DigitsToLine) digits_ = first_byte;
    }

    mutable std::mutex mutex_;
    racksim::DecoderV2 up_, down_;
    bool boundary_ = true, armed_ = false;
    Clock::time_point start_{};
    uint8_t caller_board_ = 0, caller_task_ = 0, trunk_board_ = 0, trunk_task_ = 0;
    Time digit_, seizure_, ack_, digits_;
    std::size_t seizure_bytes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    Watch watch;  // outlives the rack that reports to it
    bench::BenchExchange ex("bench_trunk");

    // An AEXT16 (with the DX) and an FIO4; the first trunk takes the calls,
    // the others get numbers of their own so that they stay out of it.
    auto image = NewImage();
    InitialiseFile(*image);
    if (CreateBoardAt(*image, board_type::AEXT16, 0, 0, 16) != OpResult::Ok ||
        CreateBoardAt(*image, board_type::FIO4, 0, 1, 4) != OpResult::Ok)
        return ex.Fail("board");
    image->header.clo_close_timeout = 1;
    image->header.log_level = std::getenv("QX_BENCH_DEBUG_LOG") ? 2 : 1;
    image->header.use_pccp_v2 = 1;
    QXT_RECORD* trunk_record = nullptr;
    int spare = 0;
    for (auto& r : image->records) {
        if (r.qxt_type != qxt_type::Trunk) continue;
        if (!trunk_record) {
            trunk_record = &r;
            continue;
        }
        char number[16];
        std::snprintf(number, sizeof number, "7%d", spare++);
        r.call_number = number;
    }
    if (!trunk_record) return ex.Fail("no trunk record");
    TrunkBody& t = trunk_record->as<TrunkBody>();
    t.prefix.clear();
    t.await_dial_tone = 0;
    const std::string trunk_number = trunk_record->call_number.str();
    if (!ex.StartRack(*image, true)) return ex.Fail(ex.error());
    ex.rack().SetWireObserver([&watch](bool up, const uint8_t* d, std::size_t n) { watch.OnWire(up, d, n); });
    auto caller = ex.PhoneAt(0, 0);
    auto trunk = sim::TrunkLineAt(ex.boards(), uint8_t(trunk_record->port().board_address.get()),
                                  uint8_t(trunk_record->port().task_number.get() - 1));
    if (!caller || !trunk) return ex.Fail("no phone or trunk line");
    trunk->SetSeizureAnswer(sim::TrunkLineSim::SeizureAnswer::None);

    if (!ex.StartProcessor()) return ex.Fail(ex.error());
    if (!caller->WaitState(sim::port_state::Idle, 60s) || !trunk->WaitState(sim::trunk_state::Idle, 60s))
        return ex.Fail("the lines did not go idle");

    std::vector<double> seizure_us, digits_us;
    for (int r = 0; r < rounds; ++r) {
        const unsigned seized = trunk->State().seizures;
        if (!caller->OffHook() || !caller->WaitTone(sim::tone::Dial, kStep)) return ex.Fail("no dial tone");
        watch.Arm(caller->board(), caller->task(), trunk->board(), trunk->task());
        if (!caller->DialDtmf(trunk_number + kAfterNumber)) return ex.Fail("dialling");
        if (!trunk->WaitUntil([&](const sim::TrunkLineState& s) { return s.seizures > seized; }, kStep))
            return ex.Fail("the trunk is not seized");
        std::this_thread::sleep_for(300ms);  // every key is in before the board answers
        trunk->SendSeizureAck(true);
        if (!trunk->WaitUntil([](const sim::TrunkLineState& s) { return s.dialled == kAfterNumber; }, kStep))
            return ex.Fail("digits on the line: \"" + trunk->State().dialled + "\"");
        if (double us = watch.SeizureUs(); us >= 0) seizure_us.push_back(us);
        if (double us = watch.DigitsUs(); us >= 0) digits_us.push_back(us);
        if (!caller->OnHook() || !trunk->WaitState(sim::trunk_state::Idle, kStep) ||
            !caller->WaitState(sim::port_state::Idle, kStep))
            return ex.Fail("call not ended");
        std::this_thread::sleep_for(1200ms);  // the CLO closes (close time-out 1 s)
    }
    ex.Stop();

    const double frame_us = WireUs(watch.seizure_bytes());
    std::printf("one frame on the wire: the trunk's seizure is %zu bytes = %.0f us at 115200 baud\n",
                watch.seizure_bytes(), frame_us);
    auto report = [&](const char* what, const std::vector<double>& v) {
        const double med = Percentile(v, 0.5), p99 = Percentile(v, 0.99);
        std::printf("%s\n  n=%zu  median %.1f us, p99 %.1f us = %.3f / %.3f frame; target under 1 frame: median %s, "
                    "p99 %s\n",
                    what, v.size(), med, p99, med / frame_us, p99 / frame_us, med < frame_us ? "met" : "MISSED",
                    p99 < frame_us ? "met" : "MISSED");
    };
    report("(a) last digit of the trunk's number -> seizure of the trunk", seizure_us);
    report("(b) board's seizure acknowledge -> the waiting digits on the line", digits_us);
    ex.Done();
    return 0;
}
