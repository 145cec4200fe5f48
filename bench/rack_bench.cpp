// The real QXproces on a pseudo-terminal against a full simulated rack (both
// racks, 36 extension boards of 16 lines, every board polled by the
// registry): (a) the processor's CPU time while the exchange is idle, as a
// share of one core; (b) its resident memory with every one of the 250 CLOs
// in use (250 telephones off hook, each hearing dial tone), against the same
// processor idle.
//   bench_rack [idle seconds, default 10]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_exchange.h"
#include "bench/summary.h"
#include "config/config_file.h"
#include "config/layout.h"
#include "config/operations.h"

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

}  // namespace

int main(int argc, char** argv) {
    const int idle_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    bench::BenchExchange ex("bench_rack");

    auto image = NewImage();
    InitialiseFile(*image);
    std::vector<uint8_t> addresses;
    for (int rack = 0; rack < kRacks; ++rack)
        for (int slot = 0; slot < kSlotsPerRack; ++slot) {
            if (CreateBoardAt(*image, board_type::AEXT16, rack, slot, kLines) != OpResult::Ok) return ex.Fail("board");
            addresses.push_back(uint8_t(rack * 32 + slot));
        }
    // One PCM master with the DX and the power supervision: the first rack's.
    image->boards[kSlotsPerRack].pcm_master = 0;
    ClearPort(*image, 1, 0, 25);
    ClearPort(*image, 1, 0, 26);
    image->header.log_level = std::getenv("QX_BENCH_DEBUG_LOG") ? 2 : 1;
    image->header.use_pccp_v2 = 1;
    if (!ex.StartRack(*image)) return ex.Fail(ex.error());
    std::vector<bench::Phone> phones;
    for (uint8_t address : addresses)
        for (int i = 0; i < kLines; ++i) {
            auto phone = ex.PhoneAt(address, uint8_t(i), false);
            if (!phone) return ex.Fail("no phone");
            phones.push_back(phone);
        }

    if (!ex.StartProcessor()) return ex.Fail(ex.error());
    const pid_t pid = ex.pid();

    const auto t_start = Clock::now();
    if (!ex.AwaitIdle(phones, 120s)) return ex.Fail("a line did not go idle");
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
            return ex.Fail("phone " + std::to_string(i) + " heard no dial tone");
        }
    }
    const long busy_rss = RssKiB(pid);
    std::printf("(b) %d CLOs in use: resident %ld KiB = %.2f x idle (%+ld KiB, %.1f KiB per CLO)\n", kClos, busy_rss,
                double(busy_rss) / double(idle_rss), busy_rss - idle_rss, double(busy_rss - idle_rss) / kClos);
    for (int i = 0; i < kClos; ++i) phones[i]->OnHook();
    int not_idle = 0;
    for (int i = 0; i < kClos; ++i)
        if (!phones[i]->WaitState(sim::port_state::Idle, i == 0 ? 30s : 1s)) ++not_idle;
    ex.Stop();
    // Told, not failed: the figures above are measured by then. The log stays for a look.
    if (not_idle)
        std::printf("    %d of the %d lines had not reported idle again after the hang-up (directory %s kept)\n",
                    not_idle, kClos, ex.dir().c_str());

    bench::Summary summary;
    summary.Add("idle CPU, full rack polled", cpu / wall * 100.0, "% of a core", 1.0, "1% of a core");
    summary.Add("resident memory, 250 CLOs in use", double(busy_rss) / 1024.0, "MiB", double(idle_rss) / 1024.0,
                "the idle processor");
    if (!not_idle) ex.Done();
    return 0;
}
