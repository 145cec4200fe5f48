// Link version 1 against the simulated rack (version 1 side) over a
// pseudo-terminal: numbering, acknowledgements, repeat requests, the window,
// the quiet period and the full-ring back-off. Waits of the link run on a
// manual clock that the tests move.
#include <algorithm>

#include "tests/processor/link/link_fixture.h"

namespace qx::link::test {
namespace {

const HdlcMessage kTest = Msg({9, 0, 2, 0x36, 7, 0x20, 0});

// Each test starts a rack that speaks version 1 and opens the link on its device. Members build in
// declaration order, so log_, clock_, rack_ and restarts_ exist before link_ is made from them,
// and they outlive it on destruction.
class V1Link : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Starting the rack first yields the pseudo-terminal device that PccpOpen needs. With
        // false as its second argument the link reports version 1, which the next assertion
        // checks.
        ASSERT_TRUE(rack_.Start({}, &error, racksim::Protocol::V1)) << error;
        ASSERT_TRUE(link_.PccpOpen(rack_.device(), false, &error)) << error;
        ASSERT_EQ(link_.version(), 1);
    }
    void TearDown() override {
        // The flag must be set before joining, or the driver loop never ends. The join is needed
        // because a still-joinable std::thread destroyed with the fixture ends the process.
        stop_driving_ = true;
        if (driver_.joinable()) driver_.join();
    }
    PccpV1& v1() { return link_.v1(); }

    // Moves the manual clock from deadline to deadline in the background, as
    // time would pass.
    void DriveClock() {
        // Polls every millisecond and, whenever anything waits on clock_, jumps straight to the
        // next deadline. Waits of several seconds on the manual clock therefore pass in a few real
        // milliseconds.
        driver_ = std::thread([this] {
            while (!stop_driving_) {
                if (clock_.Waiting() > 0) clock_.AdvanceToNextDeadline();
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    // Fills only bytes 2 to 5 (board, task, length and opcode), with a default length of 8. Every
    // other byte keeps what HdlcMessage's constructor gave it.
    static HdlcMessage From(uint8_t b, uint8_t t, uint8_t op, int length = 8) {
        HdlcMessage m;
        m.bytes[2] = b;
        m.bytes[3] = t;
        m.bytes[4] = uint8_t(length);
        m.bytes[5] = op;
        return m;
    }
    std::vector<racksim::FrameV1> FramesFromProcessor() const { return rack_.FramesV1(); }
    // Each poll reads the rack's whole record of frames from the processor. A match from any
    // earlier moment of the test counts, not only frames that arrived after the call.
    bool SawFrame(const std::function<bool(const racksim::FrameV1&)>& match, std::chrono::milliseconds limit = 5000ms) {
        return Eventually(
            [&] {
                auto f = FramesFromProcessor();
                return std::any_of(f.begin(), f.end(), match);
            },
            limit);
    }
    void EndQuietPeriod() {
        // Sends up to kQuietSends throwaway messages with opcode 0x01 and stops early once quiet()
        // turns false. The assertion after the loop fails if that many sends did not end the quiet
        // period.
        for (int i = 0; i < PccpV1::kQuietSends && v1().quiet(); ++i) ASSERT_TRUE(link_.PccpSendMessage(From(0, 0, 0x01)));
        ASSERT_FALSE(v1().quiet());
    }

    CapturedLog log_;
    platform::ManualClock clock_;
    racksim::Rack rack_;
    std::atomic<int> restarts_{0};
    // The second argument is the restart callback; it only counts calls, so tests can check for a
    // restart request without a restart happening. Passing clock_ puts the link's waits on the
    // manual clock.
    PccpLink link_{nullptr, [this] { ++restarts_; }, clock_};
    std::thread driver_;
    std::atomic<bool> stop_driving_{false};
};

// The first 14 raw bytes from the rack must equal a fixed frame. Any change to framing, to the
// first number or to the first acknowledgement value breaks this test.
TEST_F(V1Link, FirstFrameAfterOpenCarriesAcknowledgement127AndNumber0) {
    ASSERT_TRUE(link_.PccpSendMessage(kTest));
    const std::vector<uint8_t> wire = {0xF5, 0x07, 0x7F, 0x00, 0x09, 0x00, 0x02, 0x36,
                                       0x07, 0x20, 0x00, 0x00, 0x68, 0xFA};
    ASSERT_TRUE(rack_.WaitForRaw([&](const auto& raw) { return raw.size() >= wire.size(); }, 3s));
    auto raw = rack_.RawReceived();
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 14), wire);
    // The rack acknowledges frame 0 at once.
    EXPECT_TRUE(Eventually([&] { return v1().positions().a == 0 && v1().last_received() == 0; }));
}

TEST_F(V1Link, IdleLineCarriesNumberedEmptyFrames) {
    for (int i = 0; i < 2; ++i) {
        // Waits until one waiter is blocked on clock_ before moving it. Advancing earlier would
        // pass no deadline, and no idle frame would be queued. The loop expects numbers 0 and then
        // 1, so each idle frame takes the next number.
        ASSERT_TRUE(clock_.AwaitWaiting(1));
        clock_.Advance(std::chrono::milliseconds(PccpV1::kIdleWaitMs));
        ASSERT_TRUE(SawFrame([&](const racksim::FrameV1& f) { return f.length == 0 && f.number == i; })) << i;
    }
}

TEST_F(V1Link, ThreeFramesInSequenceAreAcknowledgedByAnEmptyFrame) {
    // The expected acknowledgement of 2 is the number of the third frame. The rack's numbering
    // starts at 0, as the first test shows.
    rack_.SetAcknowledging(false);
    for (int i = 0; i < 3; ++i) rack_.SendV1(RackMsg(From(32, 3, uint8_t(0x40 + i))));
    EXPECT_TRUE(SawFrame([](const racksim::FrameV1& f) { return f.length == 0 && f.ack_rep == 2; }));
    // No distributor runs in this fixture, so all three messages are still queued when this is
    // checked.
    EXPECT_EQ(v1().rx_waiting(), 3);
    HdlcMessage m;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(link_.PccpReceiveMessage(m));
        EXPECT_EQ(m.bytes[5], 0x40 + i);
        // The link must clear the rest of each received record rather than keep the tail of a
        // longer or earlier message.
        EXPECT_TRUE(std::all_of(m.bytes.begin() + 8, m.bytes.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(V1Link, TheReceiveThreadDeliversDirectlyOnlyWhenNothingWaitsBeforeTheMessage) {
    Shortcut direct;
    link_.SetDirectDelivery(&direct);
    // take starts false, so TryDeliver records opcode 0x40 but refuses it, and the message goes to
    // the receive queue.
    rack_.SendV1(RackMsg(From(32, 3, 0x40)));  // refused: queued
    ASSERT_TRUE(Eventually([&] { return v1().rx_waiting() == 1; }));
    direct.take = true;
    rack_.SendV1(RackMsg(From(32, 3, 0x41)));  // behind the queued one: not offered
    ASSERT_TRUE(Eventually([&] { return v1().rx_waiting() == 2; }));
    EXPECT_EQ(direct.offered(), std::vector<int>{0x40});
    HdlcMessage m;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(link_.PccpReceiveMessage(m));
        EXPECT_EQ(m.bytes[5], 0x40 + i);
    }
    // The queue has now been drained, so this message is offered and taken directly; rx_waiting
    // stays 0 and offered() grows to two entries.
    rack_.SendV1(RackMsg(From(32, 3, 0x42)));
    ASSERT_TRUE(Eventually([&] { return direct.offered().size() == 2; }));
    EXPECT_EQ(v1().rx_waiting(), 0);
    // Cleared before direct, a local object, is destroyed at the end of the test.
    link_.SetDirectDelivery(nullptr);
}

TEST_F(V1Link, FrameShorterThanAMessageIsAcknowledgedButNotPassedOn) {
    // A length of 5 is shorter than a whole message. The frame still takes number 0 and is
    // acknowledged, yet nothing is queued.
    rack_.SendV1(RackMsg(From(32, 3, 0x40, 5)));
    ASSERT_TRUE(Eventually([&] { return v1().last_received() == 0; }));
    EXPECT_EQ(v1().rx_waiting(), 0);
}

TEST_F(V1Link, LostFrameIsAskedForAndArrivesInOrder) {
    DriveClock();
    EndQuietPeriod();
    // From here the rack sends only what the test says, so its numbers are known.
    rack_.SetAcknowledging(false);
    // The rack's next frame takes next_number(), and the dropped one is the frame after it, modulo
    // 128. For example, if next_number is 5, then 0x40 goes out as 5 and 0x41 is dropped as 6, so
    // the link asks for 6.
    const uint8_t lost = uint8_t((rack_.next_number() + 1) % 128);
    rack_.SendV1(RackMsg(From(32, 3, 0x40)));
    // The dropped frame is numbered but never written to the line. As a result, 0x42 arrives out
    // of sequence and triggers the #15 log line.
    rack_.SendV1(RackMsg(From(32, 3, 0x41)), racksim::V1Fault::None, /*drop=*/true);
    rack_.SendV1(RackMsg(From(32, 3, 0x42)));
    EXPECT_TRUE(log_.WaitFor("PCCP_COM_Unit: #15 RX Thread: Did not expect that message number"));
    // The repeat request names the expected number, bit 7 set.
    EXPECT_TRUE(SawFrame([&](const racksim::FrameV1& f) { return f.ack_rep == (0x80 | lost); }, 10s));
    HdlcMessage m;
    // i advances only on the three test messages, so 0x41 must be read between 0x40 and 0x42 even
    // though it arrived last.
    for (int i = 0; i < 3;) {
        ASSERT_TRUE(Eventually([&] { return link_.PccpReceiveMessage(m); }, 10s)) << i;
        if (m.bytes[5] == 0x01) continue;  // acknowledgements of the quiet-period sends carry no message
        EXPECT_EQ(m.bytes[5], 0x40 + i);
        ++i;
    }
}

TEST_F(V1Link, DamagedFramesAreReportedAndRepeated) {
    DriveClock();
    struct Case {
        racksim::V1Fault fault;
        const char* log;
    } cases[] = {
        {racksim::V1Fault::LengthTooLarge, "PCCP_COM_Unit: #19 RX Thread: Received message length to large"},
        {racksim::V1Fault::BadStopFlag, "PCCP_COM_Unit: #17 RX Thread: Stop flag error"},
        {racksim::V1Fault::BadChecksum, "PCCP_COM_Unit: #16 RX Thread: Checksum error"},
    };
    // Counts messages expected in the receive queue. Each case adds one, because the rack repeats
    // the damaged frame intact and nothing drains the queue.
    int expected = 0;
    for (const auto& c : cases) {
        // A snapshot taken per case, so each case needs a fresh repeat request rather than one
        // left over from the previous fault.
        const unsigned requests = v1().repeat_requests();
        rack_.SendV1(RackMsg(From(32, 3, uint8_t(0x40 + expected))), c.fault);
        EXPECT_TRUE(log_.WaitFor(c.log)) << c.log;
        EXPECT_TRUE(Eventually([&] { return v1().repeat_requests() > requests; })) << c.log;
        ++expected;
        // The rack sends it again, intact, after the request.
        ASSERT_TRUE(Eventually([&] { return v1().rx_waiting() == expected; }, 5s)) << c.log;
    }
}

TEST_F(V1Link, DamagedAcknowledgementByteIsNotActedOn) {
    DriveClock();
    rack_.SetAcknowledging(false);
    // Five sends with acknowledgements off leave frames 0 to 4 unacknowledged, so a request for
    // 100 lies far outside the window.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(link_.PccpSendMessage(kTest));
    ASSERT_TRUE(Eventually([&] { return v1().positions().s >= 5; }));
    // A repeat request far outside the window, in a frame whose checksum fails.
    racksim::FrameV1 f;
    // Bit 7 marks a repeat request and the low bits give the number wanted, here 100. Acting on it
    // would empty the ring and log #05, which the last lines rule out.
    f.ack_rep = 0x80 | 100;
    f.number = 0;
    f.message = RackMsg(From(32, 3, 0x40));
    rack_.SendRaw(racksim::EncodeV1(f, racksim::V1Fault::BadChecksum));
    ASSERT_TRUE(log_.WaitFor("#16 RX Thread: Checksum error"));
    // The repeat request has gone out: the transmitter ran a cycle since.
    ASSERT_TRUE(SawFrame([](const racksim::FrameV1& f) { return (f.ack_rep & 0x80) != 0; }));
    auto p = v1().positions();
    EXPECT_EQ(p.a, 0);
    EXPECT_LT(p.w, 10);  // not moved to 100 by a resync
    EXPECT_EQ(log_.Count("#05"), 0);
}

// With nothing acknowledged, A stays 0. The window of kWindow frames past A allows numbers 0 to 8,
// and the transmitter sends no number beyond that.
TEST_F(V1Link, WindowHoldsNineFramesAndTheLastIsRepeated) {
    DriveClock();
    rack_.SetAcknowledging(false);
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(link_.PccpSendMessage(From(0, 0, uint8_t(i))));
    // Frames 0..8, then 8 again at the next cycle.
    ASSERT_TRUE(Eventually(
        [&] {
            auto f = FramesFromProcessor();
            return std::count_if(f.begin(), f.end(), [](const auto& x) { return x.number == 8; }) >= 2;
        },
        10s));
    // Checked over every recorded frame, so a single frame numbered 9 or more fails the test.
    for (const auto& f : FramesFromProcessor()) EXPECT_LE(f.number, 8);
    EXPECT_EQ(v1().positions().a, 0);
}

TEST_F(V1Link, RequestForTheFrameAfterAFullWindowAcknowledgesIt) {
    DriveClock();
    EndQuietPeriod();
    rack_.SetAcknowledging(false);
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(link_.PccpSendMessage(From(0, 0, uint8_t(0x50 + i))));
    // Window full: S is A + 8 and frame S has reached the rack.
    int s = -1;
    // s is stored only once S − A, taken modulo 128, equals kWindow, and the wait succeeds only
    // after the rack has seen frame S. For example, A = 126 and S = 6 give (6 − 126 + 128) % 128 =
    // 8.
    ASSERT_TRUE(Eventually(
        [&] {
            auto p = v1().positions();
            if ((p.s - p.a + 128) % 128 != PccpV1::kWindow) return false;
            auto f = FramesFromProcessor();
            s = p.s;
            return std::any_of(f.begin(), f.end(), [&](const auto& x) { return x.number == s; });
        },
        10s));
    // The boards got frame S and ask for S + 1.
    rack_.SendRepeatRequest(uint8_t((s + 1) % 128));
    rack_.SetAcknowledging(true);
    // Nothing is lost: the last of the twelve arrives.
    EXPECT_TRUE(rack_.WaitFor([](const racksim::Message& m) { return m.opcode() == 0x50 + 11; }, 10s));
    EXPECT_EQ(log_.Count("#05"), 0);
}

TEST_F(V1Link, RequestInsideTheWindowRepeatsFromIt) {
    DriveClock();
    rack_.SetAcknowledging(false);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(link_.PccpSendMessage(From(0, 0, uint8_t(0x60 + i))));
    ASSERT_TRUE(SawFrame([](const racksim::FrameV1& f) { return f.number == 3; }));
    // Number 1 lies inside the window 0 to 3, so the link goes back to 1. That number then appears
    // at least twice in the rack's record, and repeat_count rises.
    rack_.SendRepeatRequest(1);
    EXPECT_TRUE(Eventually([&] {
        auto f = FramesFromProcessor();
        return std::count_if(f.begin(), f.end(), [](const auto& x) { return x.number == 1; }) >= 2;
    }));
    EXPECT_TRUE(Eventually([&] { return v1().repeat_count() >= 1; }));
}

TEST_F(V1Link, RequestOutsideTheWindowEmptiesTheRing) {
    DriveClock();
    EndQuietPeriod();
    rack_.SetAcknowledging(false);
    // 100 is outside any window the link holds here. The link drops every queued frame, logs #05,
    // and then numbers on from 100.
    rack_.SendRepeatRequest(100);
    EXPECT_TRUE(log_.WaitFor("PCCP_COM_Unit: #05 TX Thread: Transmitter resync, all data in TX_Buffer lost"));
    // Numbering continues from the requested number.
    EXPECT_TRUE(SawFrame([](const racksim::FrameV1& f) { return f.number == 100; }));
}

TEST_F(V1Link, ProducerMeetingAFullRingWaitsAndThenAsksForARestart) {
    DriveClock();
    rack_.SetAcknowledging(false);
    // The transmitter may queue an empty frame of its own early on: fill up to the last place.
    auto full = [&] { auto p = v1().positions(); return (p.w + PccpV1::kWindow) % 128 == p.a; };
    for (int i = 0; i < 120 && !full(); ++i) ASSERT_TRUE(link_.PccpSendMessage(From(0, 0, 0x01))) << i;
    ASSERT_TRUE(full());
    // Elapsed time is read from the manual clock, which DriveClock jumps through the producer's
    // back-off waits.
    const int64_t start = clock_.ElapsedMs();
    EXPECT_FALSE(link_.PccpSendMessage(From(0, 0, 0x02)));
    // 1.5 + 2 + ... + 7 s.
    EXPECT_GE(clock_.ElapsedMs() - start, 51000);
    // Exactly three warnings come before the single error. The send then returns false and calls
    // the restart callback once.
    EXPECT_EQ(log_.Count("PCCP_COM_Unit: #04 TX_Buffer full warning"), 3);
    EXPECT_EQ(log_.Count("PCCP_COM_Unit: #04a TX_Buffer full error. Restarting application"), 1);
    EXPECT_EQ(restarts_.load(), 1);
}

// No DriveClock here, so the producer stays blocked. AwaitWaiting(2) confirms it waits beside the
// transmitter before PccpClose. The close must release it without asking for a restart.
TEST_F(V1Link, CloseEndsAProducerWaitingOnAFullRing) {
    rack_.SetAcknowledging(false);
    auto full = [&] { auto p = v1().positions(); return (p.w + PccpV1::kWindow) % 128 == p.a; };
    for (int i = 0; i < 120 && !full(); ++i) ASSERT_TRUE(link_.PccpSendMessage(From(0, 0, 0x01)));
    ASSERT_TRUE(full());
    std::atomic<bool> done{false};
    std::thread producer([&] {
        EXPECT_FALSE(link_.PccpSendMessage(From(0, 0, 0x02)));
        done = true;
    });
    ASSERT_TRUE(clock_.AwaitWaiting(2));
    link_.PccpClose();
    producer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(restarts_.load(), 0);
}

TEST_F(V1Link, BeginningToCloseEndsAProducerWaitingOnAFullRingBeforeTheThreadsAreJoined) {
    rack_.SetAcknowledging(false);
    auto full = [&] { auto p = v1().positions(); return (p.w + PccpV1::kWindow) % 128 == p.a; };
    for (int i = 0; i < 120 && !full(); ++i) ASSERT_TRUE(link_.PccpSendMessage(From(0, 0, 0x01)));
    ASSERT_TRUE(full());
    std::thread producer([&] { EXPECT_FALSE(link_.PccpSendMessage(From(0, 0, 0x02))); });
    ASSERT_TRUE(clock_.AwaitWaiting(2));
    // BeginClose is called through the frame::SerialLink reference. On its own it must wake the
    // blocked producer so that join returns.
    static_cast<frame::SerialLink&>(link_).BeginClose();
    producer.join();
    // A later sender meeting the full ring does not wait either.
    EXPECT_FALSE(link_.PccpSendMessage(From(0, 0, 0x03)));
    EXPECT_EQ(restarts_.load(), 0);
}

}  // namespace
}  // namespace qx::link::test
