// The analogue extension against a fake CLO and a captured link: line status
// decoding, the exact bytes it sends, the paths of a call, and its features.
#include "aext_fixture.h"

#include <atomic>
#include <thread>

#include "processor/frame/shared.h"

namespace qx::ports::test {
namespace {

using Calls = std::vector<std::string>;

// ---- Line status -------------------------------------------------------------------

struct LineCase {
    // flags and byte7 are the two status bytes after opcode 0x13. swedish and pulse_enabled set
    // the pulse configuration, and the rest are the expected results.
    const char* name;
    int flags, byte7;
    bool swedish, pulse_enabled;
    const char* digits;
    bool recall, hook_off, dropped_logged;
};

class LineStatusTest : public AextTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineStatusTest, DecodesHookKeysAndDigits) {
    // The message is placed straight in currentMessage and parsed, bypassing the receive path.
    // Every digit is then drained with TryGetDigit.
    const LineCase& p = GetParam();
    ext().pulse_dial_swedish = p.swedish;
    ext().pulse_dial_enabled = p.pulse_enabled;
    port.Init(&record(), kIndex);
    port.currentMessage = MsgBuilder(0x13).Byte(p.flags).Byte(p.byte7).message();
    port.ParseLineStatus();
    std::string digits;
    while (auto d = port.TryGetDigit()) digits += *d;
    EXPECT_EQ(digits, p.digits);
    EXPECT_EQ(port.recallPressed, p.recall);
    EXPECT_EQ(port.hookOff, p.hook_off);
    // digitReceived must be set exactly when at least one digit came out.
    EXPECT_EQ(port.digitReceived, !digits.empty());
    EXPECT_EQ(log.Has("AEXT_QXT: #24 Digit code"), p.dropped_logged);
}

// Bit 0x01 marks a digit present (0x04 with '5' gives none). A pulse count maps Swedish 1→0 and
// 10→9, international 1→1 and 10→0. The value 27 is recall, not a digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineStatusTest,
    ::testing::Values(LineCase{"HookOff", 0x04, 0, false, true, "", false, true, false},
                      LineCase{"HookOn", 0x00, 0, false, true, "", false, false, false},
                      LineCase{"DtmfFive", 0x05, '5', false, true, "5", false, true, false},
                      LineCase{"DtmfStar", 0x05, '*', false, true, "*", false, true, false},
                      LineCase{"DtmfHash", 0x05, '#', false, true, "#", false, true, false},
                      LineCase{"DtmfA", 0x05, 'A', false, true, "A", false, true, false},
                      LineCase{"DtmfD", 0x05, 'D', false, true, "D", false, true, false},
                      LineCase{"KeyActivityWithDigit", 0x07, '7', false, true, "7", false, true, false},
                      LineCase{"DigitBitClear", 0x04, '5', false, true, "", false, true, false},
                      LineCase{"SwedishOnePulse", 0x05, 1, true, true, "0", false, true, false},
                      LineCase{"SwedishTenPulses", 0x05, 10, true, true, "9", false, true, false},
                      LineCase{"IntlOnePulse", 0x05, 1, false, true, "1", false, true, false},
                      LineCase{"IntlTenPulses", 0x05, 10, false, true, "0", false, true, false},
                      LineCase{"PulsesDisabled", 0x05, 3, false, false, "", false, true, false},
                      LineCase{"Recall", 0x05, 27, false, true, "", true, true, false},
                      LineCase{"ZeroByteDropped", 0x05, 0x00, false, true, "", false, true, true},
                      LineCase{"HighByteDropped", 0x05, 0x80, false, true, "", false, true, true},
                      LineCase{"AllOnesDropped", 0x05, 0xFF, false, true, "", false, true, true},
                      LineCase{"LetterEDropped", 0x05, 'E', false, true, "", false, true, true},
                      LineCase{"LowerCaseDropped", 0x05, 'x', false, true, "", false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// 0x0D sets the paging bit together with hook and digit bits. The following 0x04 drops the paging
// bit, which shows up as pagingEnded.
TEST_F(AextTest, PagingBitEdgesAndDigitSeenAlone) {
    port.Init(&record(), kIndex);
    port.currentMessage = MsgBuilder(0x13).Byte(0x0D).Byte('1').message();
    port.ParseLineStatus();
    EXPECT_TRUE(port.pagingStarted);
    EXPECT_TRUE(port.pagingActive);
    EXPECT_TRUE(port.digitSeenAlone);
    port.currentMessage = MsgBuilder(0x13).Byte(0x04).Byte(0).message();
    port.ParseLineStatus();
    EXPECT_TRUE(port.pagingEnded);
    EXPECT_FALSE(port.pagingActive);
}

// A 0x13 message with no flag byte is logged like an unknown opcode and reaches no CLO.
TEST_F(AextTest, ShortLineStatusIsDroppedWithItsLog) {
    Start();
    Receive({0x13});
    EXPECT_TRUE(log.Has("AEXT_QXT: #03 Unknown HDLC message OpCode = 13 in state Idle. QXT index = 37"));
    EXPECT_TRUE(a.Calls().empty());
}

// The zero byte is logged and dropped without entering the collected digits. The next report after
// MoreDigits is "12", not a string containing it.
TEST_F(AextTest, DialledBadByteIsDroppedAndDiallingGoesOn) {
    Start();
    HookOff();
    CloRef clo = port.ownClo;
    port.DialStart(clo, true, true, "", false, 1);
    Run();
    Key('1');
    Status(0x05, 0x00);
    port.MoreDigits(clo);
    Run();
    Key('2');
    EXPECT_EQ(CallsA(), (Calls{"Seizure 0 15", "Dialling 1", "Dialling 12"}));
    EXPECT_TRUE(log.Has("AEXT_QXT: #24 Digit code 0 dropped. QXT index = 37"));
}

// ---- Messages --------------------------------------------------------------------------

TEST_F(AextTest, PortCommandsCarryTheirExactBytes) {
    // The status, tone, group and command messages are sent in call order. The last caller ID uses
    // display mode 1, the DTMF form with 'A' … '#'.
    Start();
    port.SendPortStatus();
    port.PlayTone(5);
    port.SendGroupMessage();
    port.SendCommand28();
    port.SendCommand29();
    port.SendDtmfCallerId();
    ext().display_mode = 1;
    CopyText(port.callerNumber, "10");
    port.SendDtmfCallerId();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(1, 1, 1, 1),
                                          {0x12, 1, 0x3F, 5, 0, 0, 0, 0, 0},
                                          {0x15, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 4, 1},
                                          {0x1C, 0, 1, 10},
                                          {0x1D, 255, 255, 0, 0, 0},
                                          {0x10, 0},
                                          {0x10, 'A', '1', '0', '#', 0}}));
}

// The channel fills the low six bits, and the two flags add 0x80 and 0x40. 255 with no paths
// leaves 0x3F, the "no channel" byte.
TEST_F(AextTest, PcmByteCarriesChannelAndPaths) {
    EXPECT_EQ(PcmByte(3, true, true), 0xC3);
    EXPECT_EQ(PcmByte(3, true, false), 0x83);
    EXPECT_EQ(PcmByte(255, false, false), 0x3F);
}

// Byte sum from `from`, modulo 256. A correct checksum brings the sum from the type byte to the
// end to 0.
int Sum(const Bytes& b, std::size_t from) {
    int s = 0;
    for (std::size_t i = from; i < b.size(); ++i) s += b[i];
    return s & 0xFF;
}

TEST_F(AextTest, CallerDisplayIsAMultipleDataMessageWithChecksum) {
    Start();
    CopyText(port.callerNumber, "123");
    CopyText(port.callerName, "Al");
    port.SendCallerIdFsk();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& m = sent[0];
    // opcode, alert, n, then n bytes
    Bytes expected = {0x1E, 1, 22, 0x80, 19, 1, 8, '0', '3', '1', '4', '0', '6', '4', '0', 2, 3, '1', '2', '3',
                      7, 2, 'A', 'l'};
    ASSERT_EQ(m.size(), expected.size() + 1);
    EXPECT_EQ(Bytes(m.begin(), m.end() - 1), expected);
    EXPECT_EQ(Sum(m, 3), 0);
    // Sent() already cleared the capture.
    EXPECT_EQ(link.sent.size(), 0u);
}

TEST_F(AextTest, CallerDisplayCutsTheNameAtFifty) {
    Start();
    CopyText(port.callerNumber, "1");
    std::string name(80, 'n');
    CopyText(port.callerName, name);
    port.SendCallerIdFsk();
    auto m = Sent().at(0);
    // The name is cut to 50: 10 for the time parameter, 3 for the number "1", and 2 + 50 for the
    // name.
    EXPECT_EQ(m[4], 10 + 3 + 52);
    EXPECT_EQ(m[2], m[4] + 3);
    EXPECT_EQ(Sum(m, 3), 0);
}

TEST_F(AextTest, DisplayTextsOverFortyNineAndDataOverHundredAreRefused) {
    Start();
    // A 50-character text is refused silently, while FSK data over 100 bytes is refused with #25.
    port.SendTextFsk(std::string(50, 't'));
    EXPECT_TRUE(Sent().empty());
    port.SendTextFsk(std::string(49, 't'));
    EXPECT_EQ(Sent().size(), 1u);
    uint8_t data[101] = {};
    EXPECT_FALSE(port.SendFskData(true, 101, data));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(log.Has("AEXT_QXT: #25 FSK data of 101 bytes refused. QXT index = 37"));
    EXPECT_TRUE(port.SendFskData(false, 100, data));
    auto m = Sent().at(0);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(m[2], 100);
}

TEST_F(AextTest, NumberDisplayIsSilentForTimeUpdateMode) {
    ext().display_mode = 3;
    Start();
    port.SendNumberFsk("42");
    auto m = Sent().at(0);
    EXPECT_EQ(m[1], 0);
    // Right after the 10-byte time parameter comes parameter 2, with length 2 for "42". Mode 3
    // also clears the alert byte.
    EXPECT_EQ(m[15], 2);
    EXPECT_EQ(m[16], 2);
    EXPECT_EQ(Sum(m, 3), 0);
}

// ---- Call paths --------------------------------------------------------------------------

TEST_F(AextTest, UnblockSendsGroupMessageAndIdleStatus) {
    port.Init(&record(), kIndex);
    // Init leaves the port Blocked until the block state is lifted.
    EXPECT_EQ(port.state, state::Blocked);
    port.UpdateBlockState(false);
    Run();
    EXPECT_EQ(port.state, state::Idle);
    EXPECT_EQ(Sent(), IdlePair());
}

TEST_F(AextTest, OriginatingCallFromHookOffToHookOn) {
    Start();
    HookOff();
    // Lifting the handset seizes the first CLO with the port's number 15 and sends nothing to the
    // board.
    EXPECT_EQ(CallsA(), Calls{"Seizure 0 15"});
    EXPECT_TRUE(Sent().empty());
    CloRef clo = port.ownClo;
    ASSERT_TRUE(clo);

    port.DialStart(clo, true, true, "", false, 1);
    Run();
    EXPECT_EQ(port.state, state::Dial);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(4, 0, 1, 5)}));

    Key('1');
    // A key changes the tone twice: tone 2, then back to dial tone 1. The first digit is reported
    // at once.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(4, 2, 1, 4), StatusBytes(4, 1, 1, 4)}));
    EXPECT_EQ(CallsA(), Calls{"Dialling 1"});
    // Later digits are held until the CLO calls MoreDigits.
    Key('2');  // no more until the CLO asks
    EXPECT_TRUE(CallsA().empty());
    port.MoreDigits(clo);
    Run();
    EXPECT_EQ(CallsA(), Calls{"Dialling 12"});
    port.EnoughDigits(clo);
    port.WaitForCallAnswer(clo, 3);
    Run();
    EXPECT_EQ(port.state, state::WaitForBanswer);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(5, 3, 1, 3)}));

    port.PCMassignment(clo, 2, 0);
    port.CallConnect(clo, 0, 0);
    Run();
    EXPECT_EQ(port.state, state::ConversationApart);
    // Channel 2 with both paths gives 0xC2.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(6, 1, 1, 2, 0, 0xC2)}));
    Receive({0x19});
    EXPECT_EQ(CallsA(), Calls{"PCMchannelAcknowledge"});

    HookOn();
    // Hanging up only asks the CLO to end the call. The port goes idle when the CLO's
    // CallTerminate comes back.
    EXPECT_EQ(CallsA(), Calls{"CallTerminate"});
    port.CallTerminate(clo, CloRef{}, 1);
    Run();
    EXPECT_EQ(port.state, state::Idle);
    EXPECT_FALSE(port.ownClo);
    EXPECT_EQ(Sent(), IdlePair());
}

// The caller's port, waiting for the answer (or still in Dial with a digit
// keyed early), is connected by its connect type and side: a conference's
// caller listening or speaking talks as the A side, a paging or alarm call's
// caller becomes the pager.
struct ConnectCase {
    // digit_keyed_early keys a second digit that is held, so the port is still in Dial when
    // connected. type and side are passed to CallConnect.
    const char* name;
    bool digit_keyed_early;
    uint8_t type, side;
    uint8_t state;
};
class CallerConnect : public AextTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(CallerConnect, GoesToItsStateByConnectTypeAndSide) {
    const ConnectCase& c = GetParam();
    Start();
    HookOff();
    CloRef clo = port.ownClo;
    ASSERT_TRUE(clo);
    port.DialStart(clo, true, true, "", false, 1);
    Run();
    Key('9');
    if (c.digit_keyed_early) Key('1');
    port.EnoughDigits(clo);
    port.WaitForCallAnswer(clo, 3);
    Run();
    ASSERT_EQ(port.state, c.digit_keyed_early ? state::Dial : state::WaitForBanswer);
    port.PCMassignment(clo, 2, 0);
    // Conference types 2, 3 and 6 on side 0 lead to ConversationApart. Type 4 on side 2 and type 5
    // on side 3 lead to Pager.
    port.CallConnect(clo, c.type, c.side);
    Run();
    EXPECT_EQ(port.state, c.state);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallerConnect,
    ::testing::Values(ConnectCase{"ConferenceListen", false, 2, 0, state::ConversationApart},
                      ConnectCase{"ConferenceSpeak", false, 3, 0, state::ConversationApart},
                      ConnectCase{"ConferenceListenAfterAnEarlyDigit", true, 2, 0, state::ConversationApart},
                      ConnectCase{"ConferenceSpeakAfterAnEarlyDigit", true, 3, 0, state::ConversationApart},
                      ConnectCase{"BusConference", false, 6, 0, state::ConversationApart},
                      ConnectCase{"Pager", true, 4, 2, state::Pager},
                      ConnectCase{"Alarmer", true, 5, 3, state::Pager}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AextTest, OffHookWithoutCloGivesBusyToneAndLog) {
    Start();
    pool.available = false;
    // No CLO is available: busy tone in ErrorRelease and log #02. Hanging up then returns to Idle.
    HookOff();
    EXPECT_EQ(port.state, state::ErrorRelease);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(3, 4, 1, 3)}));
    EXPECT_TRUE(log.Has("AEXT_QXT: #02 CLO did not create. QXT index = 37"));
    HookOn();
    EXPECT_EQ(port.state, state::Idle);
    EXPECT_EQ(Sent(), IdlePair());
}

// Brings a terminating call from `b` to ConversationBpart on channel 3.
class TerminatingTest : public AextTest {
protected:
    // Display modes 2 and up wait for the board's 0x1F before ringing, so that reply is sent.
    // Calls and capture are cleared so each test starts from the conversation.
    void RingAndAnswer(int display_mode = 0) {
        ext().display_mode = uint8_t(display_mode);
        Start();
        port.Seizure(bref, "10", "Anna", 2, 0);
        Run();
        Receive({0x11, 1});
        if (display_mode >= 2) Receive({0x1F});
        link.Clear();
        HookOff();
        port.PCMassignment(bref, 3, 0);
        port.CallConnect(bref, 0, 1);
        Run();
        CallsB();
        link.Clear();
    }
    // Generation 5 is given by hand, outside the pool's numbering.
    CloRef bref = b.Ref(5);
};

// The board is pulled out in a call: the call ends for the other side, the
// port forgets it and sends nothing to the missing board; put back, the line
// starts idle (its hook state then comes from the board).
TEST_F(TerminatingTest, ABoardLostInAConversationEndsTheCallAndComesBackIdle) {
    RingAndAnswer();
    ASSERT_EQ(port.state, state::ConversationBpart);
    port.UpdateBlockState(true);
    Run();
    EXPECT_EQ(CallsB(), Calls{"CallTerminate"});
    EXPECT_EQ(port.state, state::Blocked);
    EXPECT_FALSE(port.ownClo);
    // After the block, nothing more is sent to the missing board.
    EXPECT_TRUE(Sent().empty());
    // The CLO's own end of the call finds the port gone from it.
    port.CallTerminate(bref, CloRef{}, 1);
    Run();
    EXPECT_EQ(port.state, state::Blocked);
    EXPECT_TRUE(Sent().empty());
    port.UpdateBlockState(false);
    Run();
    EXPECT_EQ(port.state, state::Idle);
    EXPECT_EQ(Sent(), IdlePair());
    EXPECT_FALSE(log.Has("Unexpected event"));
}

TEST_F(TerminatingTest, RingsAfterTheBoardAcceptsAndAnswersOnHookOff) {
    Start();
    port.Seizure(bref, "10", "Anna", 2, 0);
    Run();
    // Display mode 0 sends the seizure message with no number.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x10, 0}}));
    Receive({0x11, 1});
    EXPECT_EQ(CallsB(), Calls{"SeizureAcknowledge accept"});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(7, 1, 2, 6)}));
    HookOff();
    EXPECT_EQ(CallsB(), Calls{"CallAnswered"});
    port.PCMassignment(bref, 3, 0);
    port.CallConnect(bref, 0, 1);
    Run();
    EXPECT_EQ(port.state, state::ConversationBpart);
    EXPECT_EQ(CallsB(), Calls{"StartTimer 3"});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(8, 1, 1, 2, 0, 0xC3)}));

    // Within the answer guard a hang-up is held. It is only acted on when the timer expires.
    HookOn();  // inside the answer guard
    EXPECT_TRUE(CallsB().empty());
    port.TimerExpired();
    Run();
    EXPECT_EQ(CallsB(), Calls{"CallTerminate"});
    port.CallTerminate(bref, CloRef{}, 1);
    Run();
    EXPECT_EQ(port.state, state::Idle);
    EXPECT_EQ(Sent(), IdlePair());
}

TEST_F(TerminatingTest, BoardRefusalDeniesAndGoesIdle) {
    Start();
    port.Seizure(bref, "10", "Anna", 2, 0);
    Run();
    // The board refuses with 0x11 0.
    Receive({0x11, 0});
    EXPECT_EQ(CallsB(), Calls{"SeizureAcknowledge denied"});
    EXPECT_EQ(port.state, state::Idle);
    EXPECT_FALSE(port.ownClo);
}

TEST_F(TerminatingTest, FskDisplayComesBeforeRinging) {
    ext().display_mode = 2;
    Start();
    port.Seizure(bref, "10", "Anna", 2, 0);
    Run();
    link.Clear();
    Receive({0x11, 1});
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0x1E);
    EXPECT_EQ(sent[0][1], 1);
    // sent[0][4] is 20 = (2+2) for "10" and (2+4) for "Anna", after the 10-byte time parameter.
    EXPECT_EQ(sent[0][2], 23);  // 10 + 4 + 6, and type, length and checksum
    EXPECT_EQ(sent[0][4], 20);
    Receive({0x1F});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(7, 1, 2, 6)}));
}

TEST_F(TerminatingTest, DtmfDisplayModeSendsTheNumberInTheSeizure) {
    ext().display_mode = 1;
    Start();
    port.Seizure(bref, "10", "Anna", 2, 0);
    Run();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x10, 'A', '1', '0', '#', 0}}));
}

TEST_F(TerminatingTest, NormalSeizureOfABusyPortIsDenied) {
    RingAndAnswer();
    // The last argument 0 makes this an ordinary seizure, which a busy port denies while keeping
    // its call.
    port.Seizure(c.Ref(9), "12", "Carl", 2, 0);
    Run();
    EXPECT_EQ(c.Calls(), Calls{"SeizureAcknowledge denied"});
    EXPECT_EQ(port.ownClo, bref);
}

TEST_F(TerminatingTest, PriorityCallTakesOverAndHoldsTheCurrentCall) {
    RingAndAnswer();
    CloRef cref = c.Ref(9);
    // Priority 1: the current call is put on hold, and the new one is accepted and answered at
    // once. The status shows channel 3 with no paths (0x03).
    port.Seizure(cref, "12", "Carl", 2, 1);
    Run();
    EXPECT_EQ(CallsB(), Calls{"SetOnHold"});
    EXPECT_EQ(c.Calls(), (Calls{"SeizureAcknowledge accept", "CallAnswered"}));
    EXPECT_EQ(port.ownClo, cref);
    EXPECT_STREQ(port.callerNumber, "12");
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(8, 5, 2, 2, 0, 0x03)}));
}

TEST_F(TerminatingTest, KnockKnockRefusesTheTestAndBeepsOnce) {
    RingAndAnswer();
    ext().knock_knock = 1;
    const GroupSet* groups = nullptr;
    int32_t hold = -1;
    // The seizure test fails either way and hands out b_groups. Only with knock_knock set does it
    // beep once (tone 7), after which the tone returns to 1.
    EXPECT_FALSE(port.SeizureTest(c.Ref(9), &groups, 1, 0, &hold));
    EXPECT_EQ(groups, &record().b_groups);
    Run();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(8, 7, 1, 2, 0, 0xC3)}));
    EXPECT_EQ(port.tone, 1);
    ext().knock_knock = 0;
    EXPECT_FALSE(port.SeizureTest(c.Ref(9), &groups, 1, 0, &hold));
    Run();
    EXPECT_TRUE(Sent().empty());
}

TEST_F(TerminatingTest, RecallStartsATransferOnASecondCall) {
    RingAndAnswer();
    // Recall (27) during a conversation holds b, seizes a fresh CLO, and enters Transport with b
    // as secondClo.
    Status(0x05, 27);
    EXPECT_EQ(CallsB(), Calls{"SetOnHold"});
    EXPECT_EQ(CallsA(), Calls{"Seizure 0 15"});
    EXPECT_EQ(port.state, state::Transport);
    EXPECT_TRUE(port.transferring);
    EXPECT_EQ(port.secondClo, bref);
}

TEST_F(TerminatingTest, TransferWithoutACloReturnsToTheHeldCall) {
    RingAndAnswer();
    pool.available = false;
    // With no CLO for the transfer, the held call is fetched back at once and #06 is logged.
    Status(0x05, 27);
    EXPECT_EQ(CallsB(), (Calls{"SetOnHold", "GetFromHold"}));
    EXPECT_EQ(port.ownClo, bref);
    EXPECT_FALSE(port.secondClo);
    EXPECT_FALSE(port.transferring);
    EXPECT_TRUE(log.Has("AEXT_QXT: #06 CLO did not create. QXT index = 37"));
}

TEST_F(TerminatingTest, RevertAfterTheTransferCallEndsGetsTheHeldCallBack) {
    RingAndAnswer();
    Status(0x05, 27);
    CloRef second = port.ownClo;
    // The second call ends with bref as the revert CLO. b is taken off hold, and the status is
    // sent with busy tone 4 on channel 3.
    port.CallTerminate(second, bref, 4);  // the transfer target was busy
    Run();
    EXPECT_EQ(port.ownClo, bref);
    EXPECT_FALSE(port.secondClo);
    EXPECT_EQ(CallsB(), (Calls{"SetOnHold", "GetFromHold"}));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x12, 3, 0xC3, 4, 0, 0, 0, 0, 0}}));
}

TEST_F(TerminatingTest, HeldCallIsEndedWhenThePortGoesToPagingInstead) {
    Start();
    HookOff();
    CloRef aref = port.ownClo;
    port.DialStart(aref, true, true, "", false, 1);
    port.CallConnect(aref, 0, 0);
    Run();
    // Flags 0x0C set the paging bit with hook off.
    Status(0x0C);  // paging starts on the line
    port.CallTerminate(aref, bref, 1);
    Run();
    EXPECT_EQ(port.state, state::Paging);
    EXPECT_EQ(CallsB(), Calls{"CallTerminate"});
    // The held call b cannot be reverted to while paging, so it is terminated and revertClo is
    // cleared.
    EXPECT_FALSE(port.revertClo);
}

TEST_F(AextTest, HotlineReportsItsNumberAsSoonAsDiallingStarts) {
    ext().hotline_enabled = 1;
    ext().hotline_number = "11";
    Start();
    HookOff();
    port.DialStart(port.ownClo, true, true, "", false, 1);
    Run();
    // The hotline number is reported on DialStart, with no key pressed.
    EXPECT_EQ(CallsA(), (Calls{"Seizure 0 15", "Dialling 11"}));
}

TEST_F(AextTest, DigitEventOnAnEmptyBufferReportsNothing) {
    Start();
    HookOff();
    port.DialStart(port.ownClo, true, true, "", false, 1);
    Run();
    CallsA();
    // The event is set by hand with no digit collected, so StateDial must report nothing.
    port.event = aext_event::ReportDigit;
    port.StateDial();
    EXPECT_TRUE(CallsA().empty());
    EXPECT_EQ(port.collectedDigits[0], 0);
}

// ---- Blocked port and music when free ---------------------------------------------------------------

TEST_F(AextTest, BlockedPortShowsOffHookAndGivesBusyToneWhenUnblocked) {
    port.Init(&record(), kIndex);
    HookOff();
    // While Blocked, lifting the handset only changes the status (indicator 4), and the state
    // stays Blocked.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(0, 1, 1, 4)}));
    EXPECT_EQ(port.state, state::Blocked);
    port.UpdateBlockState(false);
    Run();
    // Unblocked with the handset still off, the port goes to ErrorRelease with busy tone.
    EXPECT_EQ(port.state, state::ErrorRelease);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(3, 4, 1, 3)}));
}

TEST_F(AextTest, BlockedPortStartsNoMusicCall) {
    port.Init(&record(), kIndex);
    port.SetMusicWhenFree("77", true);
    HookOn();
    EXPECT_EQ(port.state, state::Blocked);
    EXPECT_FALSE(port.musicPlaying);
    EXPECT_TRUE(a.Calls().empty());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(AextTest, MusicWhenFreeDialsTheSourceOnHook) {
    StartWithMusic("77");
    // The music call uses the own CLO slot, and its number is dialled like keyed digits.
    EXPECT_TRUE(port.musicPlaying);
    CloRef m = port.ownClo;
    port.DialStart(m, true, false, "", false, 1);
    Run();
    port.MoreDigits(m);
    Run();
    EXPECT_EQ(CallsA(), (Calls{"Seizure 0 15", "Dialling 7", "Dialling 77"}));
    port.CallConnect(m, 0, 0);
    Run();
    EXPECT_EQ(port.state, state::ConversationApart);
    EXPECT_EQ(CallsA(), Calls{"StartTimer 2"});
    // A caller's seizure test ends the music call.
    const GroupSet* g;
    int32_t hold = 0;
    // A caller's seizure test succeeds with hold 1500 and ends the music call. The status then has
    // line mode 3 and PCM byte 0xFF.
    EXPECT_TRUE(port.SeizureTest(b.Ref(3), &g, 0, 0, &hold));
    EXPECT_EQ(hold, 1500);
    link.Clear();
    Run();
    EXPECT_EQ(CallsA(), Calls{"CallTerminate"});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(6, 1, 1, 2, 3, 0xFF)}));
}

TEST_F(AextTest, LiftingTheHandsetDuringMusicGivesAnOwnCall) {
    StartWithMusic("7");
    CloRef m = port.ownClo;
    MusicAnswers(m);
    CallsA();
    HookOff();
    EXPECT_EQ(CallsA(), Calls{"CallTerminate"});
    port.CallTerminate(m, CloRef{}, 1);
    Run();
    // After the music CLO confirms the end, the next CLO from the pool, b, is seized for the
    // user's own call.
    EXPECT_EQ(CallsB(), Calls{"Seizure 0 15"});
    EXPECT_FALSE(port.musicPlaying);
    EXPECT_TRUE(port.outgoing);
}

TEST_F(AextTest, MusicFailuresCountOnlyInARow) {
    FakeClo music;
    // Forty copies of one fake CLO keep the pool from running dry across the retries.
    pool.clos.assign(40, &music);
    StartWithMusic("77");
    for (int i = 0; i < 9; ++i) {
        // Cause 11 counts as a failed music call, and the port retries.
        port.CallTerminate(port.ownClo, CloRef{}, 11);
        Run();
    }
    EXPECT_EQ(port.musicFailures, 9);
    EXPECT_TRUE(port.musicEnabled);
    CloRef m = port.ownClo;
    MusicAnswers(m);
    EXPECT_EQ(port.state, state::ConversationApart);
    // An answered music call resets the failure count.
    EXPECT_EQ(port.musicFailures, 0);
}

TEST_F(AextTest, MusicIsSwitchedOffAfterTenFailuresInARow) {
    FakeClo music;
    pool.clos.assign(40, &music);
    StartWithMusic("77");
    int failures = 0;
    // Terminations are counted until music is switched off. The expectation fixes this at eleven,
    // and the failure counter is back at 0 afterwards.
    while (port.musicEnabled && failures < 20) {
        port.CallTerminate(port.ownClo, CloRef{}, 11);
        Run();
        ++failures;
    }
    EXPECT_EQ(failures, 11);
    EXPECT_FALSE(port.musicPlaying);
    EXPECT_EQ(port.musicFailures, 0);
}

// ---- Paging ------------------------------------------------------------------------------------------

TEST_F(AextTest, LeavingPagingDropsThePagingChannel) {
    Start();
    CloRef pager = d.Ref(4);
    port.Paging(pager, 5, 7, 1, 0);
    Run();
    EXPECT_EQ(port.state, state::Paging);
    // The paging channel is 5. Leaving paging sets it to 255 and turns rxOn off.
    EXPECT_EQ(port.pcmChannel, 5);
    port.PagingTerminate(pager, 7);
    Run();
    EXPECT_EQ(port.state, state::Idle);
    EXPECT_EQ(port.pcmChannel, 255);
    EXPECT_FALSE(port.rxOn);
    port.Seizure(b.Ref(5), "10", "Anna", 2, 0);
    Run();
    Receive({0x11, 1});
    // After paging, an incoming call still rings normally with status 7.
    EXPECT_EQ(Sent().back(), StatusBytes(7, 1, 2, 6));
}

TEST_F(AextTest, PagingListenerCallsBackAndGoesIdleOnHook) {
    Start();
    CloRef pager = d.Ref(4);
    port.Paging(pager, 5, 7, 1, 0);
    Run();
    Status(0x05, 27);
    HookOn();
    // Recall while listening asks the pager to call back (1). Hanging up withdraws it (0) and
    // leaves the port idle.
    EXPECT_EQ(d.Calls(), (Calls{"PACallBack 1", "PACallBack 0"}));
    EXPECT_EQ(port.state, state::Idle);
}

// ---- Do not disturb --------------------------------------------------------------------------------

class DndTest : public AextTest {
protected:
    // Virtual record 3 is the DND service "#45", with fixed transfer number "20", mode 2, and
    // group 4 in a_groups.
    DndTest() {
        QXT_RECORD& r = config->records[VirtualRecordNumber(3)];
        r.qxt_type = qxt_type::DoNotDisturb;
        r.call_number = "#45";
        r.a_groups.set(4, true);
        auto& body = r.as<DoNotDisturbBody>();
        body.transfer_number = "20";
        body.transfer_mode = 2;
    }
    QXT_RECORD& dnd() { return config->records[VirtualRecordNumber(3)]; }
};

TEST_F(DndTest, SetOnWithFixedTransferRefusesSeizuresAndHandsOutTheTransfer) {
    Start();
    int before = flushes;
    port.SetDoNotDisturb(true, &dnd(), "99");
    // Turning DND on stores the service and transfer in the record and flushes it.
    EXPECT_GT(flushes, before);
    EXPECT_EQ(ext().dnd_active, 1);
    EXPECT_EQ(ext().dnd_service_number.view(), "#45");
    EXPECT_EQ(ext().dnd_transfer_number.view(), "20");
    EXPECT_EQ(ext().dnd_timed, 0);
    const GroupSet* g = nullptr;
    int32_t hold = -1;
    // DND refuses the seizure test with hold 0.
    EXPECT_FALSE(port.SeizureTest(b.Ref(1), &g, 0, 0, &hold));
    EXPECT_EQ(hold, 0);
    char number[10];
    const GroupSet* groups = nullptr;
    EXPECT_TRUE(port.GetDndTransfer(number, &groups));
    EXPECT_STREQ(number, "20");
    // The groups handed out are the DND record's a_groups, not the extension's.
    EXPECT_EQ(groups, &dnd().a_groups);
    port.SetDoNotDisturb(false, nullptr, {});
    EXPECT_EQ(ext().dnd_active, 0);
    EXPECT_FALSE(port.GetDndTransfer(number, &groups));
    EXPECT_EQ(groups, nullptr);
    EXPECT_TRUE(port.SeizureTest(b.Ref(1), &g, 0, 0, &hold));
}

TEST_F(DndTest, CollectModeTakesTheDialledNumber) {
    dnd().as<DoNotDisturbBody>().transfer_mode = 1;
    Start();
    // Mode 1 takes the dialled number "31" instead of the record's "20".
    port.SetDoNotDisturb(true, &dnd(), "31");
    EXPECT_EQ(ext().dnd_transfer_number.view(), "31");
}

TEST_F(DndTest, RestartKeepsDndOnlyWithItsServiceRecord) {
    ext().dnd_active = 1;
    ext().dnd_service_number = "#45";
    ext().dnd_transfer_number = "20";
    Start();
    char number[10];
    const GroupSet* groups = nullptr;
    EXPECT_TRUE(port.GetDndTransfer(number, &groups));
    EXPECT_EQ(groups, &dnd().a_groups);

    // No record now carries "#99", so on restart DND is cleared, and the lookup gives nullptr
    // groups and an empty number.
    ext().dnd_service_number = "#99";
    Start();
    EXPECT_EQ(ext().dnd_active, 0);
    EXPECT_FALSE(port.GetDndTransfer(number, &groups));
    EXPECT_EQ(groups, nullptr);
    EXPECT_STREQ(number, "");
}

TEST_F(DndTest, NeverHandsOutAnEmptyGroupSet) {
    Start();
    ext().dnd_active = 1;  // set behind the port's back: no service known
    ext().dnd_transfer_number = "20";
    char number[10];
    const GroupSet* groups = &record().a_groups;
    // An active flag with no service record known fails the lookup and nulls the non-null pointer
    // passed in.
    EXPECT_FALSE(port.GetDndTransfer(number, &groups));
    EXPECT_EQ(groups, nullptr);
}

TEST_F(DndTest, TimedDndEndsAtTheFirstCheckFromTenMinutesBefore) {
    auto& body = dnd().as<DoNotDisturbBody>();
    body.use_timeout = 1;
    body.timeout_hours = 1;
    Start();
    port.SetDoNotDisturb(true, &dnd(), {});  // at 06:40: ends 07:40
    EXPECT_EQ(ext().dnd_timed, 1);
    EXPECT_EQ(ext().dnd_end_hour, 7);
    EXPECT_EQ(ext().dnd_end_minute, 40);
    // The end is 07:40. At 07:29 it is eleven minutes away, so DND stays on.
    clock.Advance(std::chrono::minutes(49));  // 07:29
    port.CheckDndTimeout();
    EXPECT_EQ(ext().dnd_active, 1);
    clock.Advance(std::chrono::minutes(1));  // 07:30
    // At 07:30, ten minutes before the end, DND ends and the timed flag clears.
    port.CheckDndTimeout();
    EXPECT_EQ(ext().dnd_active, 0);
    EXPECT_EQ(ext().dnd_timed, 0);
}

TEST_F(DndTest, TimedDndEndsWhenTheChecksMissTheWindow) {
    auto& body = dnd().as<DoNotDisturbBody>();
    body.use_timeout = 1;
    body.timeout_hours = 1;
    Start();
    port.SetDoNotDisturb(true, &dnd(), {});  // ends 07:40
    // A check past the end still ends DND.
    clock.Advance(std::chrono::minutes(95));  // 08:15, no check since 06:40
    port.CheckDndTimeout();
    EXPECT_EQ(ext().dnd_active, 0);
}

TEST_F(DndTest, RestartRebuildsTheEndFromHourAndMinute) {
    ext().dnd_active = 1;
    ext().dnd_timed = 1;
    ext().dnd_end_hour = 7;
    ext().dnd_end_minute = 2;
    ext().dnd_service_number = "#45";
    Start();  // 06:40
    // The restored end is 07:02. At 06:40 it is 22 minutes away, and at 06:52 it is ten minutes
    // away, which ends DND.
    port.CheckDndTimeout();
    EXPECT_EQ(ext().dnd_active, 1);
    clock.Advance(std::chrono::minutes(12));  // 06:52
    port.CheckDndTimeout();
    EXPECT_EQ(ext().dnd_active, 0);
}

// ---- Wake-up, time update, hanging off hook ------------------------------------------------------------

TEST_F(AextTest, SingleWakeUpFiresOnceAndClearsTheOrder) {
    Start();
    int before = flushes;
    port.SetWakeUp(7, 0, true, false);
    EXPECT_GT(flushes, before);
    EXPECT_TRUE(port.IsWakeUpOrdered());
    clock.Advance(std::chrono::minutes(19));  // 06:59
    // At 06:59 the order does not fire.
    port.CheckWakeUp();
    Run();
    EXPECT_TRUE(a.Calls().empty());
    clock.Advance(std::chrono::minutes(1));  // 07:00
    before = flushes;
    port.CheckWakeUp();
    EXPECT_EQ(ext().wakeup_active, 0);
    EXPECT_GT(flushes, before);
    Run();
    // A wake-up seizure passes 1 where a hook-off seizure passes 0.
    EXPECT_EQ(CallsA(), Calls{"Seizure 1 15"});
    clock.Advance(std::chrono::minutes(1));
    // A single order clears wakeup_active when it fires, so a minute later nothing repeats.
    port.CheckWakeUp();
    Run();
    EXPECT_TRUE(CallsA().empty());
    port.WakeUpDone();
    EXPECT_EQ(ext().wakeup_hour, 0);
    EXPECT_FALSE(port.IsWakeUpOrdered());
}

TEST_F(AextTest, RepeatedWakeUpRearmsWhenTheHourChanges) {
    Start();
    port.SetWakeUp(7, 0, true, true);
    clock.Advance(std::chrono::minutes(20));  // 07:00
    port.CheckWakeUp();
    Run();
    EXPECT_EQ(CallsA(), Calls{"Seizure 1 15"});
    port.WakeUpDone();
    port.CallTerminate(port.ownClo, CloRef{}, 1);
    Run();
    // Still at 07:00, the repeated order is not rearmed in the same hour.
    port.CheckWakeUp();
    EXPECT_EQ(ext().wakeup_active, 0);
    clock.Advance(std::chrono::hours(1));  // 08:00
    port.CheckWakeUp();
    EXPECT_EQ(ext().wakeup_active, 1);
    clock.Advance(std::chrono::hours(23));  // 07:00 next day
    port.CheckWakeUp();
    Run();
    // It fires again the next day on the next CLO, b.
    EXPECT_EQ(CallsB(), Calls{"Seizure 1 15"});
}

TEST_F(AextTest, WakeUpOfABusyPortIsLogged) {
    Start();
    HookOff();  // the user's own call is being set up
    EXPECT_EQ(CallsA(), Calls{"Seizure 0 15"});
    port.SetWakeUp(6, 40, true, false);
    // The order is due now but the port is in its own call. It is cleared and #04a is logged.
    port.CheckWakeUp();
    Run();
    EXPECT_TRUE(CallsA().empty());
    EXPECT_EQ(ext().wakeup_active, 0);
    EXPECT_TRUE(log.Has("AEXT_QXT: #04a Wake-up call not started, extension busy. QXT index = 37"));
}

TEST_F(AextTest, WakeUpWalkReachesTheChecksThroughThePortInterface) {
    ext().display_mode = 3;
    auto& dnd = config->records[VirtualRecordNumber(0)];
    dnd.qxt_type = qxt_type::DoNotDisturb;
    dnd.call_number = "#45";
    dnd.as<DoNotDisturbBody>().use_timeout = 1;
    dnd.as<DoNotDisturbBody>().timeout_hours = 1;
    Start();
    // All four checks are called through the frame's QxtObject interface, not the port's own
    // methods.
    frame::QxtObject& walk = port;
    port.SetDoNotDisturb(true, &dnd, {});
    port.SetWakeUp(7, 30, true, false);
    walk.ExternalTimeUpdate();
    EXPECT_EQ(ext().time_update_pending, 1);
    // Forcing the shared countdown to 0 lets the pending time update go out at this check.
    frame::TimeUpdateCountdown.store(0);
    walk.TimeUpdateCheck();
    EXPECT_EQ(ext().time_update_pending, 0);
    clock.Advance(std::chrono::minutes(50));  // 07:30
    // At 07:30, ten minutes before the 07:40 end, the timed DND check ends DND.
    walk.TimedServiceCheck();
    EXPECT_EQ(ext().dnd_active, 0);
    walk.WakeUpCheck();
    Run();
    EXPECT_EQ(CallsA(), Calls{"Seizure 1 15"});
    EXPECT_EQ(walk.HangingOffHookCheck(), 0);
}

// A stored hour and minute, and whether Init should keep them as a wake-up order.
struct StoredWakeUp {
    int hour, minute;
    bool kept;
};
class WakeUpStartTest : public AextTest, public ::testing::WithParamInterface<StoredWakeUp> {};

TEST_P(WakeUpStartTest, StoredOrderSurvivesARestartWhenItIsATimeOfDay) {
    ext().wakeup_hour = uint8_t(GetParam().hour);
    ext().wakeup_minute = uint8_t(GetParam().minute);
    ext().wakeup_active = 1;
    Start();
    EXPECT_EQ(port.IsWakeUpOrdered(), GetParam().kept);
    if (GetParam().kept) {
        EXPECT_EQ(port.wakeUpHour, GetParam().hour);
        EXPECT_EQ(port.wakeUpMinute, GetParam().minute);
    } else {
        EXPECT_EQ(ext().wakeup_hour, 0);
    }
}

// 24:00 and 07:60 are not times of day. They are dropped, and the stored hour is cleared.
INSTANTIATE_TEST_SUITE_P(Orders, WakeUpStartTest,
                         ::testing::Values(StoredWakeUp{7, 0, true}, StoredWakeUp{0, 30, true},
                                           StoredWakeUp{23, 59, true}, StoredWakeUp{24, 0, false},
                                           StoredWakeUp{7, 60, false}));

TEST_F(AextTest, TimeUpdateIsShownSilentlyWhenIdle) {
    ext().display_mode = 3;
    Start();
    port.RequestTimeUpdate();
    EXPECT_EQ(ext().time_update_pending, 1);
    // A request sets the shared countdown to 250. The update goes out only after the countdown
    // reaches 0.
    EXPECT_EQ(frame::TimeUpdateCountdown.load(), 250);
    frame::TimeUpdateCountdown.store(0);
    port.CheckTimeUpdate();
    EXPECT_EQ(ext().time_update_pending, 0);
    std::string text = "Time update";
    // Alert 0 makes it silent. 23 = 10 for the time parameter plus 2 + 11 for "Time update" as
    // parameter 7, and 26 adds type, length and checksum.
    Bytes expected = {0x1E, 0, 26, 0x80, 23, 1, 8, '0', '3', '1', '4', '0', '6', '4', '0', 7, 11};
    for (char ch : text) expected.push_back(ch);
    auto m = Sent().at(0);
    EXPECT_EQ(Bytes(m.begin(), m.end() - 1), expected);
    EXPECT_EQ(Sum(m, 3), 0);
}

TEST_F(AextTest, TimeUpdateWaitsForIdle) {
    ext().display_mode = 4;
    Start();
    HookOff();
    port.DialStart(port.ownClo, true, true, "", false, 1);
    Run();
    port.RequestTimeUpdate();
    frame::TimeUpdateCountdown.store(0);
    link.Clear();
    port.CheckTimeUpdate();
    // During a call the pending update is held back.
    EXPECT_TRUE(Sent().empty());
    HookOn();
    port.CallTerminate(port.ownClo, CloRef{}, 1);
    Run();
    auto sent = Sent();
    // When the call ends, GoIdle's two messages come first and the held time update follows.
    ASSERT_EQ(sent.size(), 3u);  // group message, status, the time
    EXPECT_EQ(sent[2][0], 0x1E);
    EXPECT_EQ(ext().time_update_pending, 0);
}

TEST_F(AextTest, HangingOffHookIsReportedOnTheThirtyFirstCheck) {
    Start();
    EXPECT_EQ(port.CheckHangingOffHook(), 0);
    pool.available = false;
    HookOff();
    ASSERT_EQ(port.state, state::ErrorRelease);
    // An off-hook line in ErrorRelease reads 0 for thirty checks, 1 on the thirty-first, then 2.
    // Hanging up resets it to 0.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(port.CheckHangingOffHook(), 0) << i;
    EXPECT_EQ(port.CheckHangingOffHook(), 1);
    EXPECT_EQ(port.CheckHangingOffHook(), 2);
    EXPECT_EQ(port.CheckHangingOffHook(), 2);
    HookOn();
    EXPECT_EQ(port.CheckHangingOffHook(), 0);
}

TEST_F(AextTest, UnexpectedEventsAndOpcodesAreLoggedPerState) {
    Start();
    Receive({0x0D});
    // The opcode is printed in hex, two characters wide, so 0x0D appears as " d".
    EXPECT_TRUE(log.Has("AEXT_QXT: #03 Unknown HDLC message OpCode =  d in state Idle. QXT index = 37"));
    port.AnswerRequest(CloRef{});  // not the own CLO: dropped by its guard
    HookOff();
    // Dialling is unexpected in this state. The #05 log gives the state and the event by number.
    port.Dialling(port.ownClo, "12");
    Run();
    EXPECT_TRUE(log.Has("AEXT_QXT: #05 Unexpected event. QXT index = 37 State = 1 Event = 11"));
}

// Feature calls and seizure tests from other threads while the port works
// through its line reports (run under the thread sanitizer).
TEST_F(AextTest, FeatureCallsFromOtherThreadsMeetTheProcessingStep) {
    FakeClo music;
    // 200 copies of one fake CLO supply the hook-off calls, so no cycle finds the pool empty.
    pool.clos.assign(200, &music);
    Start();
    std::atomic<bool> done{false};
    std::thread clo_side([&] {
        const GroupSet* g;
        int32_t hold;
        char number[10];
        // The CLO-side thread calls feature, check and snapshot methods while the main thread
        // cycles the hook, until done is set or 2000 rounds pass.
        for (int i = 0; !done.load() && i < 2000; ++i) {
            port.SeizureTest(b.Ref(2), &g, 0, 0, &hold);
            port.SetWakeUp(7, i % 60, i % 2, false);
            port.CheckWakeUp();
            port.CheckDndTimeout();
            port.CheckTimeUpdate();
            port.CheckHangingOffHook();
            port.GetDndTransfer(number, &g);
            port.PlayTone(5);
            TAEXT_QXT_CLASS::ExtSnapshot s;
            port.TryTakeExtSnapshot(&s);
        }
    });
    for (int i = 0; i < 100; ++i) {
        HookOff();
        HookOn();
        // Hang-up only requests the end, so the CLO's own CallTerminate is given before the next
        // hook-off.
        if (port.ownClo) {
            port.CallTerminate(port.ownClo, CloRef{}, 1);
            Run();
        }
    }
    done = true;
    clo_side.join();
    Run();
    EXPECT_NE(port.state, state::Blocked);
}

}  // namespace
}  // namespace qx::ports::test
