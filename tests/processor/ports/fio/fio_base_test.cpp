// The trunk family base through a small derived port: line status decoding,
// the messages it builds for each port type, its state numbering and the
// pieces its port types share.
#include "fio_fixture.h"

namespace qx::ports::test {
namespace {

// The family with just enough behaviour to be driven: Idle takes an
// outgoing seizure and the board's answer.
class TestFioPort : public TFIO_QXT_CLASS {
public:
    using TFIO_QXT_CLASS::TFIO_QXT_CLASS;
    using TFIO_QXT_CLASS::HandleSeizureAck;
    using TFIO_QXT_CLASS::LineConfig;
    using TFIO_QXT_CLASS::RefuseSeizure;
    void GoIdle() override {
        ResetCallData();
        state = blocked.load() ? fio_state::Blocked : fio_state::Idle;
        SendPortStatus();
    }
    void StateBlocked() override {
        if (event == ic::UpdateBlockState && !blocked.load()) GoIdle();
        event = 0;
    }
    void StateIdle() override {
        if (throw_in_idle) throw std::runtime_error("handler broke");
        if (event == ic::Seizure) {
            StartOutgoingSeizure();
        } else if (IsMessage(fio_op::SeizureAck) && outgoingSeizure) {
            HandleSeizureAck();
        } else if (event == ic::HdlcMessage && !IsStatus()) {
            UnknownOpcode();
        }
        event = 0;
    }
    void EnterDialOutgoing() override {
        state = fio_state::DialOutgoing;
        SendPortStatus();
    }
    bool throw_in_idle = false;
};

class FioBase : public FioFixture<TestFioPort> {
protected:
    static constexpr int kIndex = 0;
    void Start(uint8_t type = qxt_type::Trunk) {
        MakeFioRecord(*config, kIndex, type);
        port.Init(&config->records[kIndex], kIndex);
        port.UpdateBlockState(false);
        Run();
        link.Clear();
    }
    void Parse(int flags, int feed = 0, int digit = 0, int cpd_result = 0) {
        port.currentMessage = MsgBuilder(0x44).Byte(flags).Byte(feed).Byte(digit).Byte(cpd_result).message();
        port.ParseLineStatus();
    }
};

TEST_F(FioBase, InitLeavesTheFamilysValues) {
    MakeFioRecord(*config, kIndex, qxt_type::Trunk);
    port.Init(&config->records[kIndex], kIndex);
    EXPECT_EQ(port.state, fio_state::Blocked);
    EXPECT_EQ(port.terminalClass, 3);
    EXPECT_EQ(port.redIndicator, 4);
    EXPECT_EQ(port.yellowIndicator, 4);
    EXPECT_EQ(port.lineFeed, line_feed::None);
    EXPECT_EQ(port.lastPolarity, line_feed::None);
    EXPECT_EQ(port.configParameter, 10);
    EXPECT_TRUE(port.awaitingCloReply);
    EXPECT_EQ(port.lastLineDigit, 255);
}

// ---- Line status ------------------------------------------------------------

TEST_F(FioBase, RingingLatchesUntilAStatusWithoutFlags) {
    // Flags 0x08 set ringing and 0x01 the block switch; ringing stays latched while any flag bit
    // is present and clears only when a status arrives with a flags byte of zero.
    Start();
    Parse(0x08);
    EXPECT_TRUE(port.ringing);
    Parse(0x01);  // block switch only: still ringing
    EXPECT_TRUE(port.ringing);
    EXPECT_TRUE(port.blockSwitch);
    Parse(0x00);
    EXPECT_FALSE(port.ringing);
    EXPECT_FALSE(port.blockSwitch);
}

// 0x06 sets the two bits between the block switch (0x01) and ringing (0x08), so emInput and
// meterPulse turn on while those outer two stay clear.
TEST_F(FioBase, FlagBitsDecode) {
    Start();
    Parse(0x06);
    EXPECT_TRUE(port.emInput);
    EXPECT_TRUE(port.meterPulse);
    EXPECT_FALSE(port.blockSwitch);
    EXPECT_FALSE(port.ringing);
}

// Flag 0x10 marks the feed byte as reported. Feed 1, then 3 (no line feed), leaves lastPolarity at
// 1, so the later feed 2 still differs from it and counts as a reversal. A status without 0x10
// leaves lineFeed at 2 even though its byte is 1.
TEST_F(FioBase, PolarityReversalSurvivesNoLineFeedBetween) {
    Start();
    Parse(0x10, 1);
    EXPECT_FALSE(port.polarityReversed);
    Parse(0x10, 3);
    EXPECT_EQ(port.lineFeed, 3);
    EXPECT_EQ(port.lastPolarity, 1);
    Parse(0x10, 2);
    EXPECT_TRUE(port.polarityReversed);
    EXPECT_EQ(port.lastPolarity, 2);
    Parse(0x00, 1);  // no report: the byte is not a line feed
    EXPECT_FALSE(port.lineFeedReported);
    EXPECT_EQ(port.lineFeed, 2);
}

// cpdChanged is set when flag 0x40 is present or the value differs from the previous cpdResult.
// The first zero matches the starting value, so it is not new.
TEST_F(FioBase, CallProgressIsNewWhenFlaggedOrDifferent) {
    Start();
    Parse(0x00, 0, 0, 0);
    EXPECT_FALSE(port.cpdChanged);
    Parse(0x00, 0, 0, 2);  // a different value counts without the flag
    EXPECT_TRUE(port.cpdChanged);
    EXPECT_EQ(port.cpdResult, 2);
    Parse(0x00, 0, 0, 2);
    EXPECT_FALSE(port.cpdChanged);
    Parse(0x40, 0, 0, 2);  // the same value again with the flag
    EXPECT_TRUE(port.cpdChanged);
}

// 0x50 reports both feed and call progress. Out-of-range values are stored raw and only the text
// helpers show placeholders. State 12 is the last named state, so 13 gives "?".
TEST_F(FioBase, OutOfRangeReportsKeepTheirValueAndShowAPlaceholder) {
    Start();
    Parse(0x50, 9, 0, 200);
    EXPECT_EQ(port.lineFeed, 9);
    EXPECT_EQ(port.cpdResult, 200);
    EXPECT_EQ(LineFeedText(port.lineFeed), "  ??  ");
    EXPECT_EQ(CpdText(port.cpdResult), "?");
    EXPECT_EQ(LineFeedText(3), "No line feed");
    EXPECT_EQ(CpdText(4), "Fax tone");
    EXPECT_EQ(FioStateText(12), "Parked");
    EXPECT_EQ(FioStateText(13), "?");
}

// byte8 is the digit byte of the status; kept tells whether it should reach the digit buffer.
struct DigitCase {
    const char* name;
    int byte8;
    bool kept;
};
class LineDigits : public FioBase, public ::testing::WithParamInterface<DigitCase> {};

// Flag 0x20 reports the digit byte. '5', '*', '#' and 'D' are buffered, while NUL, comma, 0xF5 and
// lowercase 'a' are refused with log #04. lastLineDigit records the byte either way.
TEST_P(LineDigits, OnlyDialCharactersAreBuffered) {
    Start();
    Parse(0x20, 0, GetParam().byte8);
    std::string digits;
    while (auto d = port.TryGetDigit()) digits += *d;
    EXPECT_EQ(port.digitFromLine, GetParam().kept);
    EXPECT_EQ(digits.empty(), !GetParam().kept);
    EXPECT_EQ(log.Has("FIO_QXT: #04 Digit code"), !GetParam().kept);
    EXPECT_EQ(port.lastLineDigit, GetParam().byte8);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineDigits,
                         ::testing::Values(DigitCase{"Five", '5', true}, DigitCase{"Star", '*', true},
                                           DigitCase{"Hash", '#', true}, DigitCase{"D", 'D', true},
                                           DigitCase{"Nul", 0, false}, DigitCase{"Comma", ',', false},
                                           DigitCase{"High", 0xF5, false}, DigitCase{"Lower", 'a', false}),
                         [](const auto& info) { return std::string(info.param.name); });

// This goes through dispatch, unlike Parse. A 0x44 message carrying one byte after the opcode is
// too short, so it is logged as an unknown opcode and never parsed, and its 0x40 flag has no
// effect.
TEST_F(FioBase, ShortLineStatusIsDroppedWithItsLog) {
    Start();
    Receive({0x44, 0x40});
    EXPECT_FALSE(port.cpdChanged);
    EXPECT_TRUE(log.Has("Unknown HDLC message OpCode = 44"));
}

// ---- Messages to the board ---------------------------------------------------

TEST_F(FioBase, PortStatusBytes) {
    // Channel 255 goes out as 0xFF and channel 5 as 0x85. The last byte drops from 0xC0 to 0x80
    // once txOn is cleared and audioInEnable zeroed, and lineControl 3 lands in the byte before
    // it.
    Start();
    port.pcmChannel = 255;
    port.txOn = port.rxOn = true;
    port.SendPortStatus();
    port.audioInEnable = 0;
    port.pcmChannel = 5;
    port.txOn = false;
    port.lineControl = 3;
    port.SendPortStatus();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x42, 1, 0xFF, 1, 1, 1, 0, 0xC0}, {0x42, 1, 0x85, 1, 1, 1, 3, 0x80}}));
}

// The number goes out as opcode 0x40, its characters and a NUL. Dial digits go out as 0x43, a
// count, the characters (comma included) and a NUL. An empty string still sends a count of 0 and
// the NUL.
TEST_F(FioBase, NumberAndDigitsToTheLine) {
    Start();
    std::strcpy(port.callerNumber, "10");
    port.SendNumber();
    port.SendDialDigits("0,56");
    port.SendDialDigits("");
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x40, '1', '0', 0}, {0x43, 4, '0', ',', '5', '6', 0}, {0x43, 0, 0}}));
}

// 140 digits do not fit one 0x43 message, so nothing is sent and log #05 records the refusal.
TEST_F(FioBase, DigitsBeyondOneMessageAreRefusedWithALog) {
    Start();
    port.SendDialDigits(std::string(140, '1'));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(log.Has("FIO_QXT: #05"));
}

// One port type's line configuration: the raw levels written into the record and the exact 0x45
// message expected.
struct ConfigCase {
    const char* name;
    uint8_t type;
    int tx, rx;  // record +263, +262
    Bytes expected;
};
class LineConfigBytes : public FioBase, public ::testing::WithParamInterface<ConfigCase> {};

// Groups 0 and 32 show up as 1s four bytes apart in every expected message. For a trunk, 0x0107
// goes out high byte first as 1, 7 and word 2 as 0, 7. Levels of -20 and 14 appear as 0xEC and 14,
// each twice, and turn bytes 6 and 7 from 3, 3 into 0, 7. The fifth byte is 6, 7 or 13 by type.
TEST_P(LineConfigBytes, PerPortType) {
    const ConfigCase& p = GetParam();
    QXT_RECORD& r = MakeFioRecord(*config, kIndex, p.type);
    r.b_groups.set(0, true);
    r.b_groups.set(32, true);
    r.body[263 - 242] = uint8_t(p.tx);
    r.body[262 - 242] = uint8_t(p.rx);
    if (p.type == qxt_type::Trunk) {
        TrunkBody& t = r.as<TrunkBody>();
        t.trunk_word_1 = 0x0107;
        t.trunk_word_2 = 7;
        t.cp_16khz = 1;
        t.line_feed_valid = 5;
    } else {
        // Left over from an earlier type: no field of these types.
        for (int off = 264; off < 280; ++off) r.body[off - 242] = 0xEE;
    }
    // Only Init runs; the port stays blocked and SendLineConfig is called directly.
    port.Init(&r, kIndex);
    port.SendLineConfig();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], p.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineConfigBytes,
    ::testing::Values(
        ConfigCase{"Trunk", qxt_type::Trunk, 0, 0,
                   {0x45, 1, 7, 0, 7, 6, 3, 3, 1, 10, 5, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        ConfigCase{"TrunkLevels", qxt_type::Trunk, -20, 14,
                   {0x45, 1, 7, 0, 7, 6, 0, 7, 1, 10, 5, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xEC, 14, 0xEC, 14}},
        ConfigCase{"Audio", qxt_type::AudioInOut, 0, 0,
                   {0x45, 0, 0, 0, 0, 7, 3, 3, 0, 10, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        ConfigCase{"Relay", qxt_type::Relay, 0, 0,
                   {0x45, 0, 0, 0, 0, 13, 3, 3, 0, 10, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Dispatch and the shared pieces -------------------------------------------

TEST_F(FioBase, StateBeyondTheTableIsLogged) {
    // 13 is one past Parked (12), so dispatch finds no handler and logs #01.
    Start();
    port.state = 13;
    Status(0);
    EXPECT_TRUE(log.Has("FIO_QXT: #01 Error in state. QXT index = 0"));
}

// Sent() discards the first call's messages. The second seizure is denied at once even with
// priority set, and no waiting CLO is recorded.
TEST_F(FioBase, WaitingCallsAreRefusedAtOnce) {
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    Sent();
    port.Seizure(b.Ref(2), "11", "", 1, 1);  // priority: would wait elsewhere
    Run();
    EXPECT_EQ(CallsB(), (std::vector<std::string>{"SeizureAcknowledge denied"}));
    EXPECT_FALSE(port.waitingClo);
}

// CallsA() discards the seizure's replies first. A bare 0x47 then reaches the seizing CLO as a PCM
// channel acknowledge even though no seizure ack has moved the state.
TEST_F(FioBase, PcmAcknowledgeGoesToTheCloInAnyState) {
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    CallsA();
    Receive({0x47});
    EXPECT_EQ(CallsA(), (std::vector<std::string>{"PCMchannelAcknowledge"}));
}

// A seizure sends the line configuration and the number. 0x41 with 1 accepts through
// HandleSeizureAck into DialOutgoing. 0x41 with 0 denies, returns to Idle and releases ownClo.
TEST_F(FioBase, OutgoingSeizureAcceptedAndRefused) {
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    EXPECT_EQ(Sent().size(), 2u);  // line configuration, number
    EXPECT_TRUE(port.outgoingSeizure);
    Receive({0x41, 1});
    EXPECT_EQ(CallsA(), (std::vector<std::string>{"SeizureAcknowledge accept"}));
    EXPECT_EQ(port.state, fio_state::DialOutgoing);

    // GoIdle clears the first call's data so the second seizure, from CLO b, starts from Idle.
    port.GoIdle();
    port.Seizure(b.Ref(2), "10", "", 1, 0);
    Run();
    Receive({0x41, 0});
    EXPECT_EQ(CallsB(), (std::vector<std::string>{"SeizureAcknowledge denied"}));
    EXPECT_EQ(port.state, fio_state::Idle);
    EXPECT_FALSE(port.ownClo);
}

// With pagingPriority 1, SeizureTest accepts only in this family's Paging number. Parked and 10
// are both refused.
TEST_F(FioBase, PagingStateNumbersAreTheFamilys) {
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    port.pagingPriority = 1;
    port.state = fio_state::Paging;
    EXPECT_TRUE(port.SeizureTest(b.Ref(2), nullptr, 5, 0, nullptr));
    port.state = fio_state::Parked;
    EXPECT_FALSE(port.SeizureTest(b.Ref(2), nullptr, 5, 0, nullptr));
    port.state = 10;  // Paging in the extension family is Pager here
    EXPECT_FALSE(port.SeizureTest(b.Ref(2), nullptr, 5, 0, nullptr));
}

// Paging is ignored in Parked and sets pagerClo once the state is Paging.
TEST_F(FioBase, PagingIsTakenInIdleAndPagingOnly) {
    Start();
    port.state = fio_state::Parked;
    port.Paging(b.Ref(2), 7, 3, 1, 0);
    Run();
    EXPECT_FALSE(port.pagerClo);
    port.state = fio_state::Paging;
    port.Paging(b.Ref(2), 7, 3, 1, 0);
    Run();
    EXPECT_TRUE(port.pagerClo);
}

// The throwing Idle handler is logged as #02 and the port reset to Blocked, keeping the
// terminalClass of 3 that Init set.
TEST_F(FioBase, TerminalClassSurvivesAnExceptionReset) {
    Start();
    port.throw_in_idle = true;
    Status(0);
    EXPECT_TRUE(log.Has("QXT: #02 Exception Error. QXT index = 0"));
    EXPECT_EQ(port.state, fio_state::Blocked);
    EXPECT_EQ(port.terminalClass, 3);
}

// Negative values clamp to 0. The int64 argument exceeds the int32 range and clamps to
// kMaxPortTimerSeconds.
TEST(FioHelpers, TimerSecondsAreClamped) {
    EXPECT_EQ(ClampTimerSeconds(-5), 0);
    EXPECT_EQ(ClampTimerSeconds(30), 30);
    EXPECT_EQ(ClampTimerSeconds(int64_t(INT32_MAX) * 10), kMaxPortTimerSeconds);
}

// NextRouteEntry skips entries whose first byte is NUL and leaves i just past the returned entry.
// At the end it returns false with i equal to the array length, 5, and keeps returning false.
TEST(FioHelpers, RoutingListSkipsEmptyEntries) {
    Text<10> list[5];
    std::memset(list, 0, sizeof list);
    list[0] = "10";
    list[2] = "12";
    int32_t i = 0;
    char out[100];
    ASSERT_TRUE(NextRouteEntry(list, &i, out, sizeof out));
    EXPECT_STREQ(out, "10");
    EXPECT_EQ(i, 1);
    ASSERT_TRUE(NextRouteEntry(list, &i, out, sizeof out));
    EXPECT_STREQ(out, "12");
    EXPECT_EQ(i, 3);
    EXPECT_FALSE(NextRouteEntry(list, &i, out, sizeof out));
    EXPECT_EQ(i, 5);
    EXPECT_FALSE(NextRouteEntry(list, &i, out, sizeof out));
    // A full entry without its NUL is read within the field.
    std::memset(list[1].c, '9', 10);
    i = 1;
    ASSERT_TRUE(NextRouteEntry(list, &i, out, sizeof out));
    EXPECT_EQ(std::string(out), std::string(10, '9'));
}

}  // namespace
}  // namespace qx::ports::test
