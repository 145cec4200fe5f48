// A board pulled out while one of its trunk-family ports takes part in a
// call: for the trunk, the audio port and the relay, in the call states each
// reaches, the call ends for the others, the port forgets it and is blocked,
// the call's own end later finds the port gone from it, and the board put
// back brings the port idle and ready for a new call.
#include <functional>
#include <memory>

#include "fio_fixture.h"
#include "processor/ports/aatnk_qxt.h"
#include "processor/ports/audio_qxt.h"
#include "processor/ports/relay_qxt.h"

namespace qx::ports::test {
namespace {

constexpr int kIndex = 0;

class BoardLoss;

struct LossCase {
    const char* name;
    uint8_t type;
    // Brings the started port into the call; returns the call's CLO.
    std::function<FakeClo*(BoardLoss&)> into_call;
    uint8_t state;  // where the call has the port
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class BoardLoss : public ::testing::TestWithParam<LossCase>, public FioEnv {
public:
    BoardLoss() { config->header.day_mode = 1; }
    using FioEnv::Run;  // not the test's own Run

    void Receive(Bytes data) { Deliver(*port, kIndex, data); }
    void Status(int flags, int feed = 0) { Receive({0x44, flags, feed, 0, 0}); }

    // The port of the case's type, in service and idle.
    void Start(uint8_t type) {
        if (type == qxt_type::Trunk) {
            CreateTrunk(*config, 0, 0, 0);
            port = std::make_unique<TAATNK_QXT_CLASS>(env);
        } else {
            MakeFioRecord(*config, kIndex, type);
            if (type == qxt_type::AudioInOut) {
                AudioBody& x = config->records[kIndex].as<AudioBody>();
                x.in_connect_on_ear = 1;
                x.in_route[0] = "10";
                x.hunt_timeout = 30;
                port = std::make_unique<TAUDIOIO_QXT_CLASS>(env);
            } else {
                config->records[kIndex].as<RelayBody>().on_keys = 1;
                port = std::make_unique<TRELAY_QXT_CLASS>(env);
            }
        }
        config->records[kIndex].call_number = "20";
        config->records[kIndex].b_groups.set(0, true);
        port->Init(&config->records[kIndex], kIndex);
        port->UpdateBlockState(false);
        Run();
        Status(0x10, 1);  // the line feed a trunk needs
    }

    // A call to the port that the board accepts (or, without `ack`, has not
    // answered yet).
    FakeClo* CallToThePort(bool ack = true) {
        port->Seizure(b.Ref(5), "10", "", 1, 0);
        Run();
        if (ack) Receive({0x41, 1});
        return &b;
    }
    // A call from the line (the trunk's ringing, the audio port's E) put
    // through to the first routing number and answered.
    FakeClo* CallFromTheLine(int start_flags) {
        Status(start_flags, 1);
        const CloRef ref = a.Ref(101);
        port->DialStart(ref, true, false, "", false, 1);
        port->EnoughDigits(ref);
        port->WaitForCallAnswer(ref, 3);
        port->PCMassignment(ref, 2, 0);
        port->CallConnect(ref, 0, 0);
        Run();
        return &a;
    }

    std::unique_ptr<TFIO_QXT_CLASS> port;
};

TEST_P(BoardLoss, EndsTheCallBlocksThePortAndTakesANewCallOnceTheBoardIsBack) {
    const LossCase& k = GetParam();
    Start(k.type);
    FakeClo* clo = k.into_call(*this);
    ASSERT_EQ(port->state, k.state) << log.Text();
    const CloRef ref = clo == &a ? a.Ref(101) : b.Ref(5);
    const std::size_t before = clo->Calls().size();

    port->UpdateBlockState(true);
    Run();
    const Calls all = clo->Calls();
    const Calls after(all.begin() + long(before), all.end());
    EXPECT_EQ(after, Calls{"CallTerminate"}) << "the call ends once, for the others";
    EXPECT_EQ(port->state, fio_state::Blocked);
    EXPECT_FALSE(port->ownClo);
    EXPECT_FALSE(port->IsFree(nullptr)) << "no call for a port whose board is out";

    // The call's own end reaches a port that no longer takes part in it.
    port->CallTerminate(ref, CloRef{}, 1);
    Run();
    EXPECT_EQ(port->state, fio_state::Blocked);

    port->UpdateBlockState(false);
    Run();
    EXPECT_EQ(port->state, fio_state::Idle);
    EXPECT_TRUE(port->IsFree(nullptr));
    port->Seizure(c.Ref(9), "11", "", 1, 0);
    Run();
    Receive({0x41, 1});
    EXPECT_EQ(port->state, fio_state::DialOutgoing);
    EXPECT_EQ(c.Calls().front(), "SeizureAcknowledge accept");
    EXPECT_FALSE(log.Has("Unexpected event")) << log.Text();
    EXPECT_FALSE(log.Has("Unknown HDLC")) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, BoardLoss,
    ::testing::Values(
        LossCase{"TrunkCallFromTheLine", qxt_type::Trunk, [](BoardLoss& t) { return t.CallFromTheLine(0x18); },
                 fio_state::ConversationIncoming},
        LossCase{"TrunkCallToTheLine", qxt_type::Trunk, [](BoardLoss& t) { return t.CallToThePort(); },
                 fio_state::DialOutgoing},
        LossCase{"TrunkSeizureTheBoardHasNotAnswered", qxt_type::Trunk,
                 [](BoardLoss& t) { return t.CallToThePort(false); }, fio_state::Idle},
        LossCase{"AudioCallFromTheEquipment", qxt_type::AudioInOut,
                 [](BoardLoss& t) { return t.CallFromTheLine(0x02); }, fio_state::ConversationIncoming},
        LossCase{"AudioCallToThePort", qxt_type::AudioInOut,
                 [](BoardLoss& t) {
                     FakeClo* clo = t.CallToThePort();
                     t.port->TimerExpired();  // the 1-second step
                     t.Run();
                     return clo;
                 },
                 fio_state::ConversationOutgoing},
        LossCase{"AudioSeizureTheBoardHasNotAnswered", qxt_type::AudioInOut,
                 [](BoardLoss& t) { return t.CallToThePort(false); }, fio_state::Idle},
        LossCase{"RelayRinging", qxt_type::Relay, [](BoardLoss& t) { return t.CallToThePort(); },
                 fio_state::DialOutgoing},
        LossCase{"RelaySetByKeys", qxt_type::Relay,
                 [](BoardLoss& t) {
                     FakeClo* clo = t.CallToThePort();
                     t.port->CallConnect(t.b.Ref(5), 0, 1);
                     t.Run();
                     return clo;
                 },
                 fio_state::ConversationOutgoing}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::ports::test
