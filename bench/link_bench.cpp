// The board link against its line: how many messages per second the receive
// machines and the distributor take, as a multiple of what the serial line
// can carry, and the time from a frame's last byte on the pseudo-terminal to
// the routed message reaching its object, as a fraction of one frame's time
// on the wire. The processor side must never be the bottleneck.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "bench/summary.h"
#include "processor/link/hdlc_routing.h"
#include "processor/link/pccp_link.h"
#include "processor/link/v2_receiver.h"
#include "platform/serial_port.h"
#include "tools/racksim/pty.h"
#include "tools/racksim/rack.h"

namespace {

using namespace qx::link;

// Bits per byte on an asynchronous line; every line-rate figure below divides the baud rate by
// this.
constexpr double kBitsPerByte = 10;  // start, 8 data, stop
using Clock = std::chrono::steady_clock;

// Counts routed messages; each benchmark compares the count with frames times iterations.
struct Counter : HdlcReceiver {
    uint64_t got = 0;
    void ReceiveHDLC(const HdlcMessage&) override { ++got; }
};

// A message from board 32 task 3 of `length` bytes.
std::vector<uint8_t> Message(int length) {
    // Bytes 0 and 1 stay zero, and from byte 6 on each byte holds its own index. The length must
    // fit the single byte at index 4.
    std::vector<uint8_t> m(length);
    m[2] = 32;
    m[3] = 3;
    m[4] = uint8_t(length);
    m[5] = 0x12;
    for (int i = 6; i < length; ++i) m[i] = uint8_t(i);
    return m;
}

// Hands each complete message to a ring; Deliver reports whether Push accepted it.
struct RingSink : V2RxSink {
    MessageRing ring;
    bool Deliver(const uint8_t* data, std::size_t n) override { return ring.Push(data, n); }
};

void BM_V2ReceiveAndRoute(benchmark::State& state) {
    const int length = int(state.range(0));
    const auto m = Message(length);
    std::vector<uint8_t> line;
    const int frames = 100;
    // Each version 2 frame is two 0xAA bytes, the length, the Sum8 checksum and then the message.
    // That is four bytes of framing, the 4 in line_rate below.
    for (int i = 0; i < frames; ++i) {
        line.insert(line.end(), {0xAA, 0xAA, uint8_t(length), Sum8(m.data(), m.size())});
        line.insert(line.end(), m.begin(), m.end());
    }
    std::mutex lock;
    AddressTable table(lock);
    Counter port;
    table.Register(32, 3, 1, &port);
    HdlcDistributor router(table, nullptr);
    RingSink sink;
    const auto started = Clock::now();
    for (auto _ : state) {
        // A fresh source and receiver in every iteration make each pass parse the same 100 frames
        // from the start.
        BufferSource source(line.data(), line.size());
        V2Receiver receiver;
        // The ring is drained after every Step, so routing keeps pace with receiving instead of
        // waiting until all 100 frames are in.
        while (receiver.Step(source, sink) != ReadStatus::Interrupted) {
            HdlcMessage out;
            while (sink.ring.Pop(out)) router.RouteMessage(out);
        }
    }
    // Any shortfall means a frame was dropped between the receiver and the port, so the figures
    // are withheld.
    if (port.got != uint64_t(frames) * state.iterations()) state.SkipWithError("messages lost");
    const double per_second = double(frames) * double(state.iterations());
    state.counters["msgs/s"] = benchmark::Counter(per_second, benchmark::Counter::kIsRate);
    // This is the message rate the line can carry. For length 14, 115200 / 10 = 11520 bytes/s over
    // 18-byte frames gives 640 messages/s. x_line_rate, as a rate counter, is the measured rate
    // divided by that figure.
    const double line_rate = 115200.0 / kBitsPerByte / (length + 4);
    state.counters["x_line_rate"] = benchmark::Counter(per_second / line_rate, benchmark::Counter::kIsRate);
    const double seconds = state.iterations() ? std::chrono::duration<double>(Clock::now() - started).count() : 0;
    if (length == 14 && seconds > 0)
        qx::bench::Summary().Add("V2 link + distributor, 14-byte messages", per_second / seconds, "msgs/s", line_rate,
                                 "the line's message rate");
}
BENCHMARK(BM_V2ReceiveAndRoute)->Arg(7)->Arg(14)->Arg(128);

// Version 1 frames carry a sequence number, so encoding happens in a paused section and the
// numbers run on modulo 128. With 100 frames per pass, the second pass starts at 100 and the third
// at 200 % 128 = 72.
void BM_V1ReceiveAndRoute(benchmark::State& state) {
    const int length = int(state.range(0));
    const auto m = Message(length);
    std::mutex lock;
    AddressTable table(lock);
    Counter port;
    table.Register(32, 3, 1, &port);
    HdlcDistributor router(table, nullptr);
    qx::platform::ManualClock clock({}, true);
    qx::platform::AutoResetEvent event;
    PccpV1 link(clock, event, {});
    V1FrameReader reader;
    const int frames = 100;
    std::vector<uint8_t> line((length + kV1Overhead) * frames);
    uint8_t number = 0;
    const auto started = Clock::now();
    for (auto _ : state) {
        state.PauseTiming();
        // Frames numbered on from the last run.
        for (int i = 0; i < frames; ++i) {
            uint8_t ack = 127;
            EncodeV1(m.data(), uint8_t(length), ack, number, line.data() + i * (length + kV1Overhead));
            number = uint8_t((number + 1) % 128);
        }
        state.ResumeTiming();
        BufferSource source(line.data(), line.size());
        while (link.ReceiveCycle(source, reader)) {
            HdlcMessage out;
            while (link.Receive(out)) router.RouteMessage(out);
        }
    }
    if (port.got != uint64_t(frames) * state.iterations()) state.SkipWithError("messages lost");
    const double per_second = double(frames) * double(state.iterations());
    state.counters["msgs/s"] = benchmark::Counter(per_second, benchmark::Counter::kIsRate);
    // The same figure for the version 1 line at 9600 baud, with kV1Overhead framing bytes in place
    // of the four of version 2.
    const double line_rate = 9600.0 / kBitsPerByte / (length + kV1Overhead);
    state.counters["x_line_rate"] = benchmark::Counter(per_second / line_rate, benchmark::Counter::kIsRate);
    const double seconds = state.iterations() ? std::chrono::duration<double>(Clock::now() - started).count() : 0;
    if (length == 14 && seconds > 0)
        qx::bench::Summary().Add("V1 link + distributor, 14-byte messages", per_second / seconds, "msgs/s", line_rate,
                                 "the line's message rate");
}
BENCHMARK(BM_V1ReceiveAndRoute)->Arg(7)->Arg(14)->Arg(128);

// The whole road over a pseudo-terminal, with the distributor thread.
struct Arrival : HdlcReceiver {
    std::mutex mutex;
    std::condition_variable cv;
    bool arrived = false;
    std::chrono::steady_clock::time_point at;
    void ReceiveHDLC(const HdlcMessage&) override {
        // The time is taken before locking, so waiting for the mutex is not counted. arrived and
        // at are set together under the lock, so the waiting benchmark sees both consistently.
        auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard g(mutex);
            arrived = true;
            at = now;
        }
        cv.notify_one();
    }
};

void BM_V2RoutingLatency(benchmark::State& state) {
    qx::racksim::Rack rack;
    std::string error;
    if (!rack.Start({}, &error, qx::racksim::Protocol::V2)) return state.SkipWithError(error.c_str());
    PccpLink link(nullptr, {});
    if (!link.PccpOpen(rack.device(), true, &error)) return state.SkipWithError(error.c_str());
    std::mutex lock;
    AddressTable table(lock);
    Arrival port;
    table.Register(32, 3, 1, &port);
    HdlcDistributor router(table, nullptr);
    std::atomic<bool> stop{false};
    // Acts as the processor's distributor: it waits up to a second for the link's event, then
    // routes everything queued.
    std::thread distributor([&] {
        while (!stop) {
            link.ReceivedEvent().Wait(qx::platform::Clock::Real(), std::chrono::milliseconds(1000));
            HdlcMessage m;
            while (link.Receive(m)) router.RouteMessage(m);
        }
    });
    const auto m = Message(7);
    std::vector<uint8_t> frame = {0xAA, 0xAA, 7, Sum8(m.data(), m.size())};
    frame.insert(frame.end(), m.begin(), m.end());
    double total = 0;
    for (auto _ : state) {
        {
            // Clearing arrived before sending keeps an earlier message from satisfying this
            // iteration's wait.
            std::lock_guard g(port.mutex);
            port.arrived = false;
        }
        rack.SendRaw(frame);
        auto sent = std::chrono::steady_clock::now();  // the last byte is on the line
        std::unique_lock l(port.mutex);
        // Two seconds without an arrival counts as a lost message and ends the run with an error.
        if (!port.cv.wait_for(l, std::chrono::seconds(2), [&] { return port.arrived; })) {
            state.SkipWithError("message lost");
            break;
        }
        double seconds = std::chrono::duration<double>(port.at - sent).count();
        // With manual time, each iteration counts only send-to-arrival, not the clearing or the
        // wait setup.
        state.SetIterationTime(seconds);
        total += seconds;
    }
    stop = true;
    // Setting the event wakes the thread at once instead of after its one-second wait. The thread
    // is joined before the link is closed.
    link.ReceivedEvent().Set();
    distributor.join();
    link.PccpClose();
    // Seven message bytes plus four of framing make 110 bits, about 955 us at 115200 baud.
    const double wire = 11 * kBitsPerByte / 115200.0;  // a 7-byte message in a version 2 frame
    if (state.iterations() > 0) {
        // latency_us is the mean latency; of_frame_time divides it by one frame's wire time.
        state.counters["latency_us"] = total / double(state.iterations()) * 1e6;
        state.counters["of_frame_time"] = total / double(state.iterations()) / wire;
    }
}
BENCHMARK(BM_V2RoutingLatency)->UseManualTime()->Iterations(2000);

// The floor under every figure taken over a pseudo-terminal: a frame written
// at the rack's end, read whole at the processor's end by another thread,
// which writes it straight back; the time until it is read whole again.
void BM_PtyRoundTrip(benchmark::State& state) {
    qx::racksim::Pty pty;
    std::string error;
    if (!pty.Open({}, &error)) return state.SkipWithError(error.c_str());
    qx::platform::SerialPort port;
    if (!port.Open(pty.slave_path(), 115200, &error)) return state.SkipWithError(error.c_str());
    constexpr std::size_t kFrame = 18;  // a port status frame
    // The echo thread reads exactly one whole frame through SerialPort and writes it back with a
    // one-second write limit. It stops when Read returns anything but Ok.
    std::thread echo([&] {
        uint8_t b[kFrame];
        while (port.Read(b, kFrame, qx::platform::SerialPort::kForever) == qx::platform::SerialPort::Status::Ok)
            port.Write(b, kFrame, 1000);
    });
    uint8_t out[kFrame] = {0xAA, 0xAA, 14}, in[kFrame];
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (::write(pty.master(), out, kFrame) != ssize_t(kFrame)) {
            state.SkipWithError("write");
            break;
        }
        std::size_t got = 0;
        // The echo can come back in pieces, so the master side polls for up to a second and reads
        // until all 18 bytes are in. The read count, not poll's result, decides progress.
        while (got < kFrame) {
            pollfd p{pty.master(), POLLIN, 0};
            ::poll(&p, 1, 1000);
            ssize_t n = ::read(pty.master(), in + got, kFrame - got);
            if (n > 0) got += std::size_t(n);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    // Interrupt comes before join, because the echo thread leaves its loop only when its unbounded
    // Read returns something other than Ok.
    port.Interrupt();
    echo.join();
    if (state.iterations() > 0) state.counters["round_trip_us"] = total / double(state.iterations()) * 1e6;
}
BENCHMARK(BM_PtyRoundTrip)->UseManualTime()->Iterations(2000);

}  // namespace
