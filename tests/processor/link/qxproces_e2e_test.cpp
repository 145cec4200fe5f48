// QXproces against the simulated rack over a pseudo-terminal, in both link
// versions: idle frames on the wire, line faults in the log, and the version
// kept while the configuration file changes under the running program.
#include <algorithm>

#include "platform/mapped_file.h"
#include "processor/frame/platform_setting.h"
#include "tests/processor/frame/test_util.h"
#include "tools/racksim/rack.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

const std::string kConfigName{frame::ConfigFileName(frame::kBuildPlatform)};
const std::string kLogName{frame::LogFileName(frame::kBuildPlatform)};

class ProcessorOnRack : public ::testing::Test {
protected:
    std::string Log() const { return ReadText(dir / kLogName); }
    bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 20s) const {
        return Eventually([&] { return Log().find(text) != std::string::npos; }, limit);
    }
    void Run(bool v2) {
        std::string error;
        ASSERT_TRUE(rack.Start({}, &error, v2 ? racksim::Protocol::V2 : racksim::Protocol::V1)) << error;
        WriteConfig(dir / kConfigName, [&](SYSTEM_CONFIG& c) {
            c.header.use_pccp_v2 = v2 ? 1 : 0;
            c.header.log_level = 2;
        });
        processor = std::make_unique<Child>(
            std::vector<std::string>{ProcessorPath(), "--headless", "--serial", rack.device()}, dir.path());
        ASSERT_TRUE(WaitForLog("CP Running")) << Log() << processor->Stderr();
    }
    void TearDown() override {
        if (processor) {
            ::kill(processor->pid(), SIGTERM);
            EXPECT_EQ(processor->Wait(), 0) << Log();
        }
    }

    TempDir dir;
    racksim::Rack rack;
    std::unique_ptr<Child> processor;
};

TEST_F(ProcessorOnRack, V2SendsIdleFramesAndReportsLineFaults) {
    Run(true);
    ASSERT_TRUE(Eventually([&] { return rack.empty_frames() >= 1; }, 4s));
    EXPECT_EQ(rack.bad_frames(), 0u);

    racksim::Message m = racksim::Message::Of({0, 0, 70, 1, 8, 0x30, 1, 2});
    rack.Send(m, racksim::FrameFault::BadChecksum);
    EXPECT_TRUE(WaitForLog("PCCP_COM_Unit: #16 RX Thread: Checksum error")) << Log();
    rack.SendWithPause(m, 6, 400ms);
    EXPECT_TRUE(WaitForLog("PCCP_COM_Unit: #18 RX Thread: Error reading the data block")) << Log();
    // The line is in step again: idle frames keep coming, nothing is refused.
    const unsigned idle = rack.empty_frames();
    ASSERT_TRUE(Eventually([&] { return rack.empty_frames() > idle; }, 4s));
    EXPECT_EQ(Log().find("#04"), std::string::npos) << Log();
}

TEST_F(ProcessorOnRack, V2KeepsItsVersionWhenTheFileChanges) {
    Run(true);
    {
        platform::MappedFile file;
        std::string error;
        ASSERT_EQ(file.Open(dir / kConfigName, sizeof(SYSTEM_CONFIG), platform::MappedFile::Create::Never, &error),
                  platform::MapStatus::Opened)
            << error;
        reinterpret_cast<SYSTEM_CONFIG*>(file.data())->header.use_pccp_v2 = 0;
    }
    // Version 2 frames keep coming: idle frames, or the registry's commands.
    auto frames = [&] { return rack.empty_frames() + rack.Received().size(); };
    const std::size_t before = frames();
    ASSERT_TRUE(Eventually([&] { return frames() > before + 1; }, 6s));
    EXPECT_EQ(rack.bad_frames(), 0u);
}

TEST_F(ProcessorOnRack, V1SendsNumberedEmptyFramesAndAnswersWithRepeatRequests) {
    Run(false);
    // Frames are numbered from 0 and acknowledge "nothing received yet". The
    // registry's first commands may go out before any idle frame does.
    ASSERT_TRUE(Eventually([&] { return rack.FramesV1().size() >= 2; }, 7s));
    auto frames = rack.FramesV1();
    EXPECT_EQ(frames[0].number, 0);
    EXPECT_EQ(frames[0].ack_rep, 0x7F);
    EXPECT_EQ(frames[1].number, 1);
    EXPECT_TRUE(frames[0].length == 0 || frames[0].length >= 6);
    // A damaged frame from the rack: the processor asks for it again.
    rack.SendV1(racksim::Message::Of({0, 0, 70, 1, 8, 0x30, 1, 2}), racksim::V1Fault::BadChecksum);
    EXPECT_TRUE(WaitForLog("PCCP_COM_Unit: #16 RX Thread: Checksum error")) << Log();
    EXPECT_TRUE(Eventually([&] {
        auto f = rack.FramesV1();
        return std::any_of(f.begin(), f.end(), [](const auto& x) { return (x.ack_rep & 0x80) != 0; });
    }, 7s));
}

}  // namespace
