// Many calls at once: port threads acquire CLOs and send inputs while the
// CLOs answer through the ports (which answer back on the CLO's own thread)
// and a clock thread keeps ticking. Nothing deadlocks, every call ends, the
// counters return to 0 and every timeslot is free at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "clo_fakes.h"

namespace qx::calls::test {
namespace {

using namespace std::chrono_literals;

using CloStress = CloFixture;

TEST_F(CloStress, ManyCallsExchangingInputsEndClean) {
    config_->header.clo_close_timeout.set(1);
    constexpr int kWorkers = 6, kRounds = 100, kPortsPerWorker = 2;
    std::vector<std::unique_ptr<RecordingPort>> ports;
    for (int i = 0; i < kWorkers * kPortsPerWorker; ++i) {
        auto p = std::make_unique<RecordingPort>(port_env_);
        p->Init(&config_->records[100 + i], 100 + i);
        RecordingPort* self = p.get();
        // A port acknowledges its PCM channel at once, on the CLO's thread.
        p->on_call = [self](const std::string& what, CloRef clo) {
            if (what.rfind("PCMassignment", 0) == 0 && clo) clo.clo->PCMchannelAcknowledge(clo.generation, self);
        };
        ports.push_back(std::move(p));
    }
    // A and B: B's index travels in A's description.
    std::vector<RecordingPort*> by_index(256, nullptr);
    for (auto& p : ports) by_index[p->index_value() - 100] = p.get();
    script_ = [&by_index](ScriptClo& c) {
        switch (c.current_event) {
            case clo_event::Seizure:
                c.b_.qxt = by_index[std::atoi(c.a_.description)];
                c.SetState(clo_state::ExtensionConnected, 0);
                if (!c.ReserveBoth()) return c.End(6);
                c.a_.pcm_ack = c.b_.pcm_ack = 0;
                c.AssignPCM(party::A, 0, 0);
                c.AssignPCM(party::B, 0, 0);
                break;
            case clo_event::PCMack: c.ConnectWhenAcknowledged(); break;
            case clo_event::CallTerminate:
                if (c.state != clo_state::Disconnect) c.End(1);
                break;
            case clo_event::Tick:
                if (c.state != clo_state::Disconnect) c.DefaultTick();
                break;
            default: break;
        }
    };

    CloPoolImpl& the_pool = pool();
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop.load()) {
            clock_.Advance(100ms);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::atomic<int> calls{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            RecordingPort* a = ports[w * kPortsPerWorker].get();
            RecordingPort* b = ports[w * kPortsPerWorker + 1].get();
            const std::string b_index = std::to_string(b->index_value() - 100);
            for (int r = 0; r < kRounds; ++r) {
                CloRef ref = the_pool.AcquireCLO(a);
                if (!ref) continue;
                calls++;
                ref.clo->Seizure(ref.generation, a, 0, 4, 0, "100", b_index, nullptr, nullptr, 2, CloRef{});
                for (int d = 0; d < 3; ++d) {
                    ref.clo->Dialling(ref.generation, a, "1");
                    ref.clo->Dialling(ref.generation, b, "2");
                    ref.clo->PCMchannelAcknowledge(ref.generation, b);
                }
                ref.clo->CallTerminate(ref.generation, (r % 2) ? a : b);
                ref.clo->CallTerminate(ref.generation, a);
            }
        });
    }
    for (auto& t : workers) t.join();
    // Every CLO ends its call and closes idle.
    ASSERT_TRUE(Eventually(
        [&] {
            for (int i = 0; i < pool().Size(); ++i)
                if (!pool().At(i)->Parked()) return false;
            return true;
        },
        30s));
    stop = true;
    ticker.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_GT(pool().Size(), 1);
    EXPECT_FALSE(log_.Has("CLO: #41"));
    EXPECT_FALSE(log_.Has("released a connected channel"));
    EXPECT_EQ(frame::ConversationsNow.load(), 0);
    EXPECT_EQ(frame::ConversationsTotal.load(), calls.load());
    EXPECT_EQ(dx_.Reserved(), 0);
    EXPECT_EQ(dx_.Connections(), 0);
    auto notices = power_.Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_FALSE(notices.back());
}

}  // namespace
}  // namespace qx::calls::test
