// The distributor and the QXT driver threads with real port objects: while
// one port's step is stuck, the messages of other ports still reach their
// ports; afterwards every message arrives once, in order per port, and none
// is dropped by an overflow reset.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "processor/frame/qxt_queue.h"
#include "processor/frame/worker_threads.h"
#include "processor/link/hdlc_routing.h"
#include "processor/ports/basic_qxt.h"
#include "port_fakes.h"

namespace qx::ports::test {
namespace {

using namespace std::chrono_literals;

template <class F>
bool Eventually(F done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Received messages the test feeds, as the link's receive thread would.
class FeedLink : public frame::SerialLink {
public:
    bool Open(const std::string&, bool, std::string*) override { return true; }
    void Close() override {}
    bool Receive(frame::HdlcMessage& out) override {
        std::lock_guard g(mutex_);
        if (incoming_.empty()) return false;
        out = incoming_.front();
        incoming_.pop_front();
        return true;
    }
    bool Send(const frame::HdlcMessage&) override { return true; }
    platform::AutoResetEvent& ReceivedEvent() override { return event_; }
    void QuietStart() override {}
    void Push(uint8_t task, int seq) {
        frame::HdlcMessage m;
        m.bytes[2] = 1;
        m.bytes[3] = task;
        m.bytes[4] = 8;
        m.bytes[5] = 0x13;
        m.bytes[6] = uint8_t(seq >> 8);
        m.bytes[7] = uint8_t(seq);
        {
            std::lock_guard g(mutex_);
            incoming_.push_back(m);
        }
        event_.Set();
    }

private:
    std::mutex mutex_;
    std::deque<frame::HdlcMessage> incoming_;
    platform::AutoResetEvent event_;
};

// Checks the order of its messages; its step can be held at a gate.
class OrderPort : public TBASIC_QXT_CLASS {
public:
    using TBASIC_QXT_CLASS::TBASIC_QXT_CLASS;
    void StateIdle() override {
        if (event == ic::HdlcMessage) {
            {
                std::unique_lock g(gate_mutex);
                gate_cv.wait(g, [&] { return !held; });
            }
            const int seq = currentMessage.bytes[6] << 8 | currentMessage.bytes[7];
            if (seq != next) ++out_of_order;
            next = seq + 1;
            ++processed;
        }
        event = 0;
    }
    void Hold(bool on) {
        {
            std::lock_guard g(gate_mutex);
            held = on;
        }
        gate_cv.notify_all();
    }
    std::atomic<int> processed{0};
    int next = 0, out_of_order = 0;  // QXT thread only until joined

private:
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool held = false;
};

TEST(Distribution, AStuckPortDelaysNoOtherPortAndNothingIsLostOrReordered) {
    TestLog log;
    auto config = NewConfig();
    CaptureLink sent;
    frame::QxtQueue queue;
    frame::InstallQxtQueue(&queue);
    PortEnv env;
    env.config = config.get();
    env.link = &sent;

    constexpr int kPorts = 3;
    std::mutex table_lock;
    link::AddressTable table(table_lock);
    link::HdlcDistributor distributor(table, nullptr);
    std::vector<std::unique_ptr<OrderPort>> ports;
    for (int p = 0; p < kPorts; ++p) {
        config->records[p].qxt_type = 4;
        config->records[p].port().board_address = 1;
        config->records[p].port().task_number = p + 1;
        ports.push_back(std::make_unique<OrderPort>(env));
        ports[p]->Init(&config->records[p], p);
        ports[p]->UpdateBlockState(false);
        ports[p]->GoIdle();
        ASSERT_TRUE(table.Register(1, p + 1, p, ports[p].get()));
    }

    FeedLink feed;
    frame::Plant plant;
    plant.link = &feed;
    plant.router = &distributor;
    frame::WorkerThreads threads(plant, queue, config.get(), platform::Clock::Real());
    ASSERT_TRUE(threads.Create());
    threads.Start();

    // Port 0's first step sticks (and with it the QXT thread) while 30 of
    // its messages and 5 of each other port's arrive.
    std::array<int, kPorts> fed{};
    ports[0]->Hold(true);
    for (; fed[0] < 30; ++fed[0]) feed.Push(1, fed[0]);
    for (int p = 1; p < kPorts; ++p)
        for (; fed[p] < 5; ++fed[p]) feed.Push(uint8_t(p + 1), fed[p]);
    EXPECT_TRUE(Eventually([&] {
        return ports[1]->FifoCount() == 5 && ports[2]->FifoCount() == 5 &&
               ports[0]->FifoCount() == TBASIC_QXT_CLASS::kOfferLimit + 1;
    })) << "the other ports' messages are routed while port 0 is stuck";
    ports[0]->Hold(false);

    // Then bursts for port 0 among a steady flow to the others, with at most
    // 100 messages underway so that the waiting store never fills.
    auto underway = [&] {
        int n = 0;
        for (int p = 0; p < kPorts; ++p) n += fed[p] - ports[p]->processed.load();
        return n;
    };
    for (int round = 0; round < 60; ++round) {
        ASSERT_TRUE(Eventually([&] { return underway() < 70; }));
        for (int i = 0; i < 20; ++i) feed.Push(1, fed[0]++);
        for (int p = 1; p < kPorts; ++p) feed.Push(uint8_t(p + 1), fed[p]++);
    }
    EXPECT_TRUE(Eventually([&] { return underway() == 0; })) << underway() << " messages missing";
    threads.StopAndJoin();
    for (int p = 0; p < kPorts; ++p) {
        EXPECT_EQ(ports[p]->processed.load(), fed[p]) << p;
        EXPECT_EQ(ports[p]->out_of_order, 0) << p;
    }
    EXPECT_EQ(log.Count("QXT: #00"), 0);
    EXPECT_EQ(log.Count("HDLC_distributor: #05"), 0);
    frame::InstallQxtQueue(nullptr);
}

}  // namespace
}  // namespace qx::ports::test
