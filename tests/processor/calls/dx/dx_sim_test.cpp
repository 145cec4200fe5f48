// The simulated DX board alone: the switching state its commands leave, the
// malformed ones it ignores, and waiting for a change.
#include <gtest/gtest.h>

#include <thread>

#include "tools/racksim_boards/dx_sim.h"

namespace qx::racksim::boards {
namespace {

using namespace std::chrono_literals;

// Builds a switch command to board 0, task 25. The length is 8 bytes plus 2 per pair, so two pairs
// give 12. The command and the pair count come before the pairs.
Message Switch(uint8_t command, std::vector<std::pair<uint8_t, uint8_t>> pairs) {
    Message m;
    m.bytes[0] = 0;
    m.bytes[1] = 25;
    m.bytes[4] = uint8_t(8 + 2 * pairs.size());
    m.bytes[5] = dx_op::Switch;
    m.bytes[6] = command;
    m.bytes[7] = uint8_t(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        m.bytes[8 + 2 * i] = pairs[i].first;
        m.bytes[9 + 2 * i] = pairs[i].second;
    }
    return m;
}

class DxSimTest : public ::testing::Test {
protected:
    // Hands the message straight to the simulator, with no rack traffic involved.
    void Send(const Message& m) { dx.OnTaskMessage(m, board, rack); }
    Rack rack;  // not started: nothing is answered
    Aext16Board board{0, 16};
    DxSim dx{0, 25};
};

TEST(DxTaskOf, NamesTheTaskOfTheBoardsThatCarryTheDx) {
    // Where the board type and number carry no DX, zero comes back.
    EXPECT_EQ(DxTaskOf(type::AEXT16, 0), 25);
    EXPECT_EQ(DxTaskOf(type::AEXT16, 32), 25);
    EXPECT_EQ(DxTaskOf(type::AEXT16, 1), 0);
    EXPECT_EQ(DxTaskOf(type::FIO4, 0), 18);
    EXPECT_EQ(DxTaskOf(type::FIO4, 3), 0);
    EXPECT_EQ(DxTaskOf(type::FIO2_MASTER, 5), 3);
    EXPECT_EQ(DxTaskOf(type::AEXT8, 0), 0);
}

TEST_F(DxSimTest, ConnectReleaseAndConferenceSetWhatEachTimeslotHears) {
    // A connection is made in both directions. SourceOf gives what a timeslot hears, so timeslot 2
    // hears 3.
    Send(Switch(dx_cmd::Connect, {{2, 3}, {3, 2}}));
    EXPECT_TRUE(dx.Connected(2, 3));
    EXPECT_TRUE(dx.Connected(3, 2));
    EXPECT_FALSE(dx.Connected(2, 4));
    EXPECT_EQ(dx.SourceOf(2), 3);

    // Releasing a timeslot with source 0 leaves it silent.
    Send(Switch(dx_cmd::Release, {{2, 0}, {3, 0}}));
    EXPECT_FALSE(dx.Connected(2, 3));
    EXPECT_EQ(dx.SourceOf(3), kDxSilent);

    // Source 0x80 puts a timeslot on the conference bus. The gated command turns noise gating on,
    // and the plain conference command below turns it off.
    Send(Switch(dx_cmd::ConferenceGated, {{4, 0x80}, {5, 0x80}, {31, 0x80}}));
    EXPECT_TRUE(dx.InConference(4));
    EXPECT_TRUE(dx.InConference(31));
    EXPECT_TRUE(dx.noise_gating());
    EXPECT_EQ(dx.BusyCount(), 3);
    Send(Switch(dx_cmd::Conference, {{6, 0x80}}));
    EXPECT_FALSE(dx.noise_gating());
    // Every accepted command is recorded with its pairs in the order sent, so the third one's
    // third pair is 31 with the bus.
    EXPECT_EQ(dx.Commands().size(), 4u);
    EXPECT_EQ(dx.Commands()[2].pairs[2], (std::pair<uint8_t, uint8_t>{31, 0x80}));

    // Reset clears every timeslot.
    dx.Reset();
    EXPECT_EQ(dx.BusyCount(), 0);
}

TEST_F(DxSimTest, MalformedCommandsChangeNothing) {
    Send(Switch(dx_cmd::Connect, {{2, 3}, {3, 2}}));
    std::vector<Message> bad = {
        Switch(dx_cmd::Connect, {{32, 2}}),        // timeslot past the matrix
        Switch(dx_cmd::Connect, {{4, 0x80}}),      // connect to the bus
        Switch(dx_cmd::Release, {{2, 5}}),         // release with a source
        Switch(dx_cmd::Conference, {{4, 3}}),      // conference without the bus
        Switch(2, {{2, 0}}),                       // no such command
    };
    Message wrong_length = Switch(dx_cmd::Release, {{2, 0}, {3, 0}});
    // Two pairs need a length of 12, so 11 makes the message malformed.
    wrong_length.bytes[4] = 11;
    bad.push_back(wrong_length);
    for (auto& m : bad) Send(m);
    // Each bad message is counted, and none of them changes the state or is recorded, leaving only
    // the first connect.
    EXPECT_EQ(dx.bad_commands(), int(bad.size()));
    EXPECT_TRUE(dx.Connected(2, 3));
    EXPECT_EQ(dx.BusyCount(), 2);
    EXPECT_EQ(dx.Commands().size(), 1u);
}

TEST_F(DxSimTest, OtherOpcodesAreNotSwitchCommands) {
    Message m = Switch(dx_cmd::Connect, {{2, 3}});
    // A message with another opcode is neither applied nor counted as bad.
    m.bytes[5] = 0x12;
    Send(m);
    EXPECT_EQ(dx.changes(), 0);
    EXPECT_EQ(dx.bad_commands(), 0);
}

TEST_F(DxSimTest, WaitsForAChangeMadeOnAnotherThread) {
    // Nothing changes, so the wait gives up after 20 ms.
    EXPECT_FALSE(dx.WaitUntil([](const DxSim& d) { return d.Connected(7, 8); }, 20ms));
    // The change counter is read before the other thread sends. WaitForChange then returns true
    // once the counter moves past this value.
    const int seen = dx.changes();
    std::thread other([&] { Send(Switch(dx_cmd::Connect, {{7, 8}, {8, 7}})); });
    EXPECT_TRUE(dx.WaitUntil([](const DxSim& d) { return d.Connected(7, 8); }, 5s));
    EXPECT_TRUE(dx.WaitForChange(seen, 5s));
    other.join();
    // No further change comes, so this wait times out and returns false.
    EXPECT_FALSE(dx.WaitForChange(dx.changes(), 10ms));
}

}  // namespace
}  // namespace qx::racksim::boards
