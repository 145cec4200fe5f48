// Ordinary calls through the real QXproces on a pseudo-terminal, timed at the
// rack's end of the line (its wire observer): (a) from the last byte of a
// hook-off frame written to the first byte of the dial-tone port status read
// back, (b) from the last dialled digit's frame to the first byte of the B
// port's seizure, each as median and 99th percentile and as a share of one
// frame's wire time at 115200 baud; (c) calls per second with many pairs
// calling at once, against what the line itself could carry for the bytes
// those calls need. A pseudo-terminal has no baud rate, so the times here are
// the processor's own (and the simulator's); the line adds its wire time.
//   bench_call [calls for (a)/(b), default 300] [calls per pair for (c), default 10] [pairs for (c), 1-14, default 14]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_exchange.h"
#include "bench/summary.h"
#include "config/config_file.h"
#include "config/layout.h"
#include "config/operations.h"
#include "tools/racksim_boards/dx_sim.h"

using namespace qx;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace sim = qx::racksim::boards;
namespace fs = std::filesystem;

namespace {

using bench::kBytesPerSecond;
using bench::Percentile;
constexpr auto kStep = 10s;
constexpr int kBenchBoards = 2, kLines = 16;

double WireMs(std::size_t bytes) { return double(bytes) * 1000.0 / kBytesPerSecond; }

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Label(const std::string& status_path, const std::string& name) {
    std::string s = ReadText(status_path);
    auto at = s.find(name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    return s.substr(at, s.find('\n', at) - at);
}

template <class F>
bool Eventually(F f, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return f();
}

// Frames on the line in both directions, with the times a test waits for.
class LineWatch {
public:
    // Bytes towards the processor are timed when their write returned, bytes
    // from it when read; a frame read is timed by the chunk of its first byte.
    void OnWire(bool to_processor, const uint8_t* data, std::size_t n) {
        const auto now = Clock::now();
        std::lock_guard g(mutex_);
        (to_processor ? bytes_up_ : bytes_down_) += n;
        for (std::size_t i = 0; i < n; ++i) {
            if (to_processor) {
                auto r = up_.Feed(data[i]);
                if (r.message) OnUp(*r.message, now);
                continue;
            }
            if (at_boundary_) {
                frame_start_ = now;
                at_boundary_ = false;
            }
            auto r = down_.Feed(data[i]);
            if (r.message || r.empty_frame || r.bad_checksum) at_boundary_ = true;
            if (r.message) OnDown(*r.message, frame_start_);
        }
    }

    // Arms one measurement: from A's next hook-off (or last digit) written to
    // A's next dial-state status (or B's next seizure) read.
    void ArmDialTone(const sim::ExtensionSim& a) {
        std::lock_guard g(mutex_);
        a_board_ = a.board(), a_task_ = a.task();
        hook_off_at_.reset(), dial_status_at_.reset();
        want_ = Want::DialTone;
    }
    void ArmSeizure(const sim::ExtensionSim& a, const sim::ExtensionSim& b) {
        std::lock_guard g(mutex_);
        a_board_ = a.board(), a_task_ = a.task(), b_board_ = b.board(), b_task_ = b.task();
        digit_at_.reset(), seizure_at_.reset();
        want_ = Want::Seizure;
    }
    // The measured time in microseconds, or -1 when a frame was not seen.
    double DialToneUs() const {
        std::lock_guard g(mutex_);
        return Us(hook_off_at_, dial_status_at_);
    }
    double SeizureUs() const {
        std::lock_guard g(mutex_);
        return Us(digit_at_, seizure_at_);
    }
    std::size_t status_frame_bytes() const {
        std::lock_guard g(mutex_);
        return status_frame_bytes_;
    }
    std::size_t hook_frame_bytes() const {
        std::lock_guard g(mutex_);
        return hook_frame_bytes_;
    }
    std::pair<uint64_t, uint64_t> Bytes() const {
        std::lock_guard g(mutex_);
        return {bytes_up_, bytes_down_};
    }

private:
    enum class Want { None, DialTone, Seizure };
    using Time = std::optional<Clock::time_point>;
    static double Us(const Time& from, const Time& to) {
        if (!from || !to) return -1;
        return std::chrono::duration<double, std::micro>(*to - *from).count();
    }
    void OnUp(const racksim::Message& m, Clock::time_point now) {
        if (m.opcode() != sim::ext_op::LineStatus || m.bytes[2] != a_board_ || m.bytes[3] != a_task_) return;
        const uint8_t flags = m.bytes[6];
        if (want_ == Want::DialTone && !hook_off_at_ && (flags & sim::line_flag::HookOff) &&
            !(flags & sim::line_flag::Digit)) {
            hook_off_at_ = now;
            hook_frame_bytes_ = 4 + m.length();
        }
        if (want_ == Want::Seizure && !seizure_at_ && (flags & sim::line_flag::Digit)) digit_at_ = now;  // the last counts
    }
    void OnDown(const racksim::Message& m, Clock::time_point first_byte) {
        if (want_ == Want::DialTone && hook_off_at_ && !dial_status_at_ && m.dest_board() == a_board_ &&
            m.dest_task() == a_task_) {
            auto s = sim::DecodePortStatus(m);
            if (s && s->state == sim::port_state::Dial) {
                dial_status_at_ = first_byte;
                status_frame_bytes_ = 4 + m.length();
            }
        }
        if (want_ == Want::Seizure && digit_at_ && !seizure_at_ && m.opcode() == sim::ext_op::SeizureCli &&
            m.dest_board() == b_board_ && m.dest_task() == b_task_)
            seizure_at_ = first_byte;
    }

    mutable std::mutex mutex_;
    racksim::DecoderV2 up_, down_;
    bool at_boundary_ = true;
    Clock::time_point frame_start_{};
    uint64_t bytes_up_ = 0, bytes_down_ = 0;
    Want want_ = Want::None;
    uint8_t a_board_ = 0, a_task_ = 0, b_board_ = 0, b_task_ = 0;
    Time hook_off_at_, dial_status_at_, digit_at_, seizure_at_;
    std::size_t status_frame_bytes_ = 0, hook_frame_bytes_ = 0;
};

struct Line {
    std::shared_ptr<sim::ExtensionSim> phone;
    std::string number;
};

// One call released by A (B's early hang-up waits for its answer guard);
// empty when it went through, else the step that did not come. Measures (a)
// and (b) when `watch` is given.
std::string Call(const Line& A, const Line& B, LineWatch* watch, double* dial_us, double* seize_us,
                 double* loaded_dial_us = nullptr) {
    auto& a = *A.phone;
    auto& b = *B.phone;
    auto after = [](const sim::ExtensionSim& p, unsigned mark, auto done) {
        return p.WaitUntil([&](const sim::PhoneState& s) { return s.statuses > mark && done(s); }, kStep);
    };
    auto statuses = [](const sim::ExtensionSim& p) { return p.State().statuses; };
    auto failed = [&](const char* step) { return A.number + " -> " + B.number + ": " + step; };
    unsigned ma = statuses(a), mb = statuses(b);
    if (watch) watch->ArmDialTone(a);
    if (loaded_dial_us) a.ClearHistory();
    if (!a.OffHook() || !after(a, ma, [](auto& s) { return s.heard_tone == sim::tone::Dial; }))
        return failed("no dial tone");
    if (loaded_dial_us) {
        // At the message level: the phone's hook-off sent to its dial-state status received.
        std::optional<Clock::time_point> off;
        for (const auto& e : a.History()) {
            if (e.kind == sim::PhoneEvent::Kind::HookOff) off = e.time;
            if (off && e.kind == sim::PhoneEvent::Kind::Status && e.value == sim::port_state::Dial) {
                *loaded_dial_us = std::chrono::duration<double, std::micro>(e.time - *off).count();
                break;
            }
        }
    }
    if (watch) {
        *dial_us = watch->DialToneUs();
        watch->ArmSeizure(a, b);
    }
    ma = statuses(a);
    if (!a.DialDtmf(B.number) || !after(b, mb, [](auto& s) { return s.ringing; })) return failed("B does not ring");
    if (!after(a, ma, [](auto& s) { return s.heard_tone == sim::tone::Ringing; })) return failed("no ringing tone");
    if (watch) *seize_us = watch->SeizureUs();
    ma = statuses(a), mb = statuses(b);
    if (!b.Answer() || !after(a, ma, [](auto& s) { return s.channel != sim::kNoChannel; }) ||
        !after(b, mb, [](auto& s) { return s.channel != sim::kNoChannel; }))
        return failed("no PCM channels");
    ma = statuses(a), mb = statuses(b);
    if (!a.OnHook() || !after(b, mb, [](auto& s) { return s.heard_tone == sim::tone::Busy; }))
        return failed("B hears no busy tone");
    mb = statuses(b);
    auto idle = [](auto& s) { return s.status->state == sim::port_state::Idle && s.channel == sim::kNoChannel; };
    if (!b.OnHook() || !after(a, ma, idle) || !after(b, mb, idle)) return failed("not idle");
    return {};
}

// Voluntary context switches of the process's threads: each is a thread
// going to sleep, to be woken by another; fewer per call means fewer
// hand-overs, whatever the machine's load. The wake-up walk, which sleeps
// by the clock, is left out.
long long Wakeups(pid_t pid) {
    long long total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        if (ReadText(task.path() / "comm") == "wakeup\n") continue;
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atoll(line.c_str() + 24);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const int latency_calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    // A pty has no baud rate: much more than 250 calls inside the CLOs' close
    // time-out would run the pool dry, which a real line cannot reach.
    const int calls_per_pair = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    LineWatch watch;  // outlives the rack that reports to it
    bench::BenchExchange ex("bench_call");
    const std::string& dir = ex.dir();
    const std::string status = dir + "/status";

    // Two AEXT16 boards of 16 lines, the first carries the DX; operating log only.
    auto image = NewImage();
    InitialiseFile(*image);
    for (int slot = 0; slot < kBenchBoards; ++slot)
        if (CreateBoardAt(*image, board_type::AEXT16, 0, slot, kLines) != OpResult::Ok) return ex.Fail("board");
    image->header.clo_close_timeout = 1;
    image->header.log_level = std::getenv("QX_BENCH_DEBUG_LOG") ? 2 : 1;
    image->header.use_pccp_v2 = 1;
    if (!ex.StartRack(*image)) return ex.Fail(ex.error());
    sim::SimRack& boards = ex.boards();
    ex.rack().SetWireObserver([&watch](bool up, const uint8_t* d, std::size_t n) { watch.OnWire(up, d, n); });
    std::vector<Line> lines;
    for (int b = 0; b < kBenchBoards; ++b)
        for (int i = 0; i < kLines; ++i) {
            Line l{ex.PhoneAt(uint8_t(b), uint8_t(i)), image->records[PortRecordNumber(b, i)].call_number.str()};
            if (!l.phone || l.number.empty()) return ex.Fail("no phone or number");
            lines.push_back(l);
        }

    // The processor.
    // The status file is rewritten on every label change (on the thread that
    // counts the conversation), so it is left out unless asked for.
    const bool with_status = std::getenv("QX_BENCH_STATUS_FILE") != nullptr;
    std::vector<std::string> extra;
    if (with_status) extra = {"--status-file", status};
    if (!ex.StartProcessor(extra)) return ex.Fail(ex.error());
    const pid_t pid = ex.pid();

    const auto t_start = Clock::now();
    if (with_status && !Eventually([&] { return Label(status, "RegistryLabel") == "Operating"; }, 60s))
        return ex.Fail("the registry did not reach Operating");
    std::vector<bench::Phone> phones;
    for (auto& l : lines) phones.push_back(l.phone);
    if (!ex.AwaitIdle(phones, 30s)) return ex.Fail("a line did not go idle");
    std::printf("processor in operation after %.1f s\n", std::chrono::duration<double>(Clock::now() - t_start).count());

    // (a) and (b): one call at a time between changing pairs.
    std::vector<double> dial_us, seize_us;
    const int n = int(lines.size());
    const long long wakeups0 = Wakeups(pid);
    for (int i = 0; i < latency_calls; ++i) {
        const int a = (i * 7) % n, b = (a + 1 + i % (n - 1)) % n;
        double d = -1, s = -1;
        if (auto fault = Call(lines[a], lines[b], &watch, &d, &s); !fault.empty())
            return ex.Fail("call " + std::to_string(i) + ": " + fault);
        if (d >= 0) dial_us.push_back(d);
        if (s >= 0) seize_us.push_back(s);
    }
    const double wakeups_per_call = double(Wakeups(pid) - wakeups0) / latency_calls;
    const std::size_t status_bytes = watch.status_frame_bytes();
    const double frame_us = WireMs(status_bytes) * 1000.0;
    std::printf("\none frame on the wire: the dial-tone port status is %zu bytes = %.0f us at 115200 baud "
                "(the hook-off frame %zu bytes = %.0f us)\n",
                status_bytes, frame_us, watch.hook_frame_bytes(), WireMs(watch.hook_frame_bytes()) * 1000.0);
    auto report = [&](const char* what, const std::vector<double>& v) {
        const double med = Percentile(v, 0.5), p99 = Percentile(v, 0.99), mx = Percentile(v, 1.0);
        std::printf("%-40s n=%zu  median %7.1f us = %.3f frame  p99 %7.1f us = %.3f frame  max %7.1f us\n", what,
                    v.size(), med, med / frame_us, p99, p99 / frame_us, mx);
        std::printf("%-40s target median < 0.1 frame: %s, p99 < 1 frame: %s\n", "", med < 0.1 * frame_us ? "met" : "MISSED",
                    p99 < frame_us ? "met" : "MISSED");
    };
    report("(a) hook-off frame -> dial-tone status", dial_us);
    report("(b) last digit frame -> B seizure", seize_us);
    std::printf("%-40s %.1f (the processor's threads going to sleep, one call after another)\n",
                "thread wake-ups per call", wakeups_per_call);
    bench::Summary summary;
    summary.Add("hook-off -> dial tone, median", Percentile(dial_us, 0.5), "us", frame_us, "one frame's wire time");
    summary.Add("hook-off -> dial tone, 99th percentile", Percentile(dial_us, 0.99), "us", frame_us,
                "one frame's wire time");

    // (c): 28 lines in 14 pairs calling at once, each pair call after call;
    // the DX has 29 free timeslots.
    std::this_thread::sleep_for(2s);  // the CLOs of (a)/(b) close first (close time-out 1 s)
    const int kPairs = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 14) : 14;
    const auto [up0, down0] = watch.Bytes();
    std::mutex faults_mutex;
    std::vector<std::string> faults;
    std::vector<double> loaded_dial_us;
    std::latch go(kPairs);
    std::vector<std::thread> pairs;
    const auto t0 = Clock::now();
    for (int p = 0; p < kPairs; ++p)
        pairs.emplace_back([&, p] {
            go.arrive_and_wait();
            for (int c = 0; c < calls_per_pair; ++c) {
                const Line& a = lines[2 * p + c % 2];
                const Line& b = lines[2 * p + 1 - c % 2];
                double d = -1;
                auto fault = Call(a, b, nullptr, nullptr, nullptr, &d);
                std::lock_guard g(faults_mutex);
                if (d >= 0) loaded_dial_us.push_back(d);
                if (!fault.empty()) {
                    faults.push_back(fault);
                    return;
                }
            }
        });
    for (auto& t : pairs) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto [up1, down1] = watch.Bytes();
    const int calls = kPairs * calls_per_pair;
    const double up_per_call = double(up1 - up0) / calls, down_per_call = double(down1 - down0) / calls;
    const double rate = calls / seconds;
    const double line_limit = kBytesPerSecond / std::max(up_per_call, down_per_call);  // full duplex
    std::printf("\n(c) %d pairs at once, %d calls in %.2f s: %.1f calls/s (%d failed)\n", kPairs, calls, seconds, rate,
                int(faults.size()));
    for (auto& f : faults) std::printf("    failed: %s\n", f.c_str());
    report("    hook-off -> dial-tone status (messages)", loaded_dial_us);
    std::printf("    bytes per call: %.1f rack->processor, %.1f processor->rack (%.1f both)\n", up_per_call,
                down_per_call, up_per_call + down_per_call);
    std::printf("    the line carries at most %.1f calls/s (busier direction at %.0f bytes/s; %.1f calls/s if both "
                "directions shared one %.0f bytes/s)\n",
                line_limit, kBytesPerSecond, kBytesPerSecond / (up_per_call + down_per_call), kBytesPerSecond);
    summary.Add("calls per second", rate, "calls/s", line_limit, "the line's limit");
    std::printf("    processor rate / line limit = %.1f: %s\n", rate / line_limit,
                rate > line_limit ? "the line limits the call rate, not the processor"
                                  : "the PROCESSOR limits the call rate");

    // Nothing may be left over.
    const bool back_to_zero =
        !with_status || Eventually([&] { return Label(status, "ConversationsLabel") == "0"; }, 20s);
    auto dx = sim::DxOf(boards, 0);
    std::printf("\nafterwards: conversations %s, total %s, DX timeslots in use %d\n",
                with_status ? Label(status, "ConversationsLabel").c_str() : "(no status file)",
                with_status ? Label(status, "TotalLabel").c_str() : "-", dx ? dx->BusyCount() : -1);
    ex.Stop();
    const std::string log = ReadText(dir + "/" + std::string(frame::LogFileName(frame::kBuildPlatform)));
    int errors = 0;
    for (std::size_t at = 0; (at = log.find(": #", at)) != std::string::npos; ++at) ++errors;
    std::printf("numbered error lines in the log: %d\n", errors);
    if (!faults.empty() || !back_to_zero || errors) return ex.Fail("calls failed or something was left over");
    ex.Done();
    return 0;
}
