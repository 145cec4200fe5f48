// Several CLO threads and a distributor hammer two port objects while a QXT
// driver thread runs their steps: every input arrives once, in order per
// sender, nothing deadlocks, and TSan sees no race.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "processor/frame/qxt_queue.h"
#include "processor/ports/basic_qxt.h"
#include "port_fakes.h"

namespace qx::ports::test {
namespace {

using namespace std::chrono_literals;

class CountingPort;

// A CLO whose timer request calls straight back into the port, as a CLO
// handler on another thread may do at any moment.
class CallbackClo : public FakeClo {
public:
    void StartTimer(uint32_t, TBASIC_QXT_CLASS* qxt, int32_t) override;
    std::atomic<int>* sent = nullptr;
};

class CountingPort : public TBASIC_QXT_CLASS {
public:
    using TBASIC_QXT_CLASS::TBASIC_QXT_CLASS;
    void StateIdle() override {
        ++counts[event];
        if (event == ic::HdlcMessage) {
            // Messages of one sender arrive in the order sent.
            if (currentMessage.bytes[6] != uint8_t(next_message)) ++out_of_order;
            next_message = currentMessage.bytes[6] + 1;
        }
        if (event == ic::TimerExpired && (counts[event] % 3) == 0) CloTimerRequest(1);
        ++processed;
        event = 0;
    }
    std::array<std::atomic<int>, 32> counts{};
    std::atomic<int> processed{0};
    int next_message = 0;
    int out_of_order = 0;
};

void CallbackClo::StartTimer(uint32_t, TBASIC_QXT_CLASS* qxt, int32_t) {
    ++*sent;
    qxt->AutoAnswerRequest();
}

TEST(PortStress, ConcurrentIcCallsAndDeliveriesLoseNothing) {
    TestLog log;
    auto config = NewConfig();
    CaptureLink link;
    frame::QxtQueue queue;
    frame::InstallQxtQueue(&queue);
    PortEnv env;
    env.config = config.get();
    env.link = &link;

    constexpr int kPorts = 2, kCloThreads = 4, kRounds = 400, kMessages = 600;
    std::vector<std::unique_ptr<CountingPort>> ports;
    std::array<std::atomic<int>, kPorts> sent{};
    std::array<CallbackClo, kPorts> owners;
    for (int p = 0; p < kPorts; ++p) {
        config->records[p].qxt_type = 4;
        config->records[p].port().board_address = 0;
        config->records[p].port().task_number = p + 1;
        ports.push_back(std::make_unique<CountingPort>(env));
        ports[p]->Init(&config->records[p], p);
        ports[p]->UpdateBlockState(false);
        ports[p]->GoIdle();
        ports[p]->ownClo = owners[p].Ref();
        owners[p].sent = &sent[p];
    }
    // Before the threads start: the unblock input.
    for (auto& p : ports) ++sent[&p - &ports[0]];

    std::atomic<bool> stop{false};
    std::thread driver([&] {
        while (!stop.load()) {
            uint32_t remaining = 0;
            if (frame::QxtObject* q = queue.Pop(&remaining))
                q->ProcessingStep();
            else
                queue.event().Wait(platform::Clock::Real(), platform::Millis(5));
        }
    });

    // Keeps the queue (32 entries) from filling: each round adds two inputs
    // per thread, and a timer callback one more.
    auto throttle = [&](int p) {
        while (ports[p]->PendingInputs() >= 16) std::this_thread::yield();
    };
    std::vector<std::thread> clos;
    for (int t = 0; t < kCloThreads; ++t) {
        clos.emplace_back([&, t] {
            FakeClo stranger;
            for (int i = 0; i < kRounds; ++i) {
                int p = (t + i) % kPorts;
                throttle(p);
                ++sent[p];
                if (i % 2)
                    ports[p]->TimerExpired();
                else
                    ports[p]->TimedDelayExpired();
                // Guarded inputs of a stranger are dropped on the QXT thread.
                ports[p]->CallTerminate(stranger.Ref(), CloRef{}, 1);
                const GroupSet* g;
                int32_t hold;
                ports[p]->IsFree(&g);
                ports[p]->SeizureTest(stranger.Ref(), &g, 0, 0, &hold);
            }
        });
    }
    std::thread distributor([&] {
        for (int i = 0; i < kMessages; ++i) {
            for (int p = 0; p < kPorts; ++p) {
                while (ports[p]->FifoCount() >= 8) std::this_thread::yield();
                HdlcMessage m;
                m.bytes[4] = 7;
                m.bytes[5] = 0x13;
                m.bytes[6] = uint8_t(i);
                ++sent[p];
                ports[p]->ReceiveHDLC(m);
            }
        }
    });
    for (auto& t : clos) t.join();
    distributor.join();

    auto settled = [&] {
        for (int p = 0; p < kPorts; ++p)
            if (ports[p]->processed.load() != sent[p].load()) return false;
        return true;
    };
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!settled() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    stop = true;
    driver.join();
    frame::InstallQxtQueue(nullptr);

    for (int p = 0; p < kPorts; ++p) {
        auto& c = ports[p]->counts;
        EXPECT_EQ(ports[p]->processed.load(), sent[p].load()) << "port " << p;
        EXPECT_EQ(c[ic::HdlcMessage].load(), kMessages);
        EXPECT_EQ(c[ic::TimerExpired].load() + c[ic::TimedDelayExpired].load(), kRounds * kCloThreads / kPorts);
        EXPECT_EQ(c[ic::CallTerminate].load(), 0);
        EXPECT_EQ(c[ic::AutoAnswerRequest].load(), c[ic::TimerExpired].load() / 3);
        EXPECT_EQ(ports[p]->out_of_order, 0);
        EXPECT_EQ(ports[p]->PendingInputs(), 0);
    }
    EXPECT_FALSE(log.Has("fifo overflow"));
    EXPECT_FALSE(log.Has("#46"));
}

}  // namespace
}  // namespace qx::ports::test
