// Calls that reach many ports, through the real QXproces on a pseudo-terminal,
// timed at the rack's end of the line (its wire observer):
//   (a) a ringing group of ten members: from the last dialled digit's frame
//       written to the first byte of the last member's seizure read;
//   (b) paging a service group of 64 extensions: from the last dialled
//       digit's frame written to the first byte of the paging start broadcast.
// Each as median and 99th percentile, against the wire time at 115200 baud of
// the frames the call needs in that time (the ten seizures; the broadcast)
// and of one frame. A pseudo-terminal has no baud rate, so the times are the
// processor's own; the target is that it adds less than one frame's wire time
// to what the line itself takes.
//   bench_group [rounds, default 30]

#include "bench/bench_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "config/layout.h"
#include "config/operations.h"
#include "tools/racksim/rack.h"
#include "tools/racksim_boards/boards.h"
#include "tools/racksim_boards/extension_sim.h"

using namespace qx;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace sim = qx::racksim::boards;
namespace fs = std::filesystem;

namespace {

using bench::Percentile;
using bench::WireUs;
constexpr auto kStep = 10s;
constexpr int kBenchBoards = 5, kLines = 16, kMembers = 10, kPaged = 64;
constexpr int kCaller = 0, kFirstMember = 1, kPager = 11;  // board 0; the paged lines are boards 1..4
constexpr const char* kGroupNumber = "91";  // the extensions have 10..89
constexpr const char* kPagingNumber = "90";

// The frames of one measurement: the caller's last digit up, then the
// member seizures or the paging start down.
class Watch {
public:
    void Arm(uint8_t board, uint8_t task, bool paging) {
        std::lock_guard g(mutex_);
        board_ = board, task_ = task, paging_ = paging;
        digit_.reset(), done_.reset();
        seizures_ = 0, needed_bytes_ = 0;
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
    // Microseconds and the bytes of the needed frames; -1 when not seen.
    double Us(std::size_t* needed) const {
        std::lock_guard g(mutex_);
        if (needed) *needed = needed_bytes_;
        if (!digit_ || !done_) return -1;
        return std::chrono::duration<double, std::micro>(*done_ - *digit_).count();
    }

private:
    void OnUp(const racksim::Message& m, Clock::time_point now) {
        if (!armed_ || done_ || m.opcode() != sim::ext_op::LineStatus || m.bytes[2] != board_ || m.bytes[3] != task_)
            return;
        if (m.bytes[6] & sim::line_flag::Digit) digit_ = now;  // the last one counts
    }
    void OnDown(const racksim::Message& m, Clock::time_point first_byte) {
        if (!armed_ || !digit_ || done_) return;
        if (paging_ && m.dest_board() == 0x7F && m.dest_task() == 0x7F && m.opcode() == 0x1D &&
            (m.bytes[6] & 0xE0) == 0xA0) {
            needed_bytes_ += 4 + m.length();
            done_ = first_byte;
        }
        if (!paging_ && m.opcode() == sim::ext_op::SeizureCli && m.dest_board() == board_) {
            needed_bytes_ += 4 + m.length();
            if (++seizures_ == kMembers) done_ = first_byte;
        }
    }
    mutable std::mutex mutex_;
    racksim::DecoderV2 up_, down_;
    bool boundary_ = true, armed_ = false, paging_ = false;
    Clock::time_point start_{};
    uint8_t board_ = 0, task_ = 0;
    std::optional<Clock::time_point> digit_, done_;
    int seizures_ = 0;
    std::size_t needed_bytes_ = 0;
};

bool Idle(const sim::PhoneState& s) {
    return !s.hook_off && s.status && s.status->state == sim::port_state::Idle && s.channel == sim::kNoChannel &&
           !s.ringing && !s.paged;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    Watch watch;  // outlives the rack that reports to it
    bench::BenchExchange ex("bench_group");

    // Five AEXT16 boards; the first carries the DX, the caller, the ten
    // members and the pager; the other four are the paged group 5.
    auto image = NewImage();
    InitialiseFile(*image);
    for (int slot = 0; slot < kBenchBoards; ++slot)
        if (CreateBoardAt(*image, board_type::AEXT16, 0, slot, kLines) != OpResult::Ok) return ex.Fail("board");
    image->header.clo_close_timeout = 1;
    image->header.log_level = std::getenv("QX_BENCH_DEBUG_LOG") ? 2 : 1;
    image->header.use_pccp_v2 = 1;
    for (int b = 1; b < kBenchBoards; ++b)
        for (int i = 0; i < kLines; ++i) image->records[PortRecordNumber(b, i)].b_groups.set(4, true);
    if (CreateService(*image, 0, qxt_type::RingingGroup) != OpResult::Ok ||
        CreateService(*image, 1, qxt_type::PagingCall) != OpResult::Ok)
        return ex.Fail("service");
    QXT_RECORD& group = image->records[VirtualRecordNumber(0)];
    group.call_number = kGroupNumber;
    for (int m = 0; m < kMembers; ++m)
        group.as<RingingGroupBody>().members[m] = image->records[PortRecordNumber(0, kFirstMember + m)].call_number.view();
    QXT_RECORD& paging = image->records[VirtualRecordNumber(1)];
    paging.call_number = kPagingNumber;
    paging.a_groups.clear();
    paging.a_groups.set(4, true);
    paging.as<PagingBody>().timeout_minutes.set(1);
    if (!ex.StartRack(*image)) return ex.Fail(ex.error());
    ex.rack().SetWireObserver([&watch](bool up, const uint8_t* d, std::size_t n) { watch.OnWire(up, d, n); });
    std::vector<bench::Phone> phones;
    for (int b = 0; b < kBenchBoards; ++b)
        for (int i = 0; i < kLines; ++i) {
            auto p = ex.PhoneAt(uint8_t(b), uint8_t(i));
            if (!p) return ex.Fail("no phone");
            phones.push_back(p);
        }

    if (!ex.StartProcessor()) return ex.Fail(ex.error());
    if (!ex.AwaitIdle(phones, 60s)) return ex.Fail("a line did not go idle");

    auto& caller = *phones[kCaller];
    auto& pager = *phones[kPager];
    auto all_idle = [&] {
        for (auto& p : phones)
            if (!p->WaitUntil(Idle, kStep)) return false;
        return true;
    };
    auto dial = [&](sim::ExtensionSim& a, const char* number, bool paging) {
        if (!a.OffHook() || !a.WaitTone(sim::tone::Dial, kStep)) return false;
        watch.Arm(a.board(), a.task(), paging);
        return a.DialDtmf(number);
    };
    std::vector<double> group_us, paging_us;
    std::size_t group_bytes = 0, paging_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        // (a) every member rings, then the caller gives up.
        if (!dial(caller, kGroupNumber, false)) return ex.Fail("group call dialled");
        for (int m = 0; m < kMembers; ++m)
            if (!phones[kFirstMember + m]->WaitRinging(kStep)) return ex.Fail("a member does not ring");
        if (double us = watch.Us(&group_bytes); us >= 0) group_us.push_back(us);
        if (!caller.OnHook() || !all_idle()) return ex.Fail("group call not ended");
        // (b) the paging start, then the pager hangs up.
        if (!dial(pager, kPagingNumber, true)) return ex.Fail("paging dialled");
        for (int i = 0; i < kPaged; ++i)
            if (!phones[kLines + i]->WaitUntil([](const sim::PhoneState& s) { return s.paged.has_value(); }, kStep))
                return ex.Fail("an extension is not paged");
        if (double us = watch.Us(&paging_bytes); us >= 0) paging_us.push_back(us);
        if (!pager.OnHook() || !all_idle()) return ex.Fail("paging not ended");
        std::this_thread::sleep_for(1200ms);  // the CLOs close (close time-out 1 s)
    }
    ex.Stop();

    const double seizure_frame_us = WireUs(group_bytes / kMembers);
    std::printf("one frame on the wire: a member seizure is %zu bytes = %.0f us at 115200 baud\n",
                group_bytes / kMembers, seizure_frame_us);
    auto report = [&](const char* what, const std::vector<double>& v, std::size_t needed_bytes) {
        const double need = WireUs(needed_bytes), med = Percentile(v, 0.5), p99 = Percentile(v, 0.99);
        std::printf("%s\n  n=%zu  median %.1f us, p99 %.1f us; the frames it needs take %.0f us on the wire "
                    "(%zu bytes): ratio median %.3f, p99 %.3f\n",
                    what, v.size(), med, p99, need, needed_bytes, med / need, p99 / need);
        // On a real line the frames take `need` anyway; the processor adds
        // what it takes beyond that.
        const double add_med = std::max(0.0, med - need), add_p99 = std::max(0.0, p99 - need);
        std::printf("  added beyond the line's own time: median %.3f frame, p99 %.3f frame; target under 1 frame: "
                    "median %s, p99 %s\n",
                    add_med / seizure_frame_us, add_p99 / seizure_frame_us,
                    add_med < seizure_frame_us ? "met" : "MISSED", add_p99 < seizure_frame_us ? "met" : "MISSED");
    };
    report("(a) ringing group of 10: last digit -> last member's seizure", group_us, group_bytes);
    report("(b) paging 64 extensions: last digit -> paging start broadcast", paging_us, paging_bytes);
    ex.Done();
    return 0;
}
