// The version-1 frame reader over a scripted line: read errors while hunting
// for the start flag and while reading the length.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "processor/link/v1_receiver.h"
#include "tests/support/captured_log.h"

namespace qx::link {
namespace {

// Each read takes the next step: a status and the bytes it delivers.
class ScriptedSource final : public ByteSource {
public:
    struct Step {
        ReadStatus status;
        std::vector<uint8_t> bytes;
    };
    explicit ScriptedSource(std::deque<Step> steps) : steps_(std::move(steps)) {}
    ReadStatus Read(uint8_t* buffer, std::size_t, int, std::size_t* done) override {
        if (steps_.empty()) return ReadStatus::Interrupted;
        Step s = steps_.front();
        steps_.pop_front();
        for (std::size_t i = 0; i < s.bytes.size(); ++i) buffer[i] = s.bytes[i];
        if (done) *done = s.bytes.size();
        return s.status;
    }
    void PurgeReceive() override { ++purges; }
    int purges = 0;

private:
    std::deque<Step> steps_;
};

TEST(V1Reader, AReadErrorWhileHuntingKeepsHuntingForTheStartFlag) {
    test::CapturedLog log;
    uint8_t frame[7];
    EncodeV1(nullptr, 0, 0x7F, 0, frame);
    ScriptedSource line({{ReadStatus::Ok, {0x11}},
                         {ReadStatus::Error, {}},
                         {ReadStatus::Ok, {frame[0]}},
                         {ReadStatus::Ok, {frame[1]}},
                         {ReadStatus::Ok, {frame + 2, frame + 7}}});
    V1FrameReader reader;
    EXPECT_EQ(reader.Read(line), V1FrameReader::Result::Frame);
    EXPECT_EQ(line.purges, 1);
    EXPECT_TRUE(log.Has("PCCP_COM_Unit: #11 RX Thread: Read I/O overlapped error"));
}

TEST(V1Reader, AReadErrorOnTheLengthIsAMissingLength) {
    test::CapturedLog log;
    ScriptedSource line({{ReadStatus::Ok, {kV1Start}}, {ReadStatus::Error, {}}});
    V1FrameReader reader;
    EXPECT_EQ(reader.Read(line), V1FrameReader::Result::LengthMissing);
    EXPECT_TRUE(log.Has("PCCP_COM_Unit: #12 RX Thread: Read I/O overlapped error"));
}

}  // namespace
}  // namespace qx::link
