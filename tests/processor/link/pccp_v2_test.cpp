// Link version 2 against the simulated rack over a pseudo-terminal: the
// wire format, idle frames, the receive machine's recovery from every line
// fault, the queue limits, and closing under a blocked read.
#include <algorithm>
#include <thread>

#include "tests/processor/link/link_fixture.h"

namespace qx::link::test {
namespace {

// Byte 4 of these seven bytes holds 7. This is the length that the PccpLinkVersion test waits to
// see arrive at the rack.
const HdlcMessage kTest = Msg({9, 0, 2, 0x36, 7, 0x20, 0});

// Looks for needle as a contiguous run anywhere in hay, so bytes sent before or after the frame do
// not matter.
bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The link is opened with true and reports version 2, and registry_ is installed in table_.
// router_ routes through table_, so a message reaches port_ only after a test registers board and
// task.
class V2Link : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(rack_.Start({}, &error, racksim::Protocol::V2)) << error;
        ASSERT_TRUE(link_.PccpOpen(rack_.device(), true, &error)) << error;
        table_.InstallRegistry(&registry_);
    }
    // A message from board `b` task `t` with opcode `op` and `n` data bytes.
    static HdlcMessage From(uint8_t b, uint8_t t, uint8_t op = 0x30, int n = 2) {
        HdlcMessage m;
        m.bytes[2] = b;
        m.bytes[3] = t;
        m.bytes[4] = uint8_t(6 + n);
        m.bytes[5] = op;
        for (int i = 0; i < n; ++i) m.bytes[6 + i] = uint8_t(i + 1);
        return m;
    }

    CapturedLog log_;
    platform::ManualClock clock_;
    racksim::Rack rack_;
    // Empty restart callback; the link's waits run on clock_, which only these tests move.
    PccpLink link_{nullptr, {}, clock_};
    std::mutex config_lock_;
    AddressTable table_{config_lock_};
    Recorder registry_, port_;
    HdlcDistributor router_{table_, nullptr};
};

TEST_F(V2Link, SendPutsTheFrameOnTheWire) {
    ASSERT_TRUE(link_.PccpSendMessage(kTest));
    const std::vector<uint8_t> wire = {0xAA, 0xAA, 0x07, 0x68, 0x09, 0x00, 0x02, 0x36, 0x07, 0x20, 0x00};
    EXPECT_TRUE(rack_.WaitForRaw([&](const auto& raw) { return Contains(raw, wire); }, 3s));
}

TEST_F(V2Link, IdleLineCarriesEmptyFrames) {
    // Nothing to send: the transmitter's two-second wait ends, it queues an empty frame.
    ASSERT_TRUE(clock_.AwaitWaiting(1));
    clock_.Advance(std::chrono::milliseconds(PccpV2::kIdleWaitMs));
    // The raw record must hold exactly these four bytes, so nothing at all went on the line before
    // the idle frame.
    EXPECT_TRUE(rack_.WaitForRaw([](const auto& raw) { return raw.size() >= 4; }, 3s));
    EXPECT_EQ(rack_.RawReceived(), (std::vector<uint8_t>{0xAA, 0xAA, 0, 0}));
    EXPECT_EQ(link_.v2().sent_count(), 0u);  // empty frames are not counted
}

TEST_F(V2Link, RefusesMessagesLongerThanAFrame) {
    HdlcMessage m = kTest;
    // 129 is one above the 128 limit named in the log line.
    m.bytes[4] = 129;
    EXPECT_FALSE(link_.PccpSendMessage(m));
    EXPECT_TRUE(log_.WaitFor("PCCP_COM_Unit: #04b Message length 129 above 128, not sent"));
}

TEST_F(V2Link, SendersOnManyThreadsGetWholeFramesOnTheWireInTheirOrder) {
    // Some go on the line from the sender's thread, the rest through the
    // queue: frames must never interleave nor overtake.
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Thread index and per-thread count sit at bytes 6 and 7, which the decoder reads
                // back to check each thread's order.
                HdlcMessage m = Msg({9, uint8_t(t), 0, 0, 8, 0x20, uint8_t(t), uint8_t(i)});
                ASSERT_TRUE(link_.PccpSendMessage(m));
                if (i % 5 == 0) std::this_thread::sleep_for(1ms);
            }
        });
    for (auto& s : senders) s.join();
    // Decodes the whole raw record again on every call and flags any checksum failure through bad.
    auto decode = [](const std::vector<uint8_t>& raw, bool* bad) {
        racksim::DecoderV2 decoder;
        std::vector<std::pair<int, int>> got;
        for (uint8_t byte : raw) {
            auto r = decoder.Feed(byte);
            if (r.bad_checksum) *bad = true;
            if (r.message) got.emplace_back(r.message->bytes[6], r.message->bytes[7]);
        }
        return got;
    };
    bool bad = false;
    ASSERT_TRUE(rack_.WaitForRaw([&](const auto& raw) { return decode(raw, &bad).size() >= kThreads * kEach; }, 10s));
    const auto got = decode(rack_.RawReceived(), &bad);
    EXPECT_FALSE(bad);
    EXPECT_EQ(got.size(), std::size_t(kThreads * kEach));
    // next[t] is the index expected next from thread t. Order between threads is free, but within
    // a thread every pair must come in sequence.
    int next[kThreads] = {};
    for (auto [t, i] : got) {
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++) << "thread " << t;
    }
    EXPECT_EQ(link_.v2().sent_count(), uint32_t(kThreads * kEach));
}

TEST(V2Queue, The122ndWaitingMessageIsRefused) {
    CapturedLog log;
    PccpV2 link;  // not opened: nothing drains the queue
    // An unopened PccpV2 has no transmitter, so every Send only queues; 121 fit and the 122nd is
    // refused.
    for (int i = 0; i < 121; ++i) ASSERT_TRUE(link.Send(kTest)) << i;
    EXPECT_FALSE(link.Send(kTest));
    EXPECT_EQ(log.Count("PCCP_COM_Unit: #04 TX_Buffer full error"), 1);
    EXPECT_EQ(link.tx_waiting(), 121);
    // The debug window's test sends stop one earlier.
    PccpV2 test_link;
    for (int i = 0; i < 120; ++i) ASSERT_TRUE(test_link.SendTest(kTest));
    EXPECT_FALSE(test_link.SendTest(kTest));
}

TEST_F(V2Link, ReceivedMessagesReachTheirObjectWithTheRestOfTheRecordZero) {
    ASSERT_TRUE(table_.Register(32, 3, 100, &port_));
    // A local loop, so its destructor stops the distributor thread before the fixture's link and
    // router go.
    DistributorLoop loop(link_, router_);
    rack_.Send(RackMsg(From(32, 3)));
    ASSERT_TRUE(Eventually([&] { return port_.size() == 1; }));
    HdlcMessage got = port_.got()[0];
    EXPECT_EQ(Bytes(got), Bytes(From(32, 3)));
    // Bytes past the message's eight must be cleared in the routed record.
    EXPECT_TRUE(std::all_of(got.bytes.begin() + 8, got.bytes.end(), [](uint8_t b) { return b == 0; }));
}

// Each case: bytes on the line before a good frame from board 32 task 3, the
// log line it must give (or none), and whether the first bytes hold a frame.
TEST_F(V2Link, LineFaultsAreLoggedAndTheNextGoodFrameArrives) {
    ASSERT_TRUE(table_.Register(32, 3, 100, &port_));
    DistributorLoop loop(link_, router_);
    auto frame = [](const HdlcMessage& m, racksim::FrameFault f = racksim::FrameFault::None) {
        return racksim::EncodeV2(RackMsg(m), f);
    };
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> before;
        const char* log;
        std::size_t good_before;  // good frames among the bytes before
    } cases[] = {
        {"garbage with a short frame inside", {0x12, 0xAA, 0xAA, 0x02, 0x03, 0x01, 0x02}, nullptr, 0},
        {"header with length 0x81", {0xAA, 0xAA, 0x81, 0x00}, nullptr, 0},
        {"bad checksum", frame(From(32, 3, 0x31), racksim::FrameFault::BadChecksum), "#16 RX Thread: Checksum error", 0},
        {"stray byte after a good frame", cat(frame(From(32, 3, 0x32)), {0x55}), nullptr, 1},
        {"three stray bytes after a good frame", cat(frame(From(32, 3, 0x33)), {0x55, 0xAA, 0x01}), nullptr, 1},
        {"empty frames", cat(racksim::EmptyFrameV2(), racksim::EmptyFrameV2()), nullptr, 0},
    };
    // A running total of messages port_ must hold. Each case adds its trailing good frame plus the
    // good frames among its fault bytes; the stray-byte case, for example, adds 2 (0x32 and 0x40).
    std::size_t expected = 0;
    for (const auto& c : cases) {
        rack_.SendRaw(c.before);
        rack_.Send(RackMsg(From(32, 3, 0x40)));
        expected += 1 + c.good_before;
        ASSERT_TRUE(Eventually([&] { return port_.size() == expected; })) << c.what;
        // The last message routed must be the trailing 0x40, showing that the receiver recovered
        // after each fault.
        EXPECT_EQ(port_.got().back().bytes[5], 0x40) << c.what;
        if (c.log) {
            EXPECT_TRUE(log_.WaitFor(c.log)) << c.what;
        }
    }
    // None of these faults may be reported as a cut-short block; #18 belongs to the timing case
    // below.
    EXPECT_EQ(log_.Count("#18"), 0);
}

TEST_F(V2Link, ABlockCutShortIsLoggedAndTheNextFrameArrives) {
    ASSERT_TRUE(table_.Register(32, 3, 100, &port_));
    DistributorLoop loop(link_, router_);
    // Eight data bytes may take 10 * 8 + 100 ms.
    rack_.SendWithPause(RackMsg(From(32, 3, 0x31)), 6, 400ms);
    EXPECT_TRUE(log_.WaitFor("PCCP_COM_Unit: #18 RX Thread: Error reading the data block"));
    rack_.Send(RackMsg(From(32, 3, 0x40)));
    ASSERT_TRUE(Eventually([&] { return port_.size() >= 1 && port_.got().back().bytes[5] == 0x40; }));
}

TEST_F(V2Link, TheReceiveThreadDeliversDirectlyOnlyWhenNothingWaitsBeforeTheMessage) {
    Shortcut direct;
    link_.SetDirectDelivery(&direct);
    rack_.Send(RackMsg(From(32, 3, 0)));  // refused: queued
    ASSERT_TRUE(Eventually([&] { return link_.v2().rx_waiting() == 1; }));
    direct.take = true;
    rack_.Send(RackMsg(From(32, 3, 1)));  // behind the queued one: not offered
    ASSERT_TRUE(Eventually([&] { return link_.v2().rx_waiting() == 2; }));
    EXPECT_EQ(direct.offered(), std::vector<int>{0});
    HdlcMessage m;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(link_.PccpReceiveMessage(m));
        EXPECT_EQ(m.bytes[5], i);
    }
    link_.ReceivedEvent().Wait(platform::Clock::Real(), 0ms);  // consumes the signals of the queued ones
    rack_.Send(RackMsg(From(32, 3, 2)));
    ASSERT_TRUE(Eventually([&] { return direct.offered().size() == 2; }));
    EXPECT_EQ(link_.v2().rx_waiting(), 0);
    EXPECT_FALSE(link_.ReceivedEvent().IsSet()) << "the distributor is not woken for it";
    // The count includes the directly delivered message, so it is three even though only two were
    // ever queued.
    EXPECT_EQ(link_.v2().received_count(), 3u);
    link_.SetDirectDelivery(nullptr);
    // With the shortcut removed, the message queues again, and offered() stays at two.
    rack_.Send(RackMsg(From(32, 3, 3)));
    ASSERT_TRUE(Eventually([&] { return link_.v2().rx_waiting() == 1; }));
    EXPECT_EQ(direct.offered().size(), 2u);
}

// A burst faster than the distributor takes it: the receive thread stops
// reading while RxQueue is full instead of dropping what it decoded.
TEST_F(V2Link, ABurstWaitsForTheDistributorAndLosesNothing) {
    const int n = 200;
    for (int i = 0; i < n; ++i) rack_.Send(RackMsg(From(32, 3, uint8_t(i))));
    // The receive queue holds 121, the same limit as the transmit queue in V2Queue. The receive
    // thread then stops reading.
    ASSERT_TRUE(Eventually([&] { return link_.v2().rx_waiting() == 121; }));
    ASSERT_TRUE(clock_.AwaitWaiting(2)) << "the receive thread waits for room (beside the transmitter)";
    HdlcMessage m;
    // Nothing advances clock_, so the receive thread resumes only when reads make room. All 200
    // arrive in order, and no #14 loss is logged.
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(Eventually([&] { return link_.PccpReceiveMessage(m); })) << i;
        EXPECT_EQ(m.bytes[5], uint8_t(i));
    }
    EXPECT_EQ(log_.Count("#14 RX"), 0);
}

TEST_F(V2Link, AFloodNobodyTakesLosesOnlyWhatIsLoggedAsLost) {
    // No distributor: the receive queue fills up and the wait for room runs out once.
    const int n = 200;
    for (int i = 0; i < n; ++i) rack_.Send(RackMsg(From(32, 3, uint8_t(i))));
    ASSERT_TRUE(Eventually([&] { return link_.v2().rx_waiting() == 121; }));
    ASSERT_TRUE(clock_.AwaitWaiting(2));
    // Ends the receive thread's single wait for room. From then on it logs each message it cannot
    // queue as #14.
    clock_.Advance(std::chrono::milliseconds(PccpV2::kRxRoomWaitMs));
    // Every message sent is either counted as received or logged as lost, so the two add up to
    // 200.
    ASSERT_TRUE(Eventually([&] { return link_.v2().received_count() + unsigned(log_.Count("#14 RX")) == unsigned(n); }));
    EXPECT_EQ(link_.v2().rx_waiting(), 121);
    // In order, and the first ones.
    HdlcMessage m;
    for (int i = 0; i < 121; ++i) {
        ASSERT_TRUE(link_.PccpReceiveMessage(m));
        EXPECT_EQ(m.bytes[5], uint8_t(i));
    }
    EXPECT_FALSE(link_.PccpReceiveMessage(m));
    // With room again, the next message is taken at once.
    rack_.Send(RackMsg(From(32, 3, 7)));
    ASSERT_TRUE(Eventually([&] { return link_.v2().rx_waiting() == 1; }));
}

TEST_F(V2Link, FrameLengthOtherThanTheMessagesIsPassedOnAndLogged) {
    HdlcMessage m = From(32, 3);
    m.bytes[4] = 20;  // the frame carries 8 bytes
    auto frame = racksim::EncodeV2(RackMsg(From(32, 3)));
    // Byte 8 of the encoded frame is raised from 8 to 20, and byte 3 is raised by the same 12. The
    // frame is then still passed on, and only the length mismatch is logged.
    frame[3] = uint8_t(frame[3] + 12);
    frame[8] = 20;
    rack_.SendRaw(frame);
    EXPECT_TRUE(log_.WaitFor("PCCP_COM_Unit: #22 RX Thread: Frame length 8 differs from message length 20"));
    HdlcMessage got;
    ASSERT_TRUE(Eventually([&] { return link_.PccpReceiveMessage(got); }));
    // The message keeps its stated length of 20, while bytes beyond the eight carried stay zero.
    EXPECT_EQ(got.bytes[4], 20);
    EXPECT_TRUE(std::all_of(got.bytes.begin() + 8, got.bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(V2Link, CloseEndsABlockedReadAndTheLinkOpensAgain) {
    // After closing, the link reports version 0 and refuses sends. Reopening on the same device
    // must then work, with the receive side running again.
    link_.PccpClose();
    EXPECT_EQ(link_.version(), 0);
    EXPECT_FALSE(link_.PccpSendMessage(kTest));
    std::string error;
    ASSERT_TRUE(link_.PccpOpen(rack_.device(), true, &error)) << error;
    rack_.Send(RackMsg(From(32, 3)));
    HdlcMessage got;
    EXPECT_TRUE(Eventually([&] { return link_.PccpReceiveMessage(got); }));
}

TEST(PccpLinkVersion, IsLatchedAtOpen) {
    CapturedLog log;
    racksim::Rack rack;
    std::string error;
    ASSERT_TRUE(rack.Start({}, &error, racksim::Protocol::V2)) << error;
    SYSTEM_CONFIG* config = nullptr;
    // Built without a clock argument, unlike the fixtures, and with a null configuration.
    PccpLink link(config, {});
    EXPECT_FALSE(link.PccpSendMessage(kTest));  // closed: nothing reaches an unopened version
    ASSERT_TRUE(link.PccpOpen(rack.device(), true, &error));
    EXPECT_EQ(link.version(), 2);
    ASSERT_TRUE(link.PccpSendMessage(kTest));
    EXPECT_TRUE(rack.WaitFor([](const racksim::Message& m) { return m.length() == 7; }, 3s));
}

TEST(PccpLinkOpen, FailsOnAMissingDevice) {
    PccpLink link(nullptr, {});
    std::string error;
    // On failure an error text is filled in and the version stays 0.
    EXPECT_FALSE(link.PccpOpen("/nonexistent/tty", true, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(link.version(), 0);
}

}  // namespace
}  // namespace qx::link::test

namespace qx::link::test {
namespace {

struct Collect : V2RxSink {
    std::vector<std::vector<uint8_t>> got;
    // Records each delivered body and accepts it by returning true.
    bool Deliver(const uint8_t* data, std::size_t n) override {
        got.emplace_back(data, data + n);
        return true;
    }
};

// The receive machine over fixed line bytes (no timing involved).
TEST(V2Receiver, FindsEveryGoodFrameWhateverLiesBetween) {
    // The two frames differ in two bytes. The sink receives each frame from byte 4 on, as the
    // comparison with b below shows.
    const std::vector<uint8_t> a = {0xAA, 0xAA, 0x07, 0x68, 0x09, 0x00, 0x02, 0x36, 0x07, 0x20, 0x00};
    const std::vector<uint8_t> b = {0xAA, 0xAA, 0x07, 0x69, 0x09, 0x00, 0x02, 0x36, 0x07, 0x20, 0x01};
    auto line = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::size_t frames;
        // How many times the machine had to hunt for a new start after a fault.
        uint32_t resyncs;
    } cases[] = {
        {"back to back", line({a, b}), 2, 0},
        {"one stray byte between", line({a, {0x55}, b}), 2, 1},
        {"three stray bytes between", line({a, {0x55, 0xAA, 0x01}, b}), 2, 1},
        {"an empty frame between", line({a, {0xAA, 0xAA, 0, 0}, b}), 2, 0},
        {"length 0x81 between", line({a, {0xAA, 0xAA, 0x81, 0x00}, b}), 2, 1},
        // The data bytes of a failed frame are hunted through again.
        {"a frame cut short then a frame", line({{0xAA, 0xAA, 0x07, 0x68, 0x09}, b}), 1, 1},
        {"data and checksum holding AA", line({{0xAA, 0xAA, 0x07, 0xAA, 0x7F, 0x00, 0x00, 0x00, 0x07, 0x20, 0x04}, b}), 2, 0},
    };
    for (const auto& c : cases) {
        BufferSource source(c.bytes.data(), c.bytes.size());
        V2Receiver receiver;
        Collect sink;
        // Steps the machine over the fixed bytes until it reports Interrupted; by then every frame
        // in the buffer must have been delivered.
        while (receiver.Step(source, sink) != ReadStatus::Interrupted) {
        }
        EXPECT_EQ(sink.got.size(), c.frames) << c.what;
        if (!sink.got.empty()) {
            EXPECT_EQ(sink.got.back(), std::vector<uint8_t>(b.begin() + 4, b.end())) << c.what;
        }
        // The empty-frame case and the case with AA inside a frame expect no resync, so these
        // bytes must not restart the hunt.
        EXPECT_EQ(receiver.resyncs(), c.resyncs) << c.what;
    }
}

}  // namespace
}  // namespace qx::link::test
