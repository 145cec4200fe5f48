// The simulated rack's side of the link: the wire format, hunting over
// garbage, and both directions over a real pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/serial_port.h"
#include "tools/racksim/rack.h"

namespace qx::racksim {
namespace {

using namespace std::chrono_literals;

// The seven-byte message used by every test. Its encoded frame is 11 bytes long.
const Message kTest = Message::Of({9, 0, 2, 0x36, 7, 0x20, 0});

TEST(FrameV2, EncodesTheWireFormat) {
    // Frame layout: two 0xAA bytes, the length 7, the checksum 0x68, then the seven message bytes.
    // Each fault changes exactly one byte: the checksum becomes 0x69, or the length becomes 8 or
    // 6. An empty frame is the two 0xAA bytes followed by two zeros.
    EXPECT_EQ(EncodeV2(kTest), (std::vector<uint8_t>{0xAA, 0xAA, 0x07, 0x68, 0x09, 0x00, 0x02, 0x36, 0x07, 0x20, 0x00}));
    EXPECT_EQ(EncodeV2(kTest, FrameFault::BadChecksum)[3], 0x69);
    EXPECT_EQ(EncodeV2(kTest, FrameFault::LengthPlusOne)[2], 8);
    EXPECT_EQ(EncodeV2(kTest, FrameFault::LengthMinusOne)[2], 6);
    EXPECT_EQ(EmptyFrameV2(), (std::vector<uint8_t>{0xAA, 0xAA, 0, 0}));
}

struct Decoded {
    std::vector<std::vector<uint8_t>> messages;
    int empty = 0;
    int bad = 0;
};

// Feeds the bytes one at a time, as they arrive on a line. It counts empty frames and checksum
// failures and keeps the first length() bytes of each message.
Decoded DecodeAll(const std::vector<uint8_t>& bytes) {
    DecoderV2 d;
    Decoded out;
    for (uint8_t b : bytes) {
        auto r = d.Feed(b);
        out.empty += r.empty_frame;
        out.bad += r.bad_checksum;
        if (r.message) out.messages.emplace_back(r.message->bytes.begin(), r.message->bytes.begin() + r.message->length());
    }
    return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(FrameV2, DecoderFindsFramesWhateverSurroundsThem) {
    const std::vector<uint8_t> msg(kTest.bytes.begin(), kTest.bytes.begin() + 7);
    // Each case surrounds a good frame with other bytes, and the last decoded message must still
    // equal the seven message bytes. In "garbage before", the AA AA followed by 0x90 (144, above
    // 128) is not a header, so hunting goes on to the real frame.
    struct Case {
        const char* what;
        std::vector<uint8_t> line;
        std::size_t messages;
        int empty;
        int bad;
    } cases[] = {
        {"plain frame", EncodeV2(kTest), 1, 0, 0},
        // These bytes hold a valid two-byte frame (AA AA 02 03 01 02): it decodes, too short for a message.
        {"frame-like bytes before", Cat({{0x12, 0xAA, 0xAA, 0x02, 0x03, 0x01, 0x02}, EncodeV2(kTest)}), 2, 0, 0},
        {"garbage before", Cat({{0x12, 0xAA, 0x13, 0xAA, 0xAA, 0x90}, EncodeV2(kTest)}), 1, 0, 0},
        {"empty frames between", Cat({EmptyFrameV2(), EncodeV2(kTest), EmptyFrameV2()}), 1, 2, 0},
        {"bad checksum then good", Cat({EncodeV2(kTest, FrameFault::BadChecksum), EncodeV2(kTest)}), 1, 0, 1},
        {"length above 128 is no header", Cat({{0xAA, 0xAA, 0x81, 0x00}, EncodeV2(kTest)}), 1, 0, 0},
    };
    for (const auto& k : cases) {
        Decoded d = DecodeAll(k.line);
        EXPECT_EQ(d.messages.size(), k.messages) << k.what;
        if (!d.messages.empty()) {
            // Only the last message is compared, since the frame-like case also decodes a two-byte
            // message first.
            EXPECT_EQ(d.messages.back(), msg) << k.what;
        }
        EXPECT_EQ(d.empty, k.empty) << k.what;
        EXPECT_EQ(d.bad, k.bad) << k.what;
    }
}

class RackOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The rack creates its pseudo-terminal, and line_ opens that device at 115200 as the
        // processor would.
        ASSERT_TRUE(rack_.Start({}, &error)) << error;
        ASSERT_TRUE(line_.Open(rack_.device(), 115200, &error)) << error;
    }
    Rack rack_;
    platform::SerialPort line_;  // the processor's end
};

class Echo : public Board {
public:
    // Answers every message it receives: it copies bytes 0 and 1 into bytes 2 and 3 and sends the
    // result back through the rack.
    void OnMessage(const Message& m, Rack& rack) override {
        Message answer = m;
        answer.bytes[2] = m.bytes[0];
        answer.bytes[3] = m.bytes[1];
        rack.Send(answer);
    }
};

TEST_F(RackOnPty, MessagesReachTheirBoardAndAnswersComeBack) {
    // Echo sits at 9, the first byte of kTest, so the message is delivered to it.
    rack_.SetBoard(9, std::make_shared<Echo>());
    auto frame = EncodeV2(kTest);
    ASSERT_EQ(line_.Write(frame.data(), frame.size(), 1000), platform::SerialPort::Status::Ok);
    Message got;
    ASSERT_TRUE(rack_.WaitFor([](const Message& m) { return m.length() == 7; }, 2s, &got));
    EXPECT_EQ(got.opcode(), 0x20);

    uint8_t answer[11];
    // Read waits for all 11 bytes of the answering frame. Its bytes 4 and 6 are message bytes 0
    // and 2.
    ASSERT_EQ(line_.Read(answer, sizeof answer, 2000), platform::SerialPort::Status::Ok);
    EXPECT_EQ(answer[4], 9);  // destination copied
    EXPECT_EQ(answer[6], 9);  // source board set by the board
}

TEST_F(RackOnPty, CountsEmptyAndBadFrames) {
    auto line = Cat({EmptyFrameV2(), EncodeV2(kTest, FrameFault::BadChecksum), EncodeV2(kTest)});
    ASSERT_EQ(line_.Write(line.data(), line.size(), 1000), platform::SerialPort::Status::Ok);
    // The rack decodes in line order, so by the time the good frame, sent last, arrives, the empty
    // and bad frames before it have been counted.
    ASSERT_TRUE(rack_.WaitFor([](const Message&) { return true; }, 2s));
    EXPECT_EQ(rack_.empty_frames(), 1u);
    EXPECT_EQ(rack_.bad_frames(), 1u);
    EXPECT_EQ(rack_.Received().size(), 1u);
}

TEST_F(RackOnPty, PauseInsideAFrameDeliversItLate) {
    auto start = std::chrono::steady_clock::now();
    // The sender pauses for 50 ms partway through the frame. The Read of all 11 bytes waits across
    // the pause, so at least 50 ms pass, and byte 3 is still the unchanged checksum.
    std::thread sender([&] { rack_.SendWithPause(kTest, 5, 50ms); });
    uint8_t frame[11];
    ASSERT_EQ(line_.Read(frame, sizeof frame, 2000), platform::SerialPort::Status::Ok);
    sender.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(frame[3], 0x68);
}

}  // namespace
}  // namespace qx::racksim
