// The frame readers over a scripted line: read errors while hunting for the
// start of a frame and while reading the length.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "processor/link/v1_receiver.h"
#include "processor/link/v2_receiver.h"
#include "tests/support/captured_log.h"

namespace qx::link {
namespace {

// Each read takes the next step: a status and the bytes it delivers.
class ScriptedSource final : public ByteSource {
public:
    // One scripted read: the status to return and the bytes to place in the buffer.
    struct Step {
        ReadStatus status;
        std::vector<uint8_t> bytes;
    };
    explicit ScriptedSource(std::deque<Step> steps) : steps_(std::move(steps)) {}
    // Size and timeout are ignored. When the script runs out, Interrupted is returned, which ends
    // the V2 receiver loop below.
    ReadStatus Read(uint8_t* buffer, std::size_t, int, std::size_t* done) override {
        if (steps_.empty()) return ReadStatus::Interrupted;
        Step s = steps_.front();
        steps_.pop_front();
        for (std::size_t i = 0; i < s.bytes.size(); ++i) buffer[i] = s.bytes[i];
        if (done) *done = s.bytes.size();
        return s.status;
    }
    void PurgeReceive() override { ++purges; }
    // Returning false tells the reader to stop, which the stop test relies on.
    bool Pause(int) override {
        ++pauses;
        return !stop_on_pause;
    }
    int purges = 0, pauses = 0;
    bool stop_on_pause = false;

private:
    std::deque<Step> steps_;
};

TEST(V1Reader, AReadErrorWhileHuntingKeepsHuntingForTheStartFlag) {
    test::CapturedLog log;
    uint8_t frame[7];
    EncodeV1(nullptr, 0, 0x7F, 0, frame);
    // A junk byte, then a read error, then the encoded empty frame in three reads. The error must
    // not end the hunt for the start flag.
    ScriptedSource line({{ReadStatus::Ok, {0x11}},
                         {ReadStatus::Error, {}},
                         {ReadStatus::Ok, {frame[0]}},
                         {ReadStatus::Ok, {frame[1]}},
                         {ReadStatus::Ok, {frame + 2, frame + 7}}});
    V1FrameReader reader;
    EXPECT_EQ(reader.Read(line), V1FrameReader::Result::Frame);
    // One purge of the receive side per read error.
    EXPECT_EQ(line.purges, 1);
    EXPECT_TRUE(log.Has("PCCP_COM_Unit: #11 RX Thread: Read I/O overlapped error"));
}

TEST(V1Reader, AReadErrorOnTheLengthIsAMissingLength) {
    test::CapturedLog log;
    // The start flag arrives, then the read for the length fails.
    ScriptedSource line({{ReadStatus::Ok, {kV1Start}}, {ReadStatus::Error, {}}});
    V1FrameReader reader;
    EXPECT_EQ(reader.Read(line), V1FrameReader::Result::LengthMissing);
    EXPECT_TRUE(log.Has("PCCP_COM_Unit: #12 RX Thread: Read I/O overlapped error"));
}

// Puts `errors` failing reads in front of the given steps.
std::deque<ScriptedSource::Step> Failing(int errors, std::deque<ScriptedSource::Step> then) {
    std::deque<ScriptedSource::Step> steps(std::size_t(errors), {ReadStatus::Error, {}});
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}

// Accepts every delivered frame, so only the read errors matter.
class NoSink final : public V2RxSink {
    bool Deliver(const uint8_t*, std::size_t) override { return true; }
};

// A port that keeps failing (a removed adapter) is logged when it starts
// failing and when it works again, not at every retry; the version-1 reader
// pauses between the retries instead of spinning.
TEST(ReadErrors, AFailingLineIsLoggedOncePerEpisode) {
    constexpr const char* kError = "PCCP_COM_Unit: #11 RX Thread: Read I/O overlapped error";
    for (int errors : {1, 40}) {
        SCOPED_TRACE(errors);
        {
            test::CapturedLog log;
            uint8_t frame[7];
            EncodeV1(nullptr, 0, 0x7F, 0, frame);
            ScriptedSource line(Failing(errors, {{ReadStatus::Ok, {frame[0]}},
                                                 {ReadStatus::Ok, {frame[1]}},
                                                 {ReadStatus::Ok, {frame + 2, frame + 7}}}));
            V1FrameReader reader;
            EXPECT_EQ(reader.Read(line), V1FrameReader::Result::Frame);
            // With 40 errors there are 40 purges and 40 pauses, yet the #11 line is written only
            // once.
            EXPECT_EQ(line.purges, errors);
            EXPECT_EQ(line.pauses, errors);
            EXPECT_EQ(log.Count(kError), 1) << log.Text();
            // The "readable again" line appears only when more than one error came in a row, and
            // it gives the count.
            EXPECT_EQ(log.Has("PCCP_COM_Unit: #11a RX Thread: Line readable again after " + std::to_string(errors) +
                              " read errors"),
                      errors > 1)
                << log.Text();
        }
        {
            test::CapturedLog log;
            // Errors, one good byte, then one more error. The script then runs out.
            ScriptedSource line(Failing(errors, {{ReadStatus::Ok, {0xAA}}, {ReadStatus::Error, {}}}));
            V2Receiver receiver;
            NoSink sink;
            // Stepping continues until the exhausted script returns Interrupted.
            while (receiver.Step(line, sink) != ReadStatus::Interrupted) {
            }
            // The byte ends the first failing episode and the later error starts a second one, so
            // #11 appears twice.
            EXPECT_EQ(log.Count(kError), 2) << "one episode before the byte, one after:\n" << log.Text();
            EXPECT_EQ(log.Has("#11a"), errors > 1) << log.Text();
        }
    }
}

TEST(ReadErrors, StoppingDuringThePauseEndsTheRead) {
    // The stop flag makes the first pause return false, so the reader ends with Stopped after one
    // pause.
    ScriptedSource line(Failing(100, {}));
    line.stop_on_pause = true;
    V1FrameReader reader;
    EXPECT_EQ(reader.Read(line), V1FrameReader::Result::Stopped);
    EXPECT_EQ(line.pauses, 1);
}

}  // namespace
}  // namespace qx::link
