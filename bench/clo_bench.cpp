// The CLO input path: from a port's input call to the state handler running
// on the CLO's driver thread, with many CLOs in use; input throughput; and
// the resident memory of the process with all 250 CLOs created.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "processor/calls/clo.h"
#include "processor/frame/log.h"

using namespace qx;
using Clock = std::chrono::steady_clock;

namespace {

// Both the sender and the CLO's driver thread read this same steady clock, so their difference is
// a valid cross-thread latency.
int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Resident set size in KiB from the "VmRSS:" line; atol skips the spaces after the tag; -1 when
// the line is absent.
long VmRssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Request does nothing, so no port ever gets scheduled and the only work comes from the inputs fed
// in below.
class NoScheduler : public ports::Scheduler {
public:
    void Request(frame::QxtObject*) override {}
};

// Records when its handler saw a dialling input.
class BenchClo : public calls::TCLOclass {
public:
    using TCLOclass::TCLOclass;
    // Written by the feeding thread and read by the handler on the CLO's driver thread, hence
    // atomics.
    std::atomic<int64_t> sent_ns{0};
    std::atomic<int64_t> latency_ns{-1};
    std::atomic<int64_t> handled{0};

protected:
    // Only Dialling events count; storing latency_ns releases the feeder's spin loop, and handled
    // feeds the throughput total.
    void DispatchEvent() override {
        if (current_event == calls::clo_event::Dialling) {
            latency_ns.store(NowNs() - sent_ns.load());
            handled.fetch_add(1);
        }
    }
};

// 250 ports, port i bound to config record i, sharing one zeroed configuration whose CLO close
// time-out is 5.
struct Rig {
    std::unique_ptr<SYSTEM_CONFIG> config = std::make_unique<SYSTEM_CONFIG>();
    NoScheduler scheduler;
    ports::PortEnv port_env;
    std::vector<std::unique_ptr<ports::TBASIC_QXT_CLASS>> ports;
    calls::CallEnv env;
    std::unique_ptr<calls::CloPoolImpl> pool;

    Rig() {
        std::memset(config.get(), 0, sizeof *config);
        config->header.clo_close_timeout.set(5);
        port_env.config = config.get();
        port_env.scheduler = &scheduler;
        for (int i = 0; i < 250; ++i) {
            ports.push_back(std::make_unique<ports::TBASIC_QXT_CLASS>(port_env));
            ports.back()->Init(&config->records[i], i);
        }
        env.config = config.get();
        // The pool creates every CLO through this, which is what makes the later static_casts to
        // BenchClo valid.
        env.make_clo = [](const calls::CallEnv& e) -> calls::TBASIC_CLO_CLASS* { return new BenchClo(e); };
    }
};

}  // namespace

int main() {
    const long rss_start = VmRssKiB();
    Rig rig;
    // The pool is created only after Rig's constructor has filled env, so make_clo is already set.
    rig.pool = std::make_unique<calls::CloPoolImpl>(rig.env);

    // All 250 CLOs created and in use.
    std::vector<ports::CloRef> refs;
    for (int i = 0; i < calls::CloPoolImpl::kMaxClos; ++i) {
        ports::CloRef r = rig.pool->AcquireCLO(rig.ports[i].get());
        if (!r) {
            std::printf("acquisition %d failed\n", i);
            return 1;
        }
        refs.push_back(r);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long rss_250 = VmRssKiB();
    // The per-CLO figure is the growth divided by 250, e.g. a growth of 10240 KiB gives 41.0 KiB
    // per CLO.
    std::printf("resident memory: start %ld KiB, with 250 CLOs %ld KiB (%.1f MiB total, %.1f KiB per CLO)\n",
                rss_start, rss_250, rss_250 / 1024.0, double(rss_250 - rss_start) / 250.0);

    // Latency: one input at a time into CLO 0 while 249 others are in use.
    auto* clo0 = static_cast<BenchClo*>(calls::TBASIC_CLO_CLASS::Of(refs[0]));
    std::vector<int64_t> samples;
    constexpr int kSamples = 20000;
    samples.reserve(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        // Reset before stamping and sending, so the spin below can only end on this input's own
        // handler run.
        clo0->latency_ns.store(-1);
        clo0->sent_ns.store(NowNs());
        refs[0].clo->Dialling(refs[0].generation, rig.ports[0].get(), "1");
        // A busy spin rather than a sleep keeps the feeder's own wake-up time out of the sample.
        while (clo0->latency_ns.load() < 0) {
        }
        samples.push_back(clo0->latency_ns.load());
    }
    // With 20000 sorted samples, the median is index 10000 and the 99th percentile is index 19800.
    std::sort(samples.begin(), samples.end());
    std::printf("input to handler latency (%d samples, 250 CLOs in use): median %.1f us, p99 %.1f us, max %.1f us\n",
                kSamples, samples[kSamples / 2] / 1000.0, samples[kSamples * 99 / 100] / 1000.0,
                samples.back() / 1000.0);

    // Throughput: 4 senders, each feeding 25 CLOs round robin, never letting
    // a queue fill.
    constexpr int kSenders = 4, kPerSender = 25, kInputs = 50000;
    std::vector<std::thread> senders;
    auto t0 = Clock::now();
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int n = 0; n < kInputs; ++n) {
                // Sender s feeds CLOs 1 + 25·s through 25 + 25·s, e.g. sender 3 feeds 76..100; CLO
                // 0 is left out.
                int k = 1 + s * kPerSender + n % kPerSender;
                auto* clo = calls::TBASIC_CLO_CLASS::Of(refs[k]);
                while (clo->QueuedInputs() >= calls::TBASIC_CLO_CLASS::kQueueSize - 2) std::this_thread::yield();
                refs[k].clo->Dialling(refs[k].generation, rig.ports[k].get(), "2");
            }
        });
    }
    for (auto& t : senders) t.join();
    // Joining the senders only means every input was sent, so this polls the handled counters
    // until all 200000 are counted.
    int64_t want = int64_t(kSenders) * kInputs, got = 0;
    while (got < want) {
        got = 0;
        for (int k = 1; k <= kSenders * kPerSender; ++k)
            got += static_cast<BenchClo*>(calls::TBASIC_CLO_CLASS::Of(refs[k]))->handled.load();
        if (got < want) std::this_thread::yield();
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("throughput: %lld inputs handled by %d CLOs in %.3f s = %.0f inputs/s\n", (long long)want,
                kSenders * kPerSender, secs, want / secs);
    rig.pool->Shutdown();
    return 0;
}
