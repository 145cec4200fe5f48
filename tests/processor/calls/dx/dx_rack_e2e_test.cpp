// The DX control on the real link against the simulated rack over a
// pseudo-terminal: the switching state on the board follows the calls, and
// the board's bound and DX_CONN reach the DX.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "dx_fakes.h"
#include "processor/link/pccp_link.h"
#include "tests/support/eventually.h"
#include "tools/racksim_boards/dx_sim.h"

namespace qx::calls::test {
namespace {

using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;

using qx::test::Eventually;

// Processes a port's step at once, on the thread that asks.
class InlineScheduler : public ports::Scheduler {
public:
    // The step runs on the thread that asks for it. A message from the board is therefore handled
    // on the receiver thread, and a call from the test is handled on the test thread.
    void Request(frame::QxtObject* qxt) override { qxt->ProcessingStep(); }
};

class DxOnRack : public ::testing::Test {
protected:
    void SetUp() override {
        board = std::make_shared<sim::Aext16Board>(0, 16);
        // The DX simulator sits at task 25 of board 0, the same address the rig's record gives the
        // DX.
        board->AttachTask(25, board_dx);
        sim_rack.Add(board);
        std::string error;
        ASSERT_TRUE(rack.Start({}, &error, racksim::Protocol::V2)) << error;
        // The simulated boards are attached to the rack only after it has started.
        sim_rack.Attach(rack);
        ASSERT_TRUE(link.Open(rack.device(), true, &error)) << error;
        // These point the rig at the real link and the inline scheduler in place of the capture
        // link and manual scheduler its constructor set. They must come before Init.
        rig.env.link = &link;
        rig.env.scheduler = &scheduler;
        rig.Init();
        // The distributor in small: everything from the board goes to the DX.
        receiver = std::thread([this] {
            while (!stop) {
                link.ReceivedEvent().Wait(platform::Clock::Real(), platform::Millis(5));
                frame::HdlcMessage m;
                while (link.Receive(m))
                    if (m.bytes[2] == 0 && m.bytes[3] == 25) rig.dx.ReceiveHDLC(m);
            }
        });
    }
    void TearDown() override {
        // The receiver thread is stopped and joined before the link closes, so it is no longer
        // using the link when the link goes away.
        stop = true;
        if (receiver.joinable()) receiver.join();
        link.Close();
        rack.Stop();
    }
    // A zero reference marks a failed reservation. It is reported without ending the test, so the
    // caller still gets the value.
    uint32_t Reserve(uint8_t* ts) {
        uint32_t ref = rig.dx.ReserveChannel(ts);
        EXPECT_NE(ref, 0u);
        return ref;
    }
    // Waits up to five seconds for the simulated board's switching state to satisfy the condition.
    bool BoardShows(const std::function<bool(const sim::DxSim&)>& done) { return board_dx->WaitUntil(done, 5s); }

    DxRig rig;
    InlineScheduler scheduler;
    link::PccpLink link{nullptr, [] {}};
    racksim::Rack rack;
    sim::SimRack sim_rack;
    std::shared_ptr<sim::SimBoard> board;
    std::shared_ptr<sim::DxSim> board_dx = std::make_shared<sim::DxSim>(0, 25);
    std::atomic<bool> stop{false};
    std::thread receiver;
};

TEST_F(DxOnRack, TheBoardSwitchesAsTheCallsDo) {
    uint8_t ta, tb, tc, td;
    uint32_t a = Reserve(&ta), b = Reserve(&tb);
    uint32_t conn = rig.dx.ConnectChannels(a, b);
    ASSERT_NE(conn, 0u);
    // The connection is checked on the board's side, so the switch command must have crossed the
    // pseudo-terminal and been applied by the simulator.
    ASSERT_TRUE(BoardShows([&](const sim::DxSim& d) { return d.Connected(ta, tb); }));

    rig.dx.DisconnectChannels(conn);
    ASSERT_TRUE(BoardShows([&](const sim::DxSim& d) { return d.BusyCount() == 0; }));

    uint32_t c = Reserve(&tc), d = Reserve(&td);
    for (uint32_t ref : {a, b, c, d}) rig.dx.AddConferenceChannel(ref);
    // Starting with true asks for the gated conference, which the board shows as noise gating.
    ASSERT_TRUE(rig.dx.StartConference(true));
    ASSERT_TRUE(BoardShows([&](const sim::DxSim& s) {
        return s.InConference(ta) && s.InConference(tb) && s.InConference(tc) && s.InConference(td) &&
               s.noise_gating();
    }));
    rig.dx.StopConference();
    ASSERT_TRUE(BoardShows([&](const sim::DxSim& s) { return s.BusyCount() == 0; }));
    // None of the switch commands sent during the test was refused by the simulator as malformed.
    EXPECT_EQ(board_dx->bad_commands(), 0);
}

TEST_F(DxOnRack, TheBoardsBoundAndDxConnReachTheDx) {
    // The bound reaches the DX through the receiver thread, so the test waits for it to arrive.
    board_dx->SendBound(rack, 16);
    ASSERT_TRUE(Eventually([&] { return rig.dx.Bound() == 16; }));
    // With bound 16 the highest timeslot handed out is 15. After a last seized value of 14 the
    // next reservation takes 15 and the one after wraps round to 2.
    rig.dx.SetLastSeizedTimeslot(14);
    uint8_t ts;
    Reserve(&ts);
    EXPECT_EQ(ts, 15);
    Reserve(&ts);
    EXPECT_EQ(ts, 2);

    board_dx->SendBound(rack, 200);
    // A bound of 200 is logged as out of range, and the earlier bound of 16 stays in force.
    ASSERT_TRUE(rig.log.WaitFor("DX: #07 Timeslot bound 200 out of range ignored. QXT index = 25"));
    EXPECT_EQ(rig.dx.Bound(), 16);

    board_dx->SendDxConn(rack, 0);
    EXPECT_TRUE(rig.log.WaitFor("DX: #00 DX received DX_CONN + no connection. QXT index = 25"));
}

}  // namespace
}  // namespace qx::calls::test
