// The build-up of a conference on the DX's bus, through the real QXproces on
// a pseudo-terminal, seen at the rack's end of the line (its wire observer):
// the caller dials a conference of N members; they all lift their handsets
// together; timed from the first answer's frame read to the first byte of the
// DX command that puts all N + 1 timeslots on the bus. Reported for N = 2, 5
// and 10 as median and 99th percentile, with the frames and bytes the
// processor sent down the line in that time and their wire time at 115200
// baud. A pseudo-terminal has no baud rate, so the times are the processor's
// own; on a real line the frames take their wire time on top.
//   bench_conference [rounds, default 20]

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

using namespace qx;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace sim = qx::racksim::boards;
namespace fs = std::filesystem;

namespace {

using bench::Percentile;
using bench::WireUs;
constexpr auto kStep = 10s;
constexpr int kLines = 16, kCaller = 0, kFirstMember = 1;
constexpr uint8_t kDxOpcode = 0x17, kDxConference = 3, kDxConferenceGated = 4;
struct Size {
    int members;
    const char* number;
};
constexpr Size kSizes[] = {{2, "91"}, {5, "92"}, {10, "93"}};  // the extensions have 10..25

// One build-up: the first member's answer up, then every frame down until
// the conference command with all the timeslots.
class Watch {
public:
    void Arm(uint8_t board, int first_task, int members) {
        std::lock_guard g(mutex_);
        board_ = board, first_task_ = first_task, members_ = members;
        answer_.reset(), done_.reset();
        frames_ = dx_frames_ = 0, bytes_ = 0;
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
    // Microseconds, -1 when not seen; the frames and bytes sent meanwhile.
    double Us(int* frames, int* dx_frames, std::size_t* bytes) const {
        std::lock_guard g(mutex_);
        *frames = frames_, *dx_frames = dx_frames_, *bytes = bytes_;
        if (!answer_ || !done_) return -1;
        return std::chrono::duration<double, std::micro>(*done_ - *answer_).count();
    }

private:
    void OnUp(const racksim::Message& m, Clock::time_point now) {
        if (!armed_ || answer_ || m.opcode() != sim::ext_op::LineStatus || m.bytes[2] != board_) return;
        const int task = m.bytes[3];
        if (task >= first_task_ && task < first_task_ + members_ && (m.bytes[6] & sim::line_flag::HookOff))
            answer_ = now;
    }
    void OnDown(const racksim::Message& m, Clock::time_point first_byte) {
        if (!armed_ || !answer_ || done_) return;
        ++frames_;
        bytes_ += 4 + m.length();
        if (m.opcode() != kDxOpcode) return;
        ++dx_frames_;
        if ((m.bytes[6] == kDxConference || m.bytes[6] == kDxConferenceGated) && m.bytes[7] == members_ + 1)
            done_ = first_byte;
    }
    mutable std::mutex mutex_;
    racksim::DecoderV2 up_, down_;
    bool boundary_ = true, armed_ = false;
    Clock::time_point start_{};
    uint8_t board_ = 0;
    int first_task_ = 0, members_ = 0;
    std::optional<Clock::time_point> answer_, done_;
    int frames_ = 0, dx_frames_ = 0;
    std::size_t bytes_ = 0;
};

bool Idle(const sim::PhoneState& s) {
    return !s.hook_off && s.status && s.status->state == sim::port_state::Idle && s.channel == sim::kNoChannel &&
           !s.ringing;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    Watch watch;  // outlives the rack that reports to it
    bench::BenchExchange ex("bench_conference");

    // One AEXT16 that carries the DX: the caller and ten members; one
    // conference service per size, each with the first members.
    auto image = NewImage();
    InitialiseFile(*image);
    if (CreateBoardAt(*image, board_type::AEXT16, 0, 0, kLines) != OpResult::Ok) return ex.Fail("board");
    image->header.clo_close_timeout = 1;
    image->header.log_level = std::getenv("QX_BENCH_DEBUG_LOG") ? 2 : 1;
    image->header.use_pccp_v2 = 1;
    for (int s = 0; s < int(std::size(kSizes)); ++s) {
        if (CreateService(*image, s, qxt_type::Conference) != OpResult::Ok) return ex.Fail("service");
        QXT_RECORD& r = image->records[VirtualRecordNumber(s)];
        r.call_number = kSizes[s].number;
        auto& body = r.as<ConferenceBody>();
        body.collect_members = 0;
        body.auto_answer = 0;
        for (int m = 0; m < kSizes[s].members; ++m)
            body.members[m] = image->records[PortRecordNumber(0, kFirstMember + m)].call_number.view();
    }
    if (!ex.StartRack(*image)) return ex.Fail(ex.error());
    ex.rack().SetWireObserver([&watch](bool up, const uint8_t* d, std::size_t n) { watch.OnWire(up, d, n); });
    std::vector<bench::Phone> phones;
    for (int i = 0; i < kLines; ++i) {
        auto p = ex.PhoneAt(0, uint8_t(i));
        if (!p) return ex.Fail("no phone");
        phones.push_back(p);
    }

    if (!ex.StartProcessor()) return ex.Fail(ex.error());
    if (!ex.AwaitIdle(phones, 60s)) return ex.Fail("a line did not go idle");

    auto& caller = *phones[kCaller];
    auto all_idle = [&] {
        for (auto& p : phones)
            if (!p->WaitUntil(Idle, kStep)) return false;
        return true;
    };
    std::printf("conference build-up: first member's answer -> the DX command with every timeslot on the bus\n");
    for (const Size& size : kSizes) {
        std::vector<double> us;
        int frames = 0, dx_frames = 0;
        std::size_t bytes = 0;
        for (int r = 0; r < rounds; ++r) {
            if (!caller.OffHook() || !caller.WaitTone(sim::tone::Dial, kStep) || !caller.DialDtmf(size.number))
                return ex.Fail("conference dialled");
            for (int m = 0; m < size.members; ++m)
                if (!phones[kFirstMember + m]->WaitState(sim::port_state::Ringing, kStep))
                    return ex.Fail("a member is not rung");
            watch.Arm(caller.board(), phones[kFirstMember]->task(), size.members);
            for (int m = 0; m < size.members; ++m) phones[kFirstMember + m]->Answer();
            bool built = false;
            for (auto until = Clock::now() + kStep; !built && Clock::now() < until;) {
                built = watch.Us(&frames, &dx_frames, &bytes) >= 0;
                if (!built) std::this_thread::sleep_for(1ms);
            }
            if (!built) return ex.Fail("the conference was not built");
            us.push_back(watch.Us(&frames, &dx_frames, &bytes));
            // The owner ends it; the members hear busy tone and hang up.
            if (!caller.OnHook()) return ex.Fail("caller hangs up");
            for (int m = 0; m < size.members; ++m) {
                auto& p = *phones[kFirstMember + m];
                if (!p.WaitTone(sim::tone::Busy, kStep) || !p.OnHook()) return ex.Fail("member released");
            }
            if (!all_idle()) return ex.Fail("conference not ended");
            std::this_thread::sleep_for(1200ms);  // the CLO closes (close time-out 1 s)
        }
        const double med = Percentile(us, 0.5), p99 = Percentile(us, 0.99);
        std::printf("  %2d members: n=%zu  median %.1f us, p99 %.1f us; last round sent %d frames (%d to the DX), "
                    "%zu bytes = %.0f us on the wire\n",
                    size.members, us.size(), med, p99, frames, dx_frames, bytes, WireUs(bytes));
    }
    ex.Stop();
    ex.Done();
    return 0;
}
