// The terminals on extension lines: what each answers by itself to the port
// status and commands, and what its keys send.
#include <gtest/gtest.h>

#include <thread>

#include "tests/tools/racksim_ext/ext_fixture.h"

namespace qx::racksim::boards::test {
namespace {

// A port status (state, PCM none, tone, ringing, indicator, line mode).
Bytes Status(uint8_t state, uint8_t ringing, uint8_t line_mode, uint8_t tone = 1, uint8_t indicator = 1) {
    return {0, 0, 0, 0, 14, 0x12, state, 0x3F, tone, ringing, indicator, line_mode, 0, 0};
}
Bytes Line(uint8_t line, uint8_t flags, uint8_t digit = 0) {
    return {0, 0, 1, uint8_t(line + 1), 8, 0x13, flags, digit};
}

class TerminalSim : public ExtRack {};

TEST_F(TerminalSim, IntercomAnswersTheAutoAnswerOrderByItself) {
    for (uint8_t mode : {uint8_t(2), uint8_t(6)}) {
        SCOPED_TRACE(int(mode));
        auto p = Phone(2);
        p->SetTerminal(Terminal::Intercom);
        Deliver(2, Status(7, 1, mode));
        EXPECT_EQ(Next(), Line(2, 0x04));
        EXPECT_TRUE(p->hook_off());
        Deliver(2, Status(3, 1, 5));  // the call is over: back to rest
        EXPECT_EQ(Next(), Line(2, 0x00));
    }
    // Lifted by its user it stays off hook.
    ASSERT_TRUE(Phone(2)->PressPtt());
    EXPECT_EQ(Next(), Line(2, 0x04));
    Deliver(2, Status(3, 1, 5));
    EXPECT_TRUE(Next(300).empty());
    EXPECT_EQ(Phone(2)->State().answered_itself, 2u);
}

TEST_F(TerminalSim, IntercomAnswersAPreAnnouncedCallWhenItRingsAndOnlyThat) {
    auto p = Phone(2);
    p->SetTerminal(Terminal::Intercom);
    Deliver(2, Status(7, 2, 0));  // an ordinary call rings for its user
    EXPECT_TRUE(Next(300).empty());
    EXPECT_TRUE(p->ringing());
    Deliver(2, Status(1, 1, 0));
    Deliver(2, Status(1, 1, 6));  // pre-announced
    EXPECT_TRUE(p->State().pre_announced);
    Deliver(2, Status(7, 2, 0));
    EXPECT_EQ(Next(), Line(2, 0x04));
    EXPECT_FALSE(p->ringing());
}

TEST_F(TerminalSim, DigitalTelephoneAnswersLineMode3AndRestsOnCommand28) {
    auto p = Phone(3);
    p->SetTerminal(Terminal::DigitalPhone);
    Deliver(3, Status(3, 1, 3));  // a release cycle: not an order to answer
    EXPECT_TRUE(Next(300).empty());
    Deliver(3, Status(7, 1, 3));
    EXPECT_EQ(Next(), Line(3, 0x04));
    Deliver(3, {0, 0, 0, 0, 9, 0x1C, 0, 1, 10});
    EXPECT_EQ(Next(), Line(3, 0x00));
    EXPECT_EQ(p->State().command28, 1u);
}

TEST_F(TerminalSim, TalkBackStationRestsOnTheReleaseOrderUnlessTold) {
    auto p = Phone(4);
    p->SetTerminal(Terminal::TalkBack);
    ASSERT_TRUE(p->OffHook());
    EXPECT_EQ(Next(), Line(4, 0x04));
    Deliver(4, Status(3, 1, 5));
    EXPECT_EQ(Next(), Line(4, 0x00));
    p->SetRestOnReleaseOrder(false);
    ASSERT_TRUE(p->OffHook());
    EXPECT_EQ(Next(), Line(4, 0x04));
    Deliver(4, Status(3, 1, 5));
    EXPECT_TRUE(Next(300).empty());
}

TEST_F(TerminalSim, TalkBackButtonIsTheFirstKeyOnceTheLineDials) {
    auto p = Phone(4);
    p->SetTerminal(Terminal::TalkBack);
    bool pressed = false;
    std::thread user([&] { pressed = p->PressButton(2); });
    EXPECT_EQ(Next(), Line(4, 0x04));
    Deliver(4, Status(4, 1, 0, 2, 5));
    EXPECT_EQ(Next(), Line(4, 0x05, '2'));
    user.join();
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(p->PressButton(6));
}

}  // namespace
}  // namespace qx::racksim::boards::test
