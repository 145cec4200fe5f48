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
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include "bench/spawn_processor.h"
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "platform/mapped_file.h"
#include "processor/frame/platform_setting.h"
#include "tools/racksim/rack.h"
#include "tools/racksim_boards/boards.h"
#include "tools/racksim_boards/extension_sim.h"

extern char** environ;

using namespace qx;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace sim = qx::racksim::boards;
namespace fs = std::filesystem;

namespace {

constexpr double kBytesPerSecond = 115200.0 / 10.0;
constexpr auto kStep = 10s;
constexpr int kLines = 16, kCaller = 0, kFirstMember = 1;
constexpr uint8_t kDxOpcode = 0x17, kDxConference = 3, kDxConferenceGated = 4;
struct Size {
    int members;
    const char* number;
};
constexpr Size kSizes[] = {{2, "91"}, {5, "92"}, {10, "93"}};  // the extensions have 10..25

double WireUs(std::size_t bytes) { return double(bytes) * 1e6 / kBytesPerSecond; }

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

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

int Fail(const std::string& what, const std::string& dir) {
    std::fprintf(stderr, "bench_conference: %s (directory %s kept)\n", what.c_str(), dir.c_str());
    return 1;
}

bool Idle(const sim::PhoneState& s) {
    return !s.hook_off && s.status && s.status->state == sim::port_state::Idle && s.channel == sim::kNoChannel &&
           !s.ringing;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::string pattern = (fs::temp_directory_path() / "qx-conference-bench-XXXXXX").string();
    const std::string dir = ::mkdtemp(pattern.data());
    const std::string config = dir + "/" + std::string(frame::ConfigFileName(frame::kBuildPlatform));

    // One AEXT16 that carries the DX: the caller and ten members; one
    // conference service per size, each with the first members.
    auto image = NewImage();
    InitialiseFile(*image);
    if (CreateBoardAt(*image, board_type::AEXT16, 0, 0, kLines) != OpResult::Ok) return Fail("board", dir);
    image->header.clo_close_timeout = 1;
    image->header.log_level = std::getenv("QX_BENCH_DEBUG_LOG") ? 2 : 1;
    image->header.use_pccp_v2 = 1;
    for (int s = 0; s < int(std::size(kSizes)); ++s) {
        if (CreateService(*image, s, qxt_type::Conference) != OpResult::Ok) return Fail("service", dir);
        QXT_RECORD& r = image->records[VirtualRecordNumber(s)];
        r.call_number = kSizes[s].number;
        auto& body = r.as<ConferenceBody>();
        body.collect_members = 0;
        body.auto_answer = 0;
        for (int m = 0; m < kSizes[s].members; ++m)
            body.members[m] = image->records[PortRecordNumber(0, kFirstMember + m)].call_number.view();
    }
    std::string error;
    if (!platform::WriteFileAtomically(config, image.get(), sizeof *image, &error)) return Fail(error, dir);

    racksim::Rack rack;
    sim::SimRack boards;
    Watch watch;
    if (!boards.LoadFromConfigFile(config, &error)) return Fail(error, dir);
    if (!rack.Start({}, &error, racksim::Protocol::V2)) return Fail(error, dir);
    boards.Attach(rack);
    sim::ConnectPhones(boards, rack);
    rack.SetWireObserver([&watch](bool up, const uint8_t* d, std::size_t n) { watch.OnWire(up, d, n); });
    std::vector<std::shared_ptr<sim::ExtensionSim>> phones;
    for (int i = 0; i < kLines; ++i) {
        auto p = sim::PhoneAt(boards, 0, uint8_t(i));
        if (!p) return Fail("no phone", dir);
        p->SetDigitGaps(0ms, 0ms);
        phones.push_back(p);
    }

    const pid_t pid = qx::bench::SpawnProcessor(dir, rack.device());
    if (pid < 0) return Fail("spawn " + qx::bench::ProcessorProgram(), dir);
    auto stop = [&] {
        ::kill(pid, SIGTERM);
        int st = 0;
        ::waitpid(pid, &st, 0);
        rack.Stop();
    };
    for (auto& p : phones)
        if (!p->WaitState(sim::port_state::Idle, 60s)) {
            stop();
            return Fail("a line did not go idle", dir);
        }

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
                return stop(), Fail("conference dialled", dir);
            for (int m = 0; m < size.members; ++m)
                if (!phones[kFirstMember + m]->WaitState(sim::port_state::Ringing, kStep))
                    return stop(), Fail("a member is not rung", dir);
            watch.Arm(caller.board(), phones[kFirstMember]->task(), size.members);
            for (int m = 0; m < size.members; ++m) phones[kFirstMember + m]->Answer();
            bool built = false;
            for (auto until = Clock::now() + kStep; !built && Clock::now() < until;) {
                built = watch.Us(&frames, &dx_frames, &bytes) >= 0;
                if (!built) std::this_thread::sleep_for(1ms);
            }
            if (!built) return stop(), Fail("the conference was not built", dir);
            us.push_back(watch.Us(&frames, &dx_frames, &bytes));
            // The owner ends it; the members hear busy tone and hang up.
            if (!caller.OnHook()) return stop(), Fail("caller hangs up", dir);
            for (int m = 0; m < size.members; ++m) {
                auto& p = *phones[kFirstMember + m];
                if (!p.WaitTone(sim::tone::Busy, kStep) || !p.OnHook()) return stop(), Fail("member released", dir);
            }
            if (!all_idle()) return stop(), Fail("conference not ended", dir);
            std::this_thread::sleep_for(1200ms);  // the CLO closes (close time-out 1 s)
        }
        const double med = Percentile(us, 0.5), p99 = Percentile(us, 0.99);
        std::printf("  %2d members: n=%zu  median %.1f us, p99 %.1f us; last round sent %d frames (%d to the DX), "
                    "%zu bytes = %.0f us on the wire\n",
                    size.members, us.size(), med, p99, frames, dx_frames, bytes, WireUs(bytes));
    }
    stop();
    fs::remove_all(dir);
    return 0;
}
