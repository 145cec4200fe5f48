// The real QXproces on a pseudo-terminal against a full simulated rack (both
// racks, 36 extension boards of 16 lines, every board polled by the
// registry): (a) the processor's CPU time while the exchange is idle, as a
// share of one core; (b) its resident memory with every one of the 250 CLOs
// in use (250 telephones off hook, each hearing dial tone), against the same
// processor idle.
//   bench_rack [idle seconds, default 10]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include "bench/spawn_processor.h"
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/summary.h"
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

constexpr int kLines = 16;
constexpr int kClos = 250;

// Time on a CPU of all of `pid`'s threads, in seconds (the scheduler's
// nanosecond count: the clock ticks of /proc/pid/stat are too coarse here).
double CpuSeconds(pid_t pid) {
    unsigned long long ns = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long on_cpu = 0;
        if (in >> on_cpu) ns += on_cpu;
    }
    return double(ns) / 1e9;
}

long RssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int Fail(const std::string& what, const std::string& dir) {
    std::fprintf(stderr, "bench_rack: %s (directory %s kept)\n", what.c_str(), dir.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int idle_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::string pattern = (fs::temp_directory_path() / "qx-rack-bench-XXXXXX").string();
    const std::string dir = ::mkdtemp(pattern.data());
    const std::string config = dir + "/" + std::string(frame::ConfigFileName(frame::kBuildPlatform));

    auto image = NewImage();
    InitialiseFile(*image);
    std::vector<uint8_t> addresses;
    for (int rack = 0; rack < kRacks; ++rack)
        for (int slot = 0; slot < kSlotsPerRack; ++slot) {
            if (CreateBoardAt(*image, board_type::AEXT16, rack, slot, kLines) != OpResult::Ok) return Fail("board", dir);
            addresses.push_back(uint8_t(rack * 32 + slot));
        }
    // One PCM master with the DX and the power supervision: the first rack's.
    image->boards[kSlotsPerRack].pcm_master = 0;
    ClearPort(*image, 1, 0, 25);
    ClearPort(*image, 1, 0, 26);
    image->header.log_level = 1;
    image->header.use_pccp_v2 = 1;
    std::string error;
    if (!platform::WriteFileAtomically(config, image.get(), sizeof *image, &error)) return Fail(error, dir);

    racksim::Rack rack;
    sim::SimRack boards;
    if (!boards.LoadFromConfigFile(config, &error)) return Fail(error, dir);
    if (!rack.Start({}, &error, racksim::Protocol::V2)) return Fail(error, dir);
    boards.Attach(rack);
    sim::ConnectPhones(boards, rack);
    std::vector<std::shared_ptr<sim::ExtensionSim>> phones;
    for (uint8_t address : addresses)
        for (int i = 0; i < kLines; ++i) {
            auto phone = sim::PhoneAt(boards, address, uint8_t(i));
            if (!phone) return Fail("no phone", dir);
            phones.push_back(phone);
        }

    const pid_t pid = qx::bench::SpawnProcessor(dir, rack.device());
    if (pid < 0) return Fail("spawn " + qx::bench::ProcessorProgram(), dir);
    auto stop = [&] {
        ::kill(pid, SIGTERM);
        int st = 0;
        ::waitpid(pid, &st, 0);
        rack.Stop();
    };

    const auto t_start = Clock::now();
    for (auto& p : phones)
        if (!p->WaitState(sim::port_state::Idle, 120s)) {
            stop();
            return Fail("a line did not go idle", dir);
        }
    std::printf("full rack: %zu lines on %zu boards in operation after %.1f s\n", phones.size(), addresses.size(),
                std::chrono::duration<double>(Clock::now() - t_start).count());

    // (a) Idle: only the registry's polling and the link's empty frames.
    std::this_thread::sleep_for(2s);
    const double cpu0 = CpuSeconds(pid);
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double cpu = CpuSeconds(pid) - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    const long idle_rss = RssKiB(pid);
    std::printf("(a) idle for %.1f s: %.4f s CPU = %.5f of one core; resident %ld KiB\n", wall, cpu, cpu / wall,
                idle_rss);

    // (b) 250 calls waiting for digits: every CLO in use.
    for (int i = 0; i < kClos; ++i) {
        auto& p = *phones[i];
        const unsigned mark = p.State().statuses;
        if (!p.OffHook() ||
            !p.WaitUntil([&](const sim::PhoneState& s) { return s.statuses > mark && s.heard_tone == sim::tone::Dial; },
                         10s)) {
            stop();
            return Fail("phone " + std::to_string(i) + " heard no dial tone", dir);
        }
    }
    const long busy_rss = RssKiB(pid);
    std::printf("(b) %d CLOs in use: resident %ld KiB = %.2f x idle (%+ld KiB, %.1f KiB per CLO)\n", kClos, busy_rss,
                double(busy_rss) / double(idle_rss), busy_rss - idle_rss, double(busy_rss - idle_rss) / kClos);
    for (int i = 0; i < kClos; ++i) phones[i]->OnHook();
    int not_idle = 0;
    for (int i = 0; i < kClos; ++i)
        if (!phones[i]->WaitState(sim::port_state::Idle, i == 0 ? 30s : 1s)) ++not_idle;
    stop();
    // Told, not failed: the figures above are measured by then.
    if (not_idle) std::printf("    %d of the %d lines had not reported idle again after the hang-up\n", not_idle, kClos);

    bench::Summary summary;
    summary.Add("idle CPU, full rack polled", cpu / wall * 100.0, "% of a core", 1.0, "1% of a core");
    summary.Add("resident memory, 250 CLOs in use", double(busy_rss) / 1024.0, "MiB", double(idle_rss) / 1024.0,
                "the idle processor");
    fs::remove_all(dir);
    return 0;
}
