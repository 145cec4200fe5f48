// Scripts for the simulated telephones: the parser's good and bad lines, and
// running lines against phones on the rack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/racksim_ext/ext_fixture.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/io_port_sim.h"
#include "tools/racksim_boards/phone_script.h"

namespace qx::racksim::boards::test {
namespace {

using Op = ScriptLine::Op;

// A duration is a number directly followed by "ms" or "s". Fractions are allowed for seconds only,
// so "1.5s" is 1500 ms and "1.5ms" is refused. A sign, a space or a missing unit is refused, and
// so is a value as large as 99999999 seconds.
TEST(PhoneScript, Durations) {
    struct Case {
        const char* text;
        long long ms;  // -1 = refused
    } cases[] = {{"500ms", 500}, {"5s", 5000}, {"1.5s", 1500}, {"0.25s", 250}, {"0ms", 0}, {"5", -1},
                 {"ms", -1},     {"s", -1},    {"1.5ms", -1},  {"-1s", -1},   {"5 s", -1}, {"99999999s", -1}};
    for (const auto& c : cases) {
        auto d = ParseDuration(c.text);
        if (c.ms < 0) {
            EXPECT_FALSE(d) << c.text;
        } else {
            ASSERT_TRUE(d) << c.text;
            EXPECT_EQ(d->count(), c.ms) << c.text;
        }
    }
}

// A phone is either board/line, which leaves number empty, or a call number, which leaves board
// and line at -1. value holds the tone, state, terminal, button, line mode or an on/off,
// closed/open or paged/unpaged choice as 1 or 0. "await idle" parses as AwaitState with Idle.
TEST(PhoneScript, GoodLines) {
    struct Case {
        const char* text;
        Op op;
        int board, line;
        std::string number, text_field;
        int value;
        long long ms;
    } cases[] = {
        {"offhook 1/0", Op::OffHook, 1, 0, "", "", 0, 0},
        {"  onhook   33/15  ", Op::OnHook, 33, 15, "", "", 0, 0},
        {"answer 10", Op::Answer, -1, -1, "10", "", 0, 0},
        {"recall 1/1", Op::Recall, 1, 1, "", "", 0, 0},
        {"dial 1/0 *21#", Op::Dial, 1, 0, "", "*21#", 0, 0},
        {"pulse 0/3 101", Op::Pulse, 0, 3, "", "101", 0, 0},
        {"paging 1/2 on", Op::Paging, 1, 2, "", "", 1, 0},
        {"paging 1/2 off", Op::Paging, 1, 2, "", "", 0, 0},
        {"await ringing 1/1 5s", Op::AwaitRinging, 1, 1, "", "", 0, 5000},
        {"await tone 1/0 dial 5s", Op::AwaitTone, 1, 0, "", "", tone::Dial, 5000},
        {"await tone 1/0 4 100ms", Op::AwaitTone, 1, 0, "", "", tone::Busy, 100},
        {"await pcm 1/0 2.5s", Op::AwaitPcm, 1, 0, "", "", 0, 2500},
        {"await idle 11 30s", Op::AwaitState, -1, -1, "11", "", port_state::Idle, 30000},
        {"await state 1/0 conversation-a 1s", Op::AwaitState, 1, 0, "", "", 6, 1000},
        {"await caller 1/1 10 5s", Op::AwaitCaller, 1, 1, "", "10", 0, 5000},
        {"await connected 1/0 1/1 5s", Op::AwaitConnected, 1, 0, "", "", 0, 5000},
        {"sleep 500ms", Op::Sleep, -1, -1, "", "", 0, 500},
        {"print call 10 -> 11 # not a comment", Op::Print, -1, -1, "", "call 10 -> 11 # not a comment", 0, 0},
        {"print", Op::Print, -1, -1, "", "", 0, 0},
        {"terminal 1/5 talkback", Op::Terminal, 1, 5, "", "", int(Terminal::TalkBack), 0},
        {"terminal 16 intercom", Op::Terminal, -1, -1, "16", "", int(Terminal::Intercom), 0},
        {"button 1/5 2", Op::Button, 1, 5, "", "", 2, 0},
        {"ptt 1/6 on", Op::Ptt, 1, 6, "", "", 1, 0},
        {"ptt 1/6 off", Op::Ptt, 1, 6, "", "", 0, 0},
        {"await linemode 1/7 3 10s", Op::AwaitLineMode, 1, 7, "", "", 3, 10000},
        {"await paged 1/2 5s", Op::AwaitPaged, 1, 2, "", "", 1, 5000},
        {"await unpaged 12 1s", Op::AwaitPaged, -1, -1, "12", "", 0, 1000},
        {"ear 2/4 on", Op::Ear, 2, 4, "", "", 1, 0},
        {"ear 01 off", Op::Ear, -1, -1, "01", "", 0, 0},
        {"await m 2/4 closed 5s", Op::AwaitM, 2, 4, "", "", 1, 5000},
        {"await m 2/4 open 1s", Op::AwaitM, 2, 4, "", "", 0, 1000},
        {"await contact #061 closed 2s", Op::AwaitContact, -1, -1, "#061", "", 1, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        // The line number given to the parser, 7 here, is carried on every parsed line.
        auto l = ParseScriptLine(c.text, 7, &error);
        ASSERT_TRUE(l) << error;
        EXPECT_EQ(l->op, c.op);
        EXPECT_EQ(l->number, 7);
        EXPECT_EQ(l->phone.board, c.board);
        EXPECT_EQ(l->phone.line, c.line);
        EXPECT_EQ(l->phone.number, c.number);
        EXPECT_EQ(l->text, c.text_field);
        EXPECT_EQ(l->value, c.value);
        EXPECT_EQ(l->duration.count(), c.ms);
    }
    std::string error;
    // The second phone of "await connected" goes into other; here it is given by the call number
    // 12.
    auto l = ParseScriptLine("await connected 1/0 12 1s", 1, &error);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->other.number, "12");
}

TEST(PhoneScript, BadLinesSayWhy) {
    struct Case {
        const char* text;
        const char* error_part;
    } cases[] = {
        {"ofhook 1/0", "unknown command \"ofhook\""},
        {"offhook", "offhook takes the form \"offhook PHONE\""},
        {"offhook 1/0 now", "offhook takes the form"},
        {"offhook 64/0", "\"64/0\" is not a phone"},
        {"offhook 1/32", "is not a phone"},
        {"offhook 1/", "is not a phone"},
        {"offhook x", "is not a phone"},
        {"dial 1/0", "dial takes the form \"dial PHONE DIGITS\""},
        {"dial 1/0 12x", "\"12x\" are not digits to dial (0-9 * # A-D)"},
        {"pulse 1/0 1#", "are not digits to pulse (0-9)"},
        {"paging 1/0 maybe", "paging is \"on\" or \"off\""},
        {"sleep", "sleep takes the form \"sleep TIME\""},
        {"sleep 5", "\"5\" is not a time"},
        {"await", "await needs what to wait for"},
        {"await ringing 1/1", "await ringing PHONE TIME"},
        {"await ringing 1/1 soon", "\"soon\" is not a time"},
        {"await tone 1/0 hum 5s", "unknown tone \"hum\""},
        {"await state 1/0 talking 5s", "unknown state \"talking\""},
        {"await connected 1/0 5s", "await connected PHONE PHONE TIME"},
        {"await hangup 1/0 5s", "cannot await \"hangup\""},
        {"terminal 1/0 fax", "unknown terminal \"fax\""},
        {"button 1/0 6", "a button is 1-3, or 4-5"},
        {"button 1/0 0", "a button is 1-3, or 4-5"},
        {"ptt 1/0 up", "ptt is \"on\" or \"off\""},
        {"await linemode 1/0 256 1s", "is not a line mode"},
        {"ear 2/4", "ear takes the form \"ear PORT on|off\""},
        {"ear 2/4 up", "ear is \"on\" or \"off\""},
        {"await m 2/4 shut 1s", "M is \"closed\" or \"open\""},
        {"await contact 2/4 closed", "await contact PORT closed|open TIME"},
        {"await contact 2/4 on 1s", "a contact is \"closed\" or \"open\""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseScriptLine(c.text, 1, &error)) << c.text;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.text << " -> " << error;
    }
}

// The script is traced line by line: 1 is a comment, 2 is blank, 3 and 4 parse, 5 fails, 6 is an
// indented comment, 7 fails and 8 parses. Failing lines go to errors only, each with its 1-based
// number.
TEST(PhoneScript, WholeScriptKeepsLineNumbers) {
    auto s = ParseScript("# a call\n\noffhook 1/0\r\ndial 1/0 11\nawiat ringing 1/1 5s\n  # indented comment\nsleep x\nprint done");
    ASSERT_EQ(s.lines.size(), 3u);
    EXPECT_EQ(s.lines[0].number, 3);
    // The stored source drops the "\r" of the Windows line ending.
    EXPECT_EQ(s.lines[0].source, "offhook 1/0");
    EXPECT_EQ(s.lines[1].number, 4);
    EXPECT_EQ(s.lines[2].number, 8);
    EXPECT_EQ(s.lines[2].text, "done");
    ASSERT_EQ(s.errors.size(), 2u);
    EXPECT_EQ(s.errors[0].line, 5);
    EXPECT_EQ(s.errors[0].text(), "line 5: unknown command \"awiat\"");
    EXPECT_EQ(s.errors[1].line, 7);
    // Empty text gives neither lines nor errors.
    EXPECT_TRUE(ParseScript("").lines.empty());
    EXPECT_TRUE(ParseScript("").errors.empty());
}

// Adds a script runner over the fixture's rack; phone 1/1 also answers to the call number "11".
class ScriptOnRack : public ExtRack {
protected:
    void SetUp() override {
        ExtRack::SetUp();
        Phone(1)->SetLabel("11");
    }
    bool Run(std::string_view text, std::string* error) {
        std::string e;
        auto l = ParseScriptLine(text, 9, &e);
        EXPECT_TRUE(l) << e;
        // The runner is not reached when the line fails to parse.
        return l && runner_.Run(*l, error);
    }
    std::vector<std::string> printed_;
    // The runner finds phones in sim_, and lines it prints are collected in printed_.
    ScriptRunner runner_{ScriptRunner::ForRack(sim_), [this](const std::string& s) { printed_.push_back(s); }};
};

TEST_F(ScriptOnRack, ActionsReachTheLine) {
    std::string error;
    ASSERT_TRUE(Run("offhook 1/0", &error)) << error;
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 1, 8, ext_op::LineStatus, 0x04, 0}));
    ASSERT_TRUE(Run("dial 11 7", &error)) << error;  // by call number
    // Phone 1/1 is on hook, so its digit frame carries 0x01 and comes from task 2.
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 2, 8, ext_op::LineStatus, 0x01, '7'}));
    ASSERT_TRUE(Run("pulse 1/0 0", &error)) << error;
    // Pulsing "0" sends 10 pulses, and 1/0 is off hook, so the code is 0x05.
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 1, 8, ext_op::LineStatus, 0x05, 10}));
    ASSERT_TRUE(Run("print hello there", &error));
    EXPECT_EQ(printed_, std::vector<std::string>{"hello there"});
}

TEST_F(ScriptOnRack, AwaitsMetAndTimedOut) {
    // The DTMF seizure "A10#" makes 10 the caller, and the status that follows rings with type 2.
    Deliver(1, {1, 2, 0, 0, 11, ext_op::SeizureCli, 'A', '1', '0', '#', 0});
    Deliver(1, {1, 2, 0, 0, 14, ext_op::PortStatus, 7, 0x3F, 1, 2, 6, 0, 0, 0});
    std::string error;
    EXPECT_TRUE(Run("await ringing 1/1 1s", &error)) << error;
    EXPECT_TRUE(Run("await caller 11 10 1s", &error)) << error;
    EXPECT_TRUE(Run("await state 1/1 ringing 1s", &error)) << error;

    EXPECT_FALSE(Run("await tone 1/1 busy 20ms", &error));
    // A failed wait names the line, its source, what was awaited, what the phone has instead and
    // the timeout.
    EXPECT_EQ(error, "line 9: await tone 1/1 busy 20ms: Busy tone (hears Silence) not seen within 20 ms");
    EXPECT_FALSE(Run("await pcm 1/1 20ms", &error));
    EXPECT_EQ(error, "line 9: await pcm 1/1 20ms: a PCM channel not seen within 20 ms");
    EXPECT_FALSE(Run("await idle 1/0 20ms", &error));
    EXPECT_NE(error.find("state Idle (last no status) not seen"), std::string::npos) << error;
    // Board 5 has no phones, and no phone carries the label "99".
    EXPECT_FALSE(Run("offhook 5/0", &error));
    EXPECT_EQ(error, "line 9: offhook 5/0: no simulated phone 5/0");
    EXPECT_FALSE(Run("offhook 99", &error));
    EXPECT_EQ(error, "line 9: offhook 99: no simulated phone 99");
    // Without a connected query, "await connected" cannot succeed and says there is no DX
    // simulation.
    EXPECT_FALSE(Run("await connected 1/0 1/1 20ms", &error));
    EXPECT_NE(error.find("no DX simulation"), std::string::npos) << error;
}

TEST_F(ScriptOnRack, ConnectedAsksTheDxWithBothChannels) {
    std::vector<std::pair<int, int>> asked;
    // The query is given both phones' PCM channels in the order the script names the phones, and
    // it answers true only for (2, 3).
    runner_.SetConnectedQuery([&](uint8_t a, uint8_t b) -> std::optional<bool> {
        asked.emplace_back(a, b);
        return a == 2 && b == 3;
    });
    std::string error;
    // Neither phone has a channel yet, so the query is never called.
    EXPECT_FALSE(Run("await connected 1/0 1/1 20ms", &error)) << "no channels yet";
    EXPECT_TRUE(asked.empty());
    Deliver(0, {1, 1, 0, 0, 14, ext_op::PortStatus, 6, 0xC2, 1, 1, 2, 0, 0, 0});
    Deliver(1, {1, 2, 0, 0, 14, ext_op::PortStatus, 8, 0xC3, 1, 1, 2, 0, 0, 0});
    EXPECT_TRUE(Run("await connected 1/0 1/1 1s", &error)) << error;
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), (std::pair<int, int>{2, 3}));
    // Named the other way round, the phones give the query (3, 2), which it answers false.
    EXPECT_FALSE(Run("await connected 1/1 1/0 20ms", &error));
    EXPECT_NE(error.find("connection of both phones' PCM channels not seen within 20 ms"), std::string::npos) << error;
}

TEST_F(ScriptOnRack, ConnectedAsksTheSimulatedDx) {
    // The query now comes from the rack's simulated DX, which does not exist yet.
    runner_.SetConnectedQuery(ScriptRunner::DxOfRack(sim_));
    std::string error;
    Deliver(0, {1, 1, 0, 0, 14, ext_op::PortStatus, 6, 0xC2, 1, 1, 2, 0, 0, 0});
    Deliver(1, {1, 2, 0, 0, 14, ext_op::PortStatus, 8, 0xC3, 1, 1, 2, 0, 0, 0});
    EXPECT_FALSE(Run("await connected 1/0 1/1 20ms", &error));
    EXPECT_NE(error.find("no DX simulation"), std::string::npos) << error;

    sim_.Add(MakeBoard(0, type::AEXT16, 16));  // slot 0: it carries the DX
    auto dx = FindDx(sim_);
    ASSERT_NE(dx, nullptr);
    // The DX exists but has not connected the channels, so the wait times out.
    EXPECT_FALSE(Run("await connected 1/0 1/1 20ms", &error));
    EXPECT_NE(error.find("not seen within 20 ms"), std::string::npos) << error;
    Message connect = Msg({0, dx->task(), 0, 0, 12, dx_op::Switch, dx_cmd::Connect, 2, 2, 3, 3, 2});
    // The switch message goes straight to the DX task on the slot 0 board, after which the
    // channels count as connected.
    dx->OnTaskMessage(connect, *sim_.At(0), rack_);
    EXPECT_TRUE(Run("await connected 1/0 1/1 1s", &error)) << error;
}

// An audio port and a relay on line 2 and 3 of a board at address 2.
class IoScriptOnRack : public ScriptOnRack {
protected:
    // Adds an FIO4 at address 2. The audio port is on task 3 and the relay, labelled "#061", on
    // task 4, and the runner is given a resolver for the rack's I/O ports.
    void SetUp() override {
        ScriptOnRack::SetUp();
        auto board = MakeBoard(2, type::FIO4, 0);
        io_board_ = board.get();
        sim_.Add(board);
        audio_ = std::make_shared<IoPortSim>(IoPortSim::Kind::Audio, 2, 2);
        relay_ = std::make_shared<IoPortSim>(IoPortSim::Kind::Relay, 2, 3);
        relay_->SetLabel("#061");
        io_board_->AttachTask(3, audio_);
        io_board_->AttachTask(4, relay_);
        ConnectIoPorts(sim_, rack_);
        runner_.SetIoResolver(ScriptRunner::IoPortsOfRack(sim_));
    }
    // A port status from the processor: line control bit 1 closes M or the contact.
    void Status(IoPortSim& port, uint8_t pcm, uint8_t line_control) {
        // The status goes straight to the port on this thread. Byte 7 is the PCM byte and byte 11
        // the line control.
        port.OnTaskMessage(Msg({2, port.task(), 0, 0, 13, fio_line_op::PortStatus, 1, pcm, 1, 0, 0, line_control, 0xC0}),
                           *io_board_, rack_);
    }
    SimBoard* io_board_ = nullptr;
    std::shared_ptr<IoPortSim> audio_, relay_;
};

TEST_F(IoScriptOnRack, EarReachesTheLineAndMAndTheContactAreAwaited) {
    std::string error;
    ASSERT_TRUE(Run("ear 2/2 on", &error)) << error;
    // Ear on sends a line status with the EmInput flag; ear off sends the same frame with the flag
    // cleared.
    EXPECT_EQ(Next(), (Bytes{0, 0, 2, 3, 10, fio_line_op::LineStatus, fio_line_flag::EmInput, 0, 0, 0}));
    EXPECT_TRUE(audio_->State().ear);
    ASSERT_TRUE(Run("ear 2/2 off", &error)) << error;
    EXPECT_EQ(Next(), (Bytes{0, 0, 2, 3, 10, fio_line_op::LineStatus, 0, 0, 0, 0}));

    // M starts open, so "open" is met and "closed" times out until a status sets line control 2.
    EXPECT_TRUE(Run("await m 2/2 open 1s", &error)) << error;
    EXPECT_FALSE(Run("await m 2/2 closed 20ms", &error));
    EXPECT_EQ(error, "line 9: await m 2/2 closed 20ms: M closed not seen within 20 ms");
    Status(*audio_, 0x3F, 2);
    EXPECT_TRUE(Run("await m 2/2 closed 1s", &error)) << error;

    Status(*relay_, 0x3F, 2);
    EXPECT_TRUE(Run("await contact #061 closed 1s", &error)) << error;  // by call number
    EXPECT_FALSE(Run("await contact #061 open 20ms", &error));
    EXPECT_EQ(error, "line 9: await contact #061 open 20ms: the contact open not seen within 20 ms");
    EXPECT_EQ(printed_.size(), 3u);
}

TEST_F(IoScriptOnRack, TheWrongKindOfPortOrNoneIsAClearError) {
    // Each command that names a port of the wrong kind, or a port that does not exist, fails
    // before anything is sent.
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"ear #061 on", "#061 is a relay, with a contact but no E or M"},
        {"await m 2/3 closed 1s", "2/3 is a relay"},
        {"await contact 2/2 closed 1s", "2/2 is an audio port, with E and M but no contact"},
        {"ear 2/5 on", "no simulated audio port or relay 2/5"},
        {"ear 1/0 on", "no simulated audio port or relay 1/0"},  // a telephone
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(Run(c.line, &error)) << c.line;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.line << " -> " << error;
    }
    EXPECT_FALSE(audio_->State().ear);
    // A 200 ms read finding nothing shows that none of the failed commands sent a frame.
    EXPECT_EQ(Next(200), Bytes{});  // nothing reached the line
}

TEST_F(IoScriptOnRack, ConnectedTakesAnAudioPortThatListens) {
    // The query answers true only for the phone's channel 2 and the audio port's channel 5.
    runner_.SetConnectedQuery([](uint8_t a, uint8_t b) -> std::optional<bool> { return a == 2 && b == 5; });
    Deliver(0, {1, 1, 0, 0, 14, ext_op::PortStatus, 6, 0xC2, 1, 1, 2, 0, 0, 0});
    std::string error;
    EXPECT_FALSE(Run("await connected 1/0 2/2 20ms", &error)) << "no channel yet";
    // 0x85 gives channel 5 in the low six bits, and bit 7 turns the receive path on.
    Status(*audio_, 0x85, 0);  // channel 5, receive path on
    EXPECT_TRUE(Run("await connected 1/0 2/2 1s", &error)) << error;
}

TEST_F(ScriptOnRack, StopEndsAWaitEarly) {
    // A stop callback that always answers true ends the wait and the sleep at once, each with a
    // "stopped" error, well inside the 60 s asked for.
    runner_.SetStop([] { return true; });
    std::string error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Run("await ringing 1/0 60s", &error));
    EXPECT_FALSE(Run("sleep 60s", &error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_NE(error.find("stopped"), std::string::npos);
}

}  // namespace
}  // namespace qx::racksim::boards::test
