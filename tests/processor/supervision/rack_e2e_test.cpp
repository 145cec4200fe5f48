// The registry against the simulated rack over a pseudo-terminal: the real
// link, a distributor thread and a QXT driver thread as in the processor,
// with the one-second ticks given by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "config/operations.h"
#include "processor/frame/qxt_queue.h"
#include "processor/link/pccp_link.h"
#include "processor/supervision/registry.h"
#include "tests/processor/ports/port_fakes.h"
#include "tools/racksim_boards/boards.h"

namespace qx::supervision::test {
namespace {

using namespace std::chrono_literals;
using namespace qx::ports::test;
namespace sim = qx::racksim::boards;

// Checks the predicate before the deadline on each pass, so it is evaluated at least once even
// when the limit has already run out. Between checks it sleeps 1 ms, and it returns false only
// after the limit has passed with the predicate still false.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The configuration has an AEXT16 with 16 lines in rack 0 slot 0, an AEXT8 in rack 0 slot 1 and a
// FIO2 in rack 1 slot 2. The simulated boards stand at HDLC addresses 0, 1 and 34, which is 32 per
// rack plus the slot. Ticks come only from Tick(), while messages flow on two background threads.
class RegistryOnRack : public ::testing::Test {
protected:
    void SetUp() override {
        InitialiseFile(*config);
        config->header.log_level = 2;
        ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 16), OpResult::Ok);
        ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT8, 0, 1, 8), OpResult::Ok);
        ASSERT_EQ(CreateBoardAt(*config, board_type::FIO2, 1, 2, 0), OpResult::Ok);
        log.logger().SetConfig(config.get());

        // The simulated addresses must match the configured slots. The FIO2 in rack 1 slot 2
        // answers at 1 * 32 + 2 = 34.
        sim_rack.Add(std::make_shared<sim::Aext16Board>(0, 16));
        sim_rack.Add(std::make_shared<sim::Aext8Board>(1));
        sim_rack.Add(std::make_shared<sim::Fio2Board>(34));
        std::string error;
        ASSERT_TRUE(rack.Start({}, &error, racksim::Protocol::V2)) << error;
        // Attach comes after Start, so the boards are joined to a running rack. The link then
        // opens the pseudo-terminal the rack created.
        sim_rack.Attach(rack);
        ASSERT_TRUE(link.Open(rack.device(), true, &error)) << error;

        // The queue is installed globally so the driver thread below can pop the port objects'
        // processing steps. TearDown removes it again.
        frame::InstallQxtQueue(&queue);
        env.config = config.get();
        env.link = &link;
        env.clock = &clock;
        RegistryHooks hooks;
        // The label hook locks the mutex because it can fire on the background threads while the
        // test reads the labels through Labels().
        hooks.set_label = [this](std::string_view t) {
            std::lock_guard g(mutex);
            labels.emplace_back(t);
        };
        hooks.request_restart = [this] { ++restarts; };
        registry = std::make_unique<TREGISTRY_CLASS>(env, hooks);
        registry->BuildPortObjects(TREGISTRY_CLASS::BuildMode::First);
        distributor = std::make_unique<link::HdlcDistributor>(registry->address_table(), registry.get());

        // This is the distributor thread. It waits at most 5 ms for received data so that it
        // notices stop, then drains every waiting message through the address-table router.
        threads.emplace_back([this] {
            while (!stop) {
                link.ReceivedEvent().Wait(platform::Clock::Real(), platform::Millis(5));
                frame::HdlcMessage m;
                while (link.Receive(m)) distributor->Route(m);
            }
        });
        // This is the driver thread. It runs one processing step per popped object, and it waits
        // at most 5 ms on the queue's event when the queue is empty, so stop is still checked.
        threads.emplace_back([this] {
            while (!stop) {
                uint32_t remaining;
                if (frame::QxtObject* q = queue.Pop(&remaining))
                    q->ProcessingStep();
                else
                    queue.event().Wait(platform::Clock::Real(), platform::Millis(5));
            }
        });
    }
    // stop is set and both threads are joined before the link closes and the rack stops, so no
    // thread is left using a closed link.
    void TearDown() override {
        stop = true;
        for (auto& t : threads) t.join();
        link.Close();
        rack.Stop();
        frame::InstallQxtQueue(nullptr);
    }

    // One registry tick, processed.
    void Tick(int n = 1) {
        // Each tick waits until the registry has no pending inputs and the queue is empty. The
        // next tick therefore starts only after this one's work has finished, and the test fails
        // if that takes more than 5 s.
        for (int i = 0; i < n; ++i) {
            registry->TimerExpired();
            ASSERT_TRUE(Eventually([&] { return registry->PendingInputs() == 0 && queue.count() == 0; }));
        }
    }
    // R_CMD commands seen by the rack, as "<board>:<command>".
    std::vector<std::string> Commands() {
        std::vector<std::string> out;
        // Only opcode 0x20 counts. Byte 0 is the target address and byte 6 the command, so "127:1"
        // is command 1 sent to address 127.
        for (auto& m : rack.Received())
            if (m.opcode() == 0x20) out.push_back(std::to_string(m.bytes[0]) + ":" + std::to_string(m.bytes[6]));
        return out;
    }
    bool Saw(const std::string& command) {
        auto c = Commands();
        return std::find(c.begin(), c.end(), command) != c.end();
    }
    std::vector<std::string> Labels() {
        // The labels are returned as a copy taken under the lock, so callers never read the vector
        // while a hook appends to it.
        std::lock_guard g(mutex);
        return labels;
    }
    ports::TBASIC_QXT_CLASS* Port(int board, int individual) {
        // Maps the board record and individual number to the port's record number. The result is
        // null where no port object was built.
        return registry->PortAt(PortRecordNumber(board, individual));
    }
    void BringUp() {
        // Two ticks reach Reset and then Reporting, and the card reports arrive on the distributor
        // thread. Afterwards the received log is cleared, so later Commands() calls show only
        // traffic after start-up.
        Tick(2);
        ASSERT_TRUE(Eventually([&] { return registry->SlotStatus(1, 2) == "OK" && registry->SlotStatus(0, 1) == "OK"; }));
        while (registry->registry_state() != reg_state::Operating) Tick();
        rack.ClearReceived();
    }

    TestLog log;
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    racksim::Rack rack;
    sim::SimRack sim_rack;
    link::PccpLink link{nullptr, [] {}};
    frame::QxtQueue queue;
    // The manual clock starts at a fixed wall time of 1,000,000,000 seconds, so the registry's
    // time does not depend on the host clock.
    platform::ManualClock clock{platform::WallTime(std::chrono::seconds(1'000'000'000)), true};
    ports::PortEnv env;
    std::unique_ptr<TREGISTRY_CLASS> registry;
    std::unique_ptr<link::HdlcDistributor> distributor;
    std::vector<std::thread> threads;
    // Both background threads read stop, so it must be atomic.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::string> labels;
    // The restart hook runs on whichever thread handles the message, so the counter is atomic.
    std::atomic<int> restarts{0};
};

TEST_F(RegistryOnRack, StartUpSequenceOnTheWire) {
    EXPECT_EQ(registry->StatusText(), "Start up");
    Tick();
    ASSERT_TRUE(Eventually([&] { return Commands().size() >= 3; }));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"127:0", "127:0", "127:0"}));
    Tick();
    ASSERT_TRUE(Eventually([&] { return Saw("127:1"); }));
    // Every board answers with its card report.
    ASSERT_TRUE(Eventually([&] {
        return registry->SlotStatus(0, 0) == "OK" && registry->SlotStatus(0, 1) == "OK" &&
               registry->SlotStatus(1, 2) == "OK";
    })) << log.Text();
    Tick(3);  // 3 + 0.2 * 3 ticks of reporting
    ASSERT_TRUE(Eventually([&] { return Saw("127:2"); }));
    // On entering Initializing every configured port is still blocked. Each following tick
    // unblocks one board in slot order.
    EXPECT_TRUE(Port(0, 0)->IsBlocked());
    // One changed board per tick.
    Tick();
    EXPECT_FALSE(Port(0, 15)->IsBlocked());
    EXPECT_TRUE(Port(1, 0)->IsBlocked());
    Tick();
    EXPECT_FALSE(Port(1, 7)->IsBlocked());
    Tick();
    // Rack 1 slot 2 is board record 20, which is 18 per rack plus the slot, while its HDLC address
    // is 34.
    EXPECT_FALSE(Port(20, 0)->IsBlocked());
    Tick(3);
    ASSERT_TRUE(Eventually([&] { return Saw("127:4"); }));
    EXPECT_TRUE(registry->IsOperating());
    EXPECT_EQ(Labels(), (std::vector<std::string>{"Start up", "Reset", "Reporting", "Initializing",
                                                  "Initialising Rack 0 Board 0", "Initialising Rack 0 Board 1",
                                                  "Initialising Rack 1 Board 2", "Operating"}));
    for (auto& b : sim_rack.Boards())
        EXPECT_EQ(b->Commands(), (std::vector<uint8_t>{0, 0, 0, 1, 2, 4})) << int(b->address());
}

TEST_F(RegistryOnRack, PulledOutBoardIsBlockedAfterItsPollAndUnblockedWhenItAnswers) {
    BringUp();
    auto board1 = sim_rack.At(1);
    board1->PullOut();
    // With 3 installed boards the first poll comes after 3 + 10 + 1 ticks, and slot 1 is polled
    // six ticks after slot 0.
    Tick(registry->installed_boards() + 10 + 1 + 6);  // polls of slots 0 and 1
    ASSERT_TRUE(Eventually([&] { return Saw("0:1") && Saw("1:1"); }));
    EXPECT_TRUE(Eventually([&] { return registry->SlotStatus(0, 0) == "OK"; }));
    // The status follows the poll on the registry's own thread.
    EXPECT_TRUE(Eventually([&] { return registry->SlotStatus(0, 1) == " ? "; })) << registry->SlotStatus(0, 1);
    // The block falls due 30 ticks after the missed poll, so after 29 further ticks the port is
    // still free.
    Tick(29);
    EXPECT_FALSE(Port(1, 0)->IsBlocked());
    Tick();  // 30 ticks after the poll of slot 1
    // The ports apply the block on their own thread.
    EXPECT_TRUE(Eventually([&] { return Port(1, 0)->IsBlocked(); }));
    EXPECT_TRUE(Eventually([&] { return registry->SlotStatus(0, 1) == " - "; })) << registry->SlotStatus(0, 1);
    EXPECT_FALSE(Port(0, 0)->IsBlocked());

    board1->PutBack();
    // A card report alone unblocks the board, with no tick needed.
    board1->SendCardReport(rack);
    ASSERT_TRUE(Eventually([&] { return !Port(1, 0)->IsBlocked(); }));
    EXPECT_EQ(registry->SlotStatus(0, 1), "OK");
}

TEST_F(RegistryOnRack, BoardInAnUnknownSlotIsAddedToTheConfiguration) {
    BringUp();
    auto extra = std::make_shared<sim::Aext8Board>(5);
    sim_rack.Add(extra);
    extra->SendCardReport(rack);
    // The new board is added from the card report alone. The test waits until its last port exists
    // and is unblocked.
    ASSERT_TRUE(Eventually([&] { auto* p = Port(5, 7); return p && !p->IsBlocked(); })) << log.Text();
    EXPECT_EQ(config->boards[5].board_type, board_type::AEXT8);
    EXPECT_EQ(registry->SlotInstalled(0, 5), "AEXT8");
    // Task numbers are one above the individual number, so task 8 at address 5 is individual 7.
    EXPECT_EQ(registry->address_table().Lookup(5, 8).object, Port(5, 7));
}

TEST_F(RegistryOnRack, AnotherTypeIsAMismatch) {
    BringUp();
    auto board1 = sim_rack.At(1);
    // The board keeps address 1 but reports a FIO2 where the configuration holds an AEXT8.
    board1->ReportAs(sim::type::FIO2);
    board1->SendCardReport(rack);
    ASSERT_TRUE(Eventually([&] { return log.Has("Registry: #20 Mismatch between configuration and card report. HDLC address 1"); }));
    EXPECT_EQ(registry->SlotStatus(0, 1), "Type mismatch");
}

TEST_F(RegistryOnRack, RestartRequestAsksForARestart) {
    BringUp();
    // The request comes from the FIO2 at address 34, and the hook counts each restart the registry
    // asks for.
    sim_rack.At(34)->SendRestartRequest(rack);
    ASSERT_TRUE(Eventually([&] { return restarts.load() == 1; }));
}

TEST_F(RegistryOnRack, SoftwareVersionsOfEveryConfiguredBoard) {
    BringUp();
    sim::SoftwareVersion v;
    v.major = 3;
    v.minor = 7;
    v.letter = 'b';
    v.release = false;
    sim_rack.At(34)->SetVersion(v);
    // A single GetVersion call asks every configured board. The check at the end shows that each
    // board received exactly one request.
    registry->GetVersion();
    ASSERT_TRUE(Eventually([&] { return registry->SlotStatus(1, 2) == "Rev: 3.7b"; }));
    // The trailing letter follows the release flag: false here gives "B", and in registry_test a
    // release byte of 1 gives "R".
    EXPECT_TRUE(Eventually([&] { return log.Has("Board 35 Software rev: 3.7b , Linked 12:00:00 , 01/01/2024 B"); }));
    for (auto& b : sim_rack.Boards()) EXPECT_EQ(b->version_requests(), 1);
}

}  // namespace
}  // namespace qx::supervision::test
