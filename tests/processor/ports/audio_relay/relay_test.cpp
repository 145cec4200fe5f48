// The relay against a fake CLO and a captured link: its contact by the
// configuration, the keys, and the calls it lets go of.
#include "processor/ports/relay_qxt.h"
#include "tests/processor/ports/fio/fio_fixture.h"

namespace qx::ports::test {
namespace {

// Record 6 is a normally open relay with call number #061 that switches on ringing and on PA.
// Tests clear or change these flags before Start().
class RelayTest : public FioFixture<TRELAY_QXT_CLASS> {
protected:
    static constexpr int kIndex = 6;

    RelayTest() {
        QXT_RECORD& r = MakeFioRecord(*config, kIndex, qxt_type::Relay);
        r.call_number = "#061";
        r.b_groups.set(0, true);
        relay().normally_open = 1;
        relay().on_ringing = 1;
        relay().on_pa = 1;
    }
    RelayBody& relay() { return config->records[kIndex].as<RelayBody>(); }
    // Unlike the audio fixture this leaves the unblock frames on the link, so Contact() right
    // after Start() reads the idle contact.
    void Start() {
        port.Init(&config->records[kIndex], kIndex);
        port.UpdateBlockState(false);
        Run();
    }
    // The relay bit of the last port status sent.
    int Contact() {
        // Scans every frame returned by Sent() and keeps byte 6 of the last 0x42 status. It stays
        // -1 when no status frame was sent since the last read.
        int bit = -1;
        for (const Bytes& s : Sent())
            if (s[0] == 0x42) bit = s[6];
        return bit;
    }
    void Call() {
        port.Seizure(bref, "10", "", 1, 0);
        Run();
        Receive({0x41, 1});
    }
    void Key(const char* key) {
        port.Dialling(bref, key);
        Run();
    }
    CloRef bref = b.Ref(5);
};

// normally_open as configured, with the expected relay byte at rest and while ringing.
struct ContactCase {
    const char* name;
    uint8_t normally_open;
    int idle, ringing;
};
class RelayContactTest : public RelayTest, public ::testing::WithParamInterface<ContactCase> {};

TEST_P(RelayContactTest, ActivatedWhileACallRings) {
    relay().normally_open = GetParam().normally_open;
    Start();
    EXPECT_EQ(Contact(), GetParam().idle);
    port.Seizure(bref, "10", "", 1, 0);
    Run();
    // The relay sends only the seizure frame, with no 0x45 frame before it.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x40, '1', '0', 0}}));  // no line configuration first
    Receive({0x41, 1});
    EXPECT_EQ(Contact(), GetParam().ringing);
    port.CallTerminate(bref, CloRef{}, 1);
    Run();
    EXPECT_EQ(Contact(), GetParam().idle);
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayContactTest,
                         ::testing::Values(ContactCase{"NormallyOpen", 1, 0, 2},
                                           ContactCase{"NormallyClosed", 0, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayTest, KeysSetTheRelayAndKeepItWhenAsked) {
    relay().on_ringing = 0;
    relay().on_keys = 1;
    relay().keep_when_disconnected = 1;
    Start();
    Call();
    port.TimerExpired();
    Run();
    // Without on_ringing the one-second step answers the call itself, which the keys then need.
    EXPECT_EQ(CallsB(), (Calls{"SeizureAcknowledge accept", "StartTimer 1", "CallAnswered"}));
    port.CallConnect(bref, 0, 1);
    Run();
    link.Clear();
    Key("*");
    // '*' sets the relay to 2 and '#' sets it to 0, while a digit toggles it: 5 gives 2, then 5
    // again gives 0.
    EXPECT_EQ(Contact(), 2);
    Key("#");
    EXPECT_EQ(Contact(), 0);
    Key("5");
    EXPECT_EQ(Contact(), 2);
    Key("5");
    EXPECT_EQ(Contact(), 0);
    Key("");  // a report without a key changes nothing
    EXPECT_EQ(Contact(), -1);
    Key("*");
    port.CallTerminate(bref, CloRef{}, 1);
    Run();
    // keep_when_disconnected leaves the '*' state after the call ends. With it cleared the relay
    // drops back to 0.
    EXPECT_EQ(Contact(), 2);  // kept
    relay().keep_when_disconnected = 0;
    Call();
    port.CallTerminate(bref, CloRef{}, 1);
    Run();
    EXPECT_EQ(Contact(), 0);
}

// With neither ringing nor keys configured, the first timer step terminates the caller's call and
// returns to Idle.
TEST_F(RelayTest, CallItDoesNotServeIsEndedAtOnceForTheCaller) {
    relay().on_ringing = 0;
    Start();
    Call();
    CallsB();
    port.TimerExpired();
    Run();
    EXPECT_EQ(CallsB(), Calls{"CallTerminate"});
    EXPECT_EQ(port.state, fio_state::Idle);
}

TEST_F(RelayTest, KeptRelayStartsReleased) {
    relay().normally_open = 0;
    relay().on_keys = 1;
    relay().keep_when_disconnected = 1;
    Start();
    EXPECT_EQ(Contact(), 2);  // released for a normally closed relay
}

TEST_F(RelayTest, PagingActivatesItForThePagingsLength) {
    Start();
    link.Clear();
    port.Paging(b.Ref(9), 5, 1, 1, 0);
    Run();
    // Paging sends status 11 with PCM byte 0x85, which is PcmByte(5, true, false), and relay byte
    // 2 for the paging's length.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x42, 11, 0x85, 0, 0, 0, 2, 0xC0}}));
    port.PagingTerminate(b.Ref(9), 1);
    Run();
    EXPECT_EQ(Contact(), 0);
}

TEST_F(RelayTest, LineStatusChangesNothingAndLogsNothing) {
    Start();
    link.Clear();
    // A line status from the board is ignored: no frame, no log line, no state change.
    Status(0x01);
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(log.Has("RELAY_QXT"));
    EXPECT_EQ(port.state, fio_state::Idle);
}

}  // namespace
}  // namespace qx::ports::test
