// The simulated telephone: what it makes of each message of the processor,
// the caller display and its checksum, and the exact line messages it sends.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/tools/racksim_ext/ext_fixture.h"

namespace qx::racksim::boards::test {
namespace {

// Shorthand for the port status opcode used throughout the message tables below.
constexpr uint8_t S = ext_op::PortStatus;

// A caller display message to board 1, task 2. Byte 4 is the total length (the 8 header bytes plus
// the data), byte 6 the alert flag and byte 7 the data count. For example, 28 bytes of data give a
// length of 36.
Bytes Fsk(uint8_t alert, const Bytes& data) {
    Bytes m{1, 2, 0, 0, uint8_t(8 + data.size()), ext_op::FskData, alert, uint8_t(data.size())};
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

// The characters only, without a terminating zero; callers add one where the message needs it.
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- pure decoding ------------------------------------------------------------

TEST(CallerDisplayFsk, DecodesAndChecksTheChecksum) {
    const Bytes good = EncodeFsk("12121620", "10", "Extension");
    // Type, length 25 (10 + 4 + 11), parameters, checksum.
    ASSERT_EQ(good.size(), 28u);
    EXPECT_EQ(good[0], 0x80);
    EXPECT_EQ(good[1], 25);
    Bytes bad = good;
    // Changing only the last byte breaks the checksum, but the "bad checksum" case still expects
    // every field to decode.
    bad.back() = uint8_t(bad.back() + 1);
    Bytes short_count = Fsk(1, good);
    // The message keeps 28 data bytes and a length byte of 36, but the count now claims 27, so the
    // two disagree.
    short_count[7] = 27;

    // In the failing cases, {0x04, 0, 0xFC} sums to 0x100, so its checksum holds and only the type
    // is wrong. {0x80, 5, ...} claims 5 bytes but carries 3 before the checksum. {0x80, 3, 2, 9,
    // ...} has the right length, but its parameter claims 9 bytes.
    struct Case {
        const char* what;
        Bytes message;
        bool ok;
        // error_part only has to appear somewhere in the decoder's error text. The decoded fields
        // are compared even for failing cases, so a bad checksum must still leave number, name and
        // date-time filled in.
        std::string error_part, number, name, date_time;
        bool alert;
    } cases[] = {
        {"good, alert", Fsk(1, good), true, "", "10", "Extension", "12121620", true},
        {"good, silent", Fsk(0, EncodeFsk("01020304", "", "Time update")), true, "", "", "Time update", "01020304", false},
        {"bad checksum", Fsk(1, bad), false, "checksum", "10", "Extension", "12121620", true},
        {"count does not match L", short_count, false, "does not match the message length", "", "", "", true},
        {"not call set-up", Fsk(1, {0x04, 0, 0xFC}), false, "not call set-up", "", "", "", true},
        {"length byte wrong", Fsk(1, {0x80, 5, 2, 1, '1', 0}), false, "does not match the count", "", "", "", true},
        {"parameter too long", Fsk(1, {0x80, 3, 2, 9, '1', 0}), false, "runs past", "", "", "", true},
        {"no data", Fsk(1, {}), false, "holds no message", "", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CallerDisplay d = DecodeFsk(Msg(c.message));
        EXPECT_EQ(d.ok(), c.ok) << d.error;
        if (!c.ok) {
            EXPECT_NE(d.error.find(c.error_part), std::string::npos) << d.error;
        }
        EXPECT_EQ(d.number, c.number);
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.date_time, c.date_time);
        EXPECT_EQ(d.alert, c.alert);
    }
}

TEST(CallerDisplayFsk, ThreeDigitsAndTwoLettersMakeLength19) {
    // The length is 10 for the date-time, 2 + 3 for "101" and 2 + 2 for "Jo", so 19. Type, length
    // and checksum bring the size to 22.
    Bytes data = EncodeFsk("12121620", "101", "Jo");
    EXPECT_EQ(data[1], 19);
    EXPECT_EQ(data.size(), 22u);
    unsigned sum = 0;
    // The checksum makes the byte sum of the whole message a multiple of 256.
    for (uint8_t b : data) sum += b;
    EXPECT_EQ(sum % 256, 0u);
}

// International pulses give digit n as n pulses and '0' as 10. Swedish pulses give n + 1, with '0'
// as 1 and '9' as 10. Characters that are not digits give 0 in both schemes.
TEST(LineCodes, PulseCountsPerScheme) {
    struct Case {
        char digit;
        int international, swedish;
    } cases[] = {{'1', 1, 2}, {'0', 10, 1}, {'9', 9, 10}, {'5', 5, 6}, {'*', 0, 0}, {'a', 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(PulseCount(c.digit, PulseScheme::International), c.international) << c.digit;
        EXPECT_EQ(PulseCount(c.digit, PulseScheme::Swedish), c.swedish) << c.digit;
    }
}

TEST(LineCodes, NamesBothWays) {
    // Tones are named in lower case or by their decimal code: "4" is Busy, "8" is no tone, and
    // "Dial" with a capital letter is refused.
    EXPECT_EQ(ToneFromName("dial"), tone::Dial);
    EXPECT_EQ(ToneFromName("knock-knock"), tone::KnockKnock);
    EXPECT_EQ(ToneFromName("4"), tone::Busy);
    EXPECT_EQ(ToneFromName("8"), std::nullopt);
    EXPECT_EQ(ToneFromName("Dial"), std::nullopt);
    // States take names or numbers; 11 is accepted and 12 is not.
    EXPECT_EQ(StateFromName("conversation-b"), 8);
    EXPECT_EQ(StateFromName("11"), 11);
    EXPECT_EQ(StateFromName("12"), std::nullopt);
    EXPECT_EQ(StateName(7), "Ringing");
    EXPECT_EQ(ToneName(4), "Busy tone");
    // "A10#" yields the caller "10", and empty text yields an empty caller.
    EXPECT_EQ(CallerFromDtmfText("A10#"), "10");
    EXPECT_EQ(CallerFromDtmfText(""), "");
}

// ---- what the phone makes of the processor's messages -----------------------

struct Expect {
    // The phone's view after the messages: port state, tone heard, whether it rings, the PCM
    // channel (kNoChannel if none) and the indicator.
    uint8_t state;
    uint8_t heard;
    bool ringing;
    uint8_t channel;
    uint8_t indicator;
};

TEST_F(ExtRack, DecodesEachPortStatus) {
    // After the six header bytes, a status carries the state, a PCM byte, a tone, a ringing type
    // and an indicator. A tone, ringing type or indicator of 0 keeps the previous value. The PCM
    // byte's low six bits hold the channel, with 0x3F meaning none, so 0xC3 gives channel 3.
    struct Case {
        const char* what;
        std::vector<Bytes> messages;  // to line 0, in order
        bool hook_off;
        Expect after;
    } cases[] = {
        {"idle", {{1, 1, 0, 0, 14, S, 1, 0x3F, 1, 1, 1, 0, 0, 0}}, false, {1, tone::Silence, false, kNoChannel, 1}},
        {"dial leaves the tone to the board", {{1, 1, 0, 0, 14, S, 4, 0x3F, 0, 1, 5, 0, 0, 0}}, true,
         {4, tone::Dial, false, kNoChannel, 5}},
        {"first digit: dial tone then silence",
         {{1, 1, 0, 0, 14, S, 4, 0x3F, 2, 1, 4, 0, 0, 0}, {1, 1, 0, 0, 14, S, 4, 0x3F, 1, 1, 4, 0, 0, 0}}, true,
         {4, tone::Silence, false, kNoChannel, 4}},
        {"busy", {{1, 1, 0, 0, 14, S, 3, 0x3F, 4, 1, 3, 0, 0, 0}}, true, {3, tone::Busy, false, kNoChannel, 3}},
        {"zeros keep tone, ringing and indicator",
         {{1, 1, 0, 0, 14, S, 3, 0x3F, 4, 1, 3, 0, 0, 0}, {1, 1, 0, 0, 14, S, 3, 0x3F, 0, 0, 0, 0, 0, 0}}, true,
         {3, tone::Busy, false, kNoChannel, 3}},
        {"ringing on hook", {{1, 1, 0, 0, 14, S, 7, 0x3F, 1, 2, 6, 0, 0, 0}}, false,
         {7, tone::Silence, true, kNoChannel, 6}},
        {"ringing type 0 keeps it ringing",
         {{1, 1, 0, 0, 14, S, 7, 0x3F, 1, 3, 6, 0, 0, 0}, {1, 1, 0, 0, 14, S, 7, 0x3F, 7, 0, 0, 0, 0, 0}}, false,
         {7, tone::KnockKnock, true, kNoChannel, 6}},
        {"ringing stops with the idle status",
         {{1, 1, 0, 0, 14, S, 7, 0x3F, 1, 2, 6, 0, 0, 0}, {1, 1, 0, 0, 14, S, 1, 0x3F, 1, 1, 1, 0, 0, 0}}, false,
         {1, tone::Silence, false, kNoChannel, 1}},
        {"conversation with a channel", {{1, 1, 0, 0, 14, S, 8, 0xC3, 1, 1, 2, 0, 0, 0}}, true,
         {8, tone::Silence, false, 3, 2}},
        {"ringing tone for the caller", {{1, 1, 0, 0, 14, S, 5, 0x3F, 3, 1, 3, 0, 0, 0}}, true,
         {5, tone::Ringing, false, kNoChannel, 3}},
        {"channel released",
         {{1, 1, 0, 0, 14, S, 6, 0xC2, 1, 1, 2, 0, 0, 0}, {1, 1, 0, 0, 14, S, 3, 0x02, 4, 1, 3, 0, 0, 0},
          {1, 1, 0, 0, 14, S, 1, 0x3F, 1, 1, 1, 0, 0, 0}},
         false, {1, tone::Silence, false, kNoChannel, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new phone for each case, so no state carries over from one case to the next.
        ExtensionSim phone(kBoard, 0);
        phone.Connect(rack_);
        if (c.hook_off) phone.OffHook();
        for (const auto& m : c.messages) phone.OnTaskMessage(Msg(m), *board_, rack_);
        PhoneState s = phone.State();
        ASSERT_TRUE(s.status);
        EXPECT_EQ(s.status->state, c.after.state);
        EXPECT_EQ(s.heard_tone, c.after.heard);
        EXPECT_EQ(s.ringing, c.after.ringing);
        EXPECT_EQ(s.channel, c.after.channel);
        EXPECT_EQ(s.indicator, c.after.indicator);
        // statuses counts every status received, so it matches the number of messages sent in the
        // case.
        EXPECT_EQ(s.statuses, c.messages.size());
        EXPECT_TRUE(phone.Errors().empty());
    }
}

TEST_F(ExtRack, StatusFieldsAndPcmBitsAreKept) {
    // The PCM byte 0x45 holds channel 5 in its low six bits with 0x40 set and 0x80 clear, which
    // the checks below read as transmit on and receive off.
    Deliver(0, {1, 1, 0, 0, 14, S, 9, 0x45, 1, 4, 2, 5, 3, 9});
    auto s = Phone(0)->last_status();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (PortStatus{9, 0x45, 1, 4, 2, 5, 3, 9}));
    EXPECT_EQ(s->channel(), 5);
    EXPECT_TRUE(s->tx());
    EXPECT_FALSE(s->rx());
    EXPECT_EQ(Phone(0)->pcm_channel(), 5);
}

TEST_F(ExtRack, GroupMessageCommandsAndBadMessages) {
    auto phone = Phone(2);
    // Bytes 8 to 15 form a mask of 64 service groups: 0x03 in byte 8 selects groups 1 and 2, and
    // 0x80 in byte 15 selects group 64. Byte 16 is the type and byte 17 the flag.
    Deliver(2, {1, 3, 0, 0, 18, ext_op::GroupMessage, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0x80, 4, 1});
    auto g = phone->State().groups;
    ASSERT_TRUE(g);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(g->groups[std::size_t(i)], i == 0 || i == 1 || i == 63) << i;
    EXPECT_EQ(g->qxt_type, 4);
    EXPECT_EQ(g->flag, 1);
    // The history text numbers groups from 1, while the groups array indexes them from 0.
    EXPECT_EQ(phone->History().back().text, "group message: service groups 1,2,64, type 4, flag 1");

    Deliver(2, {1, 3, 0, 0, 9, ext_op::Command28, 0, 1, 10});
    EXPECT_EQ(phone->History().back().kind, PhoneEvent::Kind::Command);
    EXPECT_EQ(phone->History().back().text, "command 28: 0 1 10");
    EXPECT_TRUE(phone->Errors().empty());

    // Each message's length byte is below what its opcode needs (14 for a status, 18 for a group
    // message), or its opcode is unknown. Each error is recorded in order, and no status is kept.
    Deliver(2, {1, 3, 0, 0, 10, S, 1, 0x3F, 1, 1});         // status cut short
    Deliver(2, {1, 3, 0, 0, 17, ext_op::GroupMessage, 0});  // group message cut short
    Deliver(2, {1, 3, 0, 0, 6, 0x55});                      // no such opcode
    auto errors = phone->Errors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("port status too short"), std::string::npos);
    EXPECT_NE(errors[1].find("group message too short"), std::string::npos);
    EXPECT_NE(errors[2].find("unknown opcode 0x55"), std::string::npos);
    EXPECT_FALSE(phone->State().status);
}

// The paging broadcasts reach every line of the board; a line joins when its
// groups meet the paged ones and it is idle (or busy lines may be
// interrupted), and leaves with the end of its own paging ID.
TEST_F(ExtRack, PagingBroadcastReachesTheIdleLinesOfThePagedGroups) {
    const uint8_t S = ext_op::PortStatus;
    // Lines 0 and 1 in group 5, line 2 in group 1; line 1 off hook.
    for (uint8_t l : {0, 1, 2}) {
        // 0x10 in byte 8 is bit 4, group 5; 0x01 is bit 0, group 1.
        const uint8_t byte8 = l == 2 ? 0x01 : 0x10;
        Deliver(l, {1, uint8_t(l + 1), 0, 0, 18, ext_op::GroupMessage, 0, 0, byte8, 0, 0, 0, 0, 0, 0, 0, 4, 1});
        Deliver(l, {1, uint8_t(l + 1), 0, 0, 14, S, 1, 0x3F, 1, 1, 1, 0, 0, 0});
    }
    ASSERT_TRUE(Phone(1)->OffHook());
    auto broadcast = [&](const Bytes& b) {
        Message m = Msg(b);
        // Broadcasts to 0x7F/0x7F go to the board, which hands them to its lines, rather than
        // being delivered to one phone.
        board_->OnMessage(m, rack_);
    };
    // Byte 7 is the paging ID, byte 8 the priority, byte 9 whether busy lines may be interrupted,
    // byte 10 the volume, and byte 11 onward the paged groups, with 0x10 meaning group 5.
    const Bytes start = {0x7F, 0x7F, 0, 0, 19, 0x1D, 0xA3, 7, 5, 0, 1, 0x10, 0, 0, 0, 0, 0, 0, 0};
    broadcast(start);
    auto paged = Phone(0)->State().paged;
    ASSERT_TRUE(paged);
    EXPECT_EQ(paged->id, 7);
    EXPECT_EQ(paged->channel, 3);
    EXPECT_EQ(paged->priority, 5);
    EXPECT_EQ(paged->volume, 1);
    EXPECT_EQ(Phone(0)->History().back().text, "paged (ID 7, timeslot 3, priority 5, volume 1)");
    EXPECT_FALSE(Phone(1)->State().paged);  // busy
    EXPECT_FALSE(Phone(2)->State().paged);  // other group
    // Interrupting busy lines.
    Bytes interrupting = start;
    interrupting[9] = 1;
    broadcast(interrupting);
    EXPECT_TRUE(Phone(1)->State().paged);
    // An end broadcast carries its paging ID in byte 7. ID 8 leaves the phones paged by ID 7 as
    // they are.
    broadcast({0x7F, 0x7F, 0, 0, 11, 0x1D, 0x23, 8, 0, 0, 0});  // another call's end
    EXPECT_TRUE(Phone(0)->State().paged);
    broadcast({0x7F, 0x7F, 0, 0, 11, 0x1D, 0x23, 7, 0, 0, 0});
    EXPECT_FALSE(Phone(0)->State().paged);
    EXPECT_FALSE(Phone(1)->State().paged);
    EXPECT_TRUE(Phone(0)->Errors().empty());
}

TEST_F(ExtRack, BadCallerDisplayIsRecordedAsAnError) {
    auto phone = Phone(1);
    Bytes data = EncodeFsk("12121620", "10", "Extension");
    // Flipping the lowest bit of the checksum byte is enough for the decoder to refuse the
    // message.
    data.back() ^= 0x01;
    Deliver(1, Fsk(1, data));
    auto d = phone->caller_display();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->ok());
    ASSERT_EQ(phone->Errors().size(), 1u);
    EXPECT_NE(phone->Errors()[0].find("checksum"), std::string::npos);
    // The transmission still completes, as on the board.
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 2, 6, ext_op::FskComplete}));
}

// ---- what the phone answers -------------------------------------------------------

TEST_F(ExtRack, AnswersSeizureCallerDisplayAndPcmLikeTheBoard) {
    auto phone = Phone(1);
    // Seizure with a DTMF caller id: accepted, the caller is known.
    Deliver(1, Cat({{1, 2, 0, 0, 11, ext_op::SeizureCli}, Text("A10#"), {0}}));
    // A last byte of 1 accepts the seizure; 0 refuses it, as at the end of this test.
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 2, 7, ext_op::SeizureAck, 1}));
    EXPECT_EQ(phone->caller(), "10");
    // FSK caller display: decoded, completion reported.
    Deliver(1, Fsk(1, EncodeFsk("12121620", "11", "Reception")));
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 2, 6, ext_op::FskComplete}));
    EXPECT_EQ(phone->caller(), "11");
    EXPECT_EQ(phone->caller_display()->name, "Reception");
    // Ringing, then answered: the conversation status carries a channel, acknowledged once.
    Deliver(1, {1, 2, 0, 0, 14, S, 7, 0x3F, 1, 2, 6, 0, 0, 0});
    ASSERT_TRUE(phone->ringing());
    auto history = phone->History();
    EXPECT_EQ(history.back().text, "rings (ringing type 2, caller 11)");
    ASSERT_TRUE(phone->Answer());
    // Answering sends the same line status as going off hook, 0x04, and stops the ringing.
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 2, 8, ext_op::LineStatus, 0x04, 0}));
    EXPECT_FALSE(phone->ringing());
    Deliver(1, {1, 2, 0, 0, 14, S, 8, 0xC3, 1, 1, 2, 0, 0, 0});
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 2, 6, ext_op::PcmAck}));
    // Neither the repeated channel nor the busy status with both path bits clear (0x03) produces
    // an acknowledgement. The Next() at 483 reads the ack for the 0xC3 status at 482, which turns
    // the paths back on.
    Deliver(1, {1, 2, 0, 0, 14, S, 8, 0xC3, 7, 1, 2, 0, 0, 0});  // knock-knock: same channel, no new ack
    Deliver(1, {1, 2, 0, 0, 14, S, 3, 0x03, 4, 1, 3, 0, 0, 0});  // busy: paths off, channel kept, no ack
    EXPECT_EQ(phone->pcm_channel(), 3);
    EXPECT_EQ(phone->heard_tone(), tone::Busy);
    Deliver(1, {1, 2, 0, 0, 14, S, 6, 0xC3, 0, 0, 0, 0, 0, 0});  // back to a held call: paths on again
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 2, 6, ext_op::PcmAck}));
    // Seized while off hook: refused. The next message shows no second PCM ack came before.
    Deliver(1, {1, 2, 0, 0, 7, ext_op::SeizureCli, 0});
    // The phone is off hook since the answer, so the seizure is refused. The count covers both
    // seizures, the accepted one and the refused one.
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 2, 7, ext_op::SeizureAck, 0}));
    EXPECT_EQ(phone->State().seizures, 2u);
}

TEST_F(ExtRack, SeizureAnswerAndAcknowledgementsCanBeChanged) {
    auto phone = Phone(0);
    phone->SetSeizureAnswer(ExtensionSim::SeizureAnswer::None);
    phone->SetAcknowledgePcm(false);
    phone->SetFskComplete(false);
    // With acknowledgements switched off, these three messages send nothing. The first frame on
    // the line is therefore the refusal sent after the answer is changed.
    Deliver(0, {1, 1, 0, 0, 7, ext_op::SeizureCli, 0});
    Deliver(0, {1, 1, 0, 0, 14, S, 8, 0xC3, 1, 1, 2, 0, 0, 0});
    Deliver(0, Fsk(1, EncodeFsk("12121620", "10", "")));
    phone->SetSeizureAnswer(ExtensionSim::SeizureAnswer::Refuse);
    Deliver(0, {1, 1, 0, 0, 7, ext_op::SeizureCli, 0});
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 1, 7, ext_op::SeizureAck, 0}));
}

TEST_F(ExtRack, AutoAnswerGoesOffHookWhenItRings) {
    auto phone = Phone(3);
    phone->SetAutoAnswer(true);
    // Ringing type 2 starts the ring; with auto-answer on, the phone goes off hook at once and
    // sends the 0x04 line status.
    Deliver(3, {1, 4, 0, 0, 14, S, 7, 0x3F, 1, 2, 6, 0, 0, 0});
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 4, 8, ext_op::LineStatus, 0x04, 0}));
    EXPECT_TRUE(phone->hook_off());
    EXPECT_FALSE(phone->ringing());
}

TEST_F(ExtRack, LineStatusFramesOfTheUser) {
    auto phone = Phone(0);
    // In these frames, byte 6 combines flags: 0x04 for off hook, 0x08 for paging, 0x01 when byte 7
    // carries a digit, and 0x02 for key activity. Off hook with a digit gives 0x05, and paging
    // while off hook gives 0x0C.
    const uint8_t L = ext_op::LineStatus;
    struct Step {
        const char* what;
        std::function<bool(ExtensionSim&)> act;
        std::vector<Bytes> sent;
    } steps[] = {
        {"off hook", [](ExtensionSim& p) { return p.OffHook(); }, {{0, 0, 1, 1, 8, L, 0x04, 0}}},
        {"DTMF 1*#D", [](ExtensionSim& p) { return p.DialDtmf("1*#D"); },
         {{0, 0, 1, 1, 8, L, 0x05, '1'}, {0, 0, 1, 1, 8, L, 0x05, '*'}, {0, 0, 1, 1, 8, L, 0x05, '#'},
          {0, 0, 1, 1, 8, L, 0x05, 'D'}}},
        {"pulses 10, international", [](ExtensionSim& p) { return p.DialPulses("10"); },
         {{0, 0, 1, 1, 8, L, 0x05, 1}, {0, 0, 1, 1, 8, L, 0x05, 10}}},
        {"pulses 109, Swedish",
         [](ExtensionSim& p) {
             p.SetPulseScheme(PulseScheme::Swedish);
             return p.DialPulses("109");
         },
         {{0, 0, 1, 1, 8, L, 0x05, 2}, {0, 0, 1, 1, 8, L, 0x05, 1}, {0, 0, 1, 1, 8, L, 0x05, 10}}},
        {"recall", [](ExtensionSim& p) { return p.Recall(); }, {{0, 0, 1, 1, 8, L, 0x05, 27}}},
        {"key activity", [](ExtensionSim& p) { return p.KeyActivity(); }, {{0, 0, 1, 1, 8, L, 0x06, 0}}},
        {"paging on", [](ExtensionSim& p) { return p.SetPaging(true); }, {{0, 0, 1, 1, 8, L, 0x0C, 0}}},
        {"on hook while paging", [](ExtensionSim& p) { return p.OnHook(); }, {{0, 0, 1, 1, 8, L, 0x08, 0}}},
        {"paging off", [](ExtensionSim& p) { return p.SetPaging(false); }, {{0, 0, 1, 1, 8, L, 0x00, 0}}},
        {"bad digit byte", [](ExtensionSim& p) { return p.SendDigitByte(0x80); }, {{0, 0, 1, 1, 8, L, 0x01, 0x80}}},
        {"park request", [](ExtensionSim& p) { return p.SendParkRequest(); }, {{0, 0, 1, 1, 6, ext_op::ParkRequest}}},
        {"line notice", [](ExtensionSim& p) { return p.SendLineNotice(); }, {{0, 0, 1, 1, 6, ext_op::LineNotice}}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(s.act(*phone));
        // Every frame of a step must arrive in order before the next step runs.
        for (const auto& b : s.sent) EXPECT_EQ(Next(), b);
    }
    EXPECT_FALSE(phone->DialDtmf("1x")) << "a character that is no DTMF digit";
    EXPECT_FALSE(phone->DialPulses("*"));
    // Only the valid digit before the bad one went out.
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 1, 8, L, 0x01, '1'}));
}

TEST(ExtensionSimAlone, UserActionsFailWithoutARack) {
    // The task is the line plus one, and the name is "board/line". Without a rack, every user
    // action returns false and the hook state stays on.
    ExtensionSim phone(4, 2);
    EXPECT_EQ(phone.task(), 3);
    EXPECT_EQ(phone.name(), "4/2");
    EXPECT_FALSE(phone.OffHook());
    EXPECT_FALSE(phone.hook_off());
    EXPECT_FALSE(phone.SendParkRequest());
}

TEST_F(ExtRack, PhonesSitOnTheBoardsLines) {
    EXPECT_EQ(Phones(sim_).size(), 8u);
    EXPECT_EQ(Phone(7)->task(), 8);
    EXPECT_EQ(PhoneAt(sim_, kBoard, 8), nullptr);
    EXPECT_EQ(PhoneAt(sim_, 2, 0), nullptr);
    auto aext16 = MakeBoard(40, type::AEXT16, 12);
    sim_.Add(aext16);
    EXPECT_NE(PhoneAt(sim_, 40, 11), nullptr);
    EXPECT_EQ(PhoneAt(sim_, 40, 12), nullptr);
    EXPECT_EQ(Phones(sim_).size(), 20u);
}

TEST_F(ExtRack, WaitsSeeWhatComesFromTheLink) {
    auto phone = Phone(4);
    EXPECT_FALSE(phone->WaitRinging(10ms));
    // This frame goes in at the processor's end of the line, so it reaches the phone through the
    // rack rather than through a direct call. The waits block until the state shows up or the time
    // runs out.
    auto frame = EncodeV2(Msg({1, 5, 0, 0, 14, S, 7, 0x3F, 1, 2, 6, 0, 0, 0}));
    ASSERT_EQ(line_.Write(frame.data(), frame.size(), 1000), platform::SerialPort::Status::Ok);
    EXPECT_TRUE(phone->WaitRinging(3s));
    EXPECT_TRUE(phone->WaitTone(tone::Silence, 10ms));
    EXPECT_TRUE(phone->WaitState(port_state::Ringing, 10ms));
    EXPECT_FALSE(phone->WaitPcm(10ms));
    // The PCM byte 0xC4 gives channel 4 with both paths on, which satisfies WaitPcm and produces
    // an acknowledgement.
    frame = EncodeV2(Msg({1, 5, 0, 0, 14, S, 8, 0xC4, 1, 1, 2, 0, 0, 0}));
    ASSERT_EQ(line_.Write(frame.data(), frame.size(), 1000), platform::SerialPort::Status::Ok);
    EXPECT_TRUE(phone->WaitPcm(3s));
    EXPECT_EQ(phone->pcm_channel(), 4);
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 5, 6, ext_op::PcmAck}));
}

}  // namespace
}  // namespace qx::racksim::boards::test
