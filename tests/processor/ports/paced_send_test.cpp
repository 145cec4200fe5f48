// Spaced sends: a port's held messages go out in order when due, from the
// sender thread, while other ports go on; a manual clock stands in for time.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "port_fakes.h"
#include "processor/ports/basic_qxt.h"
#include "processor/ports/paced_sender.h"
#include "tests/support/eventually.h"

namespace qx::ports::test {
namespace {

using namespace std::chrono_literals;
using qx::test::Eventually;

// What went out, with the manual clock's time of sending.
struct Sent {
    int64_t ms;
    int task;
    int opcode;
};

class TimedLink : public frame::SerialLink {
public:
    explicit TimedLink(platform::ManualClock& clock) : clock_(clock) {}
    bool Open(const std::string&, bool, std::string*) override { return true; }
    void Close() override {}
    bool Receive(frame::HdlcMessage&) override { return false; }
    bool Send(const frame::HdlcMessage& m) override {
        std::unique_lock g(mutex_);
        if (m.bytes[5] == hold_opcode) {
            in_send = true;
            opened_.wait(g, [&] { return hold_opcode < 0; });
        }
        if (refuse) return false;
        sent_.push_back({clock_.ElapsedMs(), m.bytes[1], m.bytes[5]});
        return true;
    }
    platform::AutoResetEvent& ReceivedEvent() override { return event_; }
    void QuietStart() override {}
    std::vector<Sent> Sent_() {
        std::lock_guard g(mutex_);
        return sent_;
    }
    size_t Count() {
        std::lock_guard g(mutex_);
        return sent_.size();
    }
    // Opcodes in sending order.
    std::vector<int> Opcodes() {
        std::vector<int> out;
        for (const Sent& s : Sent_()) out.push_back(s.opcode);
        return out;
    }
    int64_t TimeOf(int opcode) {
        for (const Sent& s : Sent_())
            if (s.opcode == opcode) return s.ms;
        return -1;
    }

    // Keeps the send of one opcode in the link until Open().
    void HoldInSend(int opcode) {
        std::lock_guard g(mutex_);
        hold_opcode = opcode;
    }
    void Open() {
        std::lock_guard g(mutex_);
        hold_opcode = -1;
        opened_.notify_all();
    }

    std::atomic<bool> refuse{false}, in_send{false};

private:
    int hold_opcode = -1;
    std::condition_variable opened_;
    platform::ManualClock& clock_;
    std::mutex mutex_;
    std::vector<Sent> sent_;
    platform::AutoResetEvent event_;
};

class PacedSendTest : public ::testing::Test {
protected:
    static constexpr int kPorts = 4;

    void SetUp() override { Build(PacedSender::kCapacity); }
    void TearDown() override {
        if (pacer) Stop();
    }
    void Build(int capacity) {
        for (auto& p : ports) p.reset();
        pacer = std::make_unique<PacedSender>(clock, capacity);
        env.config = config.get();
        env.link = &link;
        env.clock = &clock;
        env.pacer = pacer.get();
        for (int i = 0; i < kPorts; ++i) {
            QXT_RECORD& r = config->records[37 + i];
            r.qxt_type = 4;
            r.port().board_address = 1;
            r.port().task_number = 6 + i;
            ports[i] = std::make_unique<TBASIC_QXT_CLASS>(env);
            ports[i]->Init(&r, 37 + i);
        }
        ASSERT_TRUE(pacer->Start());
    }
    bool Send(int port, int opcode) { return ports[port]->TransmitHDLC(MsgBuilder(uint8_t(opcode)).Byte(1).message()); }
    void Space(int port, int ms = 15) { ports[port]->SpaceNextSend(platform::Millis(ms)); }
    // Moves the clock from one waiter's deadline to the next until `done`.
    // A message held later must not fall due earlier than what the sender
    // already waits for, or the clock may pass its time.
    bool Drive(const std::function<bool()>& done) {
        return Eventually([&] {
            if (done()) return true;
            if (clock.Waiting() > 0) clock.AdvanceToNextDeadline();
            return done();
        });
    }
    // Stop waits for what is held: runs it aside while the clock moves.
    void Stop() {
        auto stopped = std::async(std::launch::async, [&] { pacer->Stop(); });
        ASSERT_TRUE(Drive([&] { return stopped.wait_for(0s) == std::future_status::ready; }));
    }

    TestLog log;
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    platform::ManualClock clock;
    TimedLink link{clock};
    PortEnv env;
    std::unique_ptr<PacedSender> pacer;
    std::unique_ptr<TBASIC_QXT_CLASS> ports[kPorts];
};

TEST_F(PacedSendTest, HeldMessagesKeepTheirOrderAndSpacingWhileOtherPortsGoOn) {
    // Held in the order they fall due: the clock is moved from one wait of
    // the sender to the next.
    Space(2, 5);
    EXPECT_TRUE(Send(2, 0x30));  // its own, shorter spacing
    EXPECT_TRUE(Send(0, 0x10));  // group message: at once
    Space(0);
    EXPECT_TRUE(Send(0, 0x11));  // port status: 15 ms later
    EXPECT_TRUE(Send(0, 0x12));  // behind it, no gap asked
    Space(0);
    EXPECT_TRUE(Send(0, 0x13));  // 15 ms after the one before
    EXPECT_TRUE(Send(1, 0x20));  // another port is not held behind them
    EXPECT_EQ(link.Opcodes(), (std::vector<int>{0x10, 0x20}));
    EXPECT_EQ(pacer->Held(), 4);

    ASSERT_TRUE(Drive([&] { return link.Count() == 6 && pacer->Held() == 0; }));
    EXPECT_EQ(link.Opcodes(), (std::vector<int>{0x10, 0x20, 0x30, 0x11, 0x12, 0x13}));
    EXPECT_EQ(link.TimeOf(0x30), 5);
    EXPECT_EQ(link.TimeOf(0x11), 15);
    EXPECT_EQ(link.TimeOf(0x12), 15);
    EXPECT_EQ(link.TimeOf(0x13), 30);
    for (const Sent& s : link.Sent_()) EXPECT_EQ(s.task, 6 + (s.opcode >> 4) - 1) << s.opcode;
    EXPECT_EQ(pacer->Held(), 0);

    // The spacing counts from when it is asked for, not from the next send.
    Space(0);
    clock.Advance(10ms);  // 40 ms: 10 after 0x13
    EXPECT_TRUE(Send(0, 0x14));
    EXPECT_EQ(link.Count(), 6u);
    ASSERT_TRUE(Drive([&] { return link.Count() == 7; }));
    EXPECT_EQ(link.TimeOf(0x14), 45);

    // Once the spacing has passed the port sends at once again.
    clock.Advance(15ms);
    EXPECT_TRUE(Send(0, 0x15));
    EXPECT_EQ(link.Count(), 8u);
}

TEST_F(PacedSendTest, AGapAskedWhileHeldOutlastsTheQueue) {
    Space(0);
    Send(0, 0x10);
    Space(0);  // after 0x10, which is still held
    ASSERT_TRUE(Drive([&] { return link.Count() == 1 && pacer->Held() == 0; }));
    EXPECT_EQ(link.TimeOf(0x10), 15);
    // Nothing held now, but the gap still holds the next message.
    EXPECT_TRUE(Send(0, 0x11));
    EXPECT_EQ(link.Count(), 1u);
    ASSERT_TRUE(Drive([&] { return link.Count() == 2; }));
    EXPECT_EQ(link.TimeOf(0x11), 30);
}

TEST_F(PacedSendTest, APortsNextMessageWaitsForOneStillInTheLinkPastItsTime) {
    link.HoldInSend(0x11);
    Space(0);
    Send(0, 0x11);
    ASSERT_TRUE(Drive([&] { return link.in_send.load(); }));
    // Its time has come but the one before it is not out yet.
    EXPECT_TRUE(Send(0, 0x12));
    EXPECT_EQ(link.Count(), 0u);
    link.Open();
    ASSERT_TRUE(Drive([&] { return link.Count() == 2; }));
    EXPECT_EQ(link.Opcodes(), (std::vector<int>{0x11, 0x12}));
}

TEST_F(PacedSendTest, ALinkRefusalOfAHeldMessageIsLoggedAndTheRestGoes) {
    Send(0, 0x10);
    Space(0);
    Send(0, 0x11);
    Send(0, 0x12);
    link.refuse = true;
    Space(1);
    Send(1, 0x20);
    ASSERT_TRUE(Drive([&] { return pacer->Held() == 0; }));
    EXPECT_EQ(log.Count("QXT: #01 Error transmitting HDLC message. QXT index = 37"), 2);
    EXPECT_EQ(log.Count("QXT: #01 Error transmitting HDLC message. QXT index = 38"), 1);
    link.refuse = false;
    Send(0, 0x13);
    EXPECT_EQ(link.Opcodes(), (std::vector<int>{0x10, 0x13}));
}

TEST_F(PacedSendTest, FullStorageFallsBackToSleepingWithoutLossOrOvertaking) {
    Stop();
    Build(2);
    // Everything on one thread aside: a full storage makes the port sleep.
    auto sender = std::async(std::launch::async, [&] {
        Space(0);
        Send(0, 0x10);  // held
        Space(1);
        Send(1, 0x20);  // held: full
        Space(2);
        Send(2, 0x30);  // sleeps until its time (or a free slot)
        Send(0, 0x11);  // waits behind 0x10
        Send(3, 0x40);  // nothing to wait for
    });
    ASSERT_TRUE(Drive([&] { return sender.wait_for(0s) == std::future_status::ready && pacer->Held() == 0; }));
    auto order = link.Opcodes();
    ASSERT_EQ(order.size(), 5u);
    auto at = [&](int op) { return std::find(order.begin(), order.end(), op) - order.begin(); };
    EXPECT_LT(at(0x10), at(0x11));
    for (int op : {0x10, 0x20, 0x30, 0x11}) EXPECT_GE(link.TimeOf(op), 15) << op;
}

TEST_F(PacedSendTest, StopSendsWhatIsHeldWithItsSpacingAndLaterSendsGoDirectly) {
    Send(0, 0x10);
    Space(0);
    Send(0, 0x11);
    Stop();
    EXPECT_EQ(link.Opcodes(), (std::vector<int>{0x10, 0x11}));
    EXPECT_EQ(link.TimeOf(0x11), 15);
    EXPECT_TRUE(Send(0, 0x12));
    EXPECT_EQ(link.Count(), 3u);
}

TEST_F(PacedSendTest, AHeldMessageOfAPortThatIsGoneStillGoes) {
    Space(3);
    Send(3, 0x40);
    ports[3].reset();
    ASSERT_TRUE(Drive([&] { return link.Count() == 1; }));
    EXPECT_EQ(link.TimeOf(0x40), 15);
}

TEST(PacedSendWithoutSender, ThePortSleepsForTheSpacingAsBefore) {
    TestLog log;
    auto config = NewConfig();
    platform::ManualClock clock{platform::WallTime(std::chrono::seconds(1'000'000'000)), true};
    TimedLink link{clock};
    PortEnv env;
    env.config = config.get();
    env.link = &link;
    env.clock = &clock;
    QXT_RECORD& r = config->records[37];
    r.qxt_type = 4;
    r.port().board_address = 1;
    r.port().task_number = 6;
    TBASIC_QXT_CLASS port(env);
    port.Init(&r, 37);
    port.TransmitHDLC(MsgBuilder(0x10).message());
    port.SpaceNextSend(15ms);
    port.TransmitHDLC(MsgBuilder(0x11).message());
    port.TransmitHDLC(MsgBuilder(0x12).message());
    EXPECT_EQ(link.Opcodes(), (std::vector<int>{0x10, 0x11, 0x12}));
    EXPECT_EQ(link.TimeOf(0x11), 15);
    EXPECT_EQ(clock.ElapsedMs(), 15);
}

}  // namespace
}  // namespace qx::ports::test
