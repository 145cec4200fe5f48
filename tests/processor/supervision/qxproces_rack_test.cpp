// QXproces against the simulated rack over a pseudo-terminal: the registry's
// start-up on the wire, tick by tick, the registry label, and a board in a
// slot the configuration does not know written into the file. The registry
// ticks every 200 ms here (1 s in service); its sleeps scale with the tick.
#include <algorithm>
#include <map>

#include "platform/mapped_file.h"
#include "tests/support/rack_exchange.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;

namespace {

const std::string kConfigName = RackExchange::kConfigName;
constexpr int kTickMs = 200;
const std::map<std::string, std::string> kShortTick{{"QX_TEST_TICK_MS", std::to_string(kTickMs)}};

class ProcessorRegistry : public ::testing::Test {
protected:
    std::string Log() const { return ex.Log(); }
    std::vector<std::string> Commands() {
        std::vector<std::string> out;
        for (auto& m : ex.rack.Received())
            if (m.opcode() == 0x20) out.push_back(std::to_string(m.bytes[0]) + ":" + std::to_string(m.bytes[6]));
        return out;
    }

    RackExchange ex;
    TempDir& dir = ex.dir;
    sim::SimRack& boards = ex.boards;
};

TEST_F(ProcessorRegistry, BringsTheRackIntoServiceAndAddsAnUnknownBoard) {
    WriteConfig(dir / kConfigName, [](SYSTEM_CONFIG& c) { c.header.log_level = 2; });  // AEXT8 in slot 1
    ASSERT_NO_FATAL_FAILURE(ex.LoadBoards());
    boards.Add(std::make_shared<sim::Aext8Board>(3));  // not in the configuration
    ASSERT_NO_FATAL_FAILURE(ex.StartRack(racksim::Protocol::V2, false));
    ASSERT_NO_FATAL_FAILURE(ex.StartProcessor(kShortTick, 40s));
    // Reset three times, report; the new board is added and the registry
    // starts again from Reset; then initialise and operate.
    std::vector<std::string> expected = {"127:0", "127:0", "127:0", "127:1", "127:0", "127:0",
                                         "127:0", "127:1", "127:2", "127:4"};
    // The label may show Operating before the last command has crossed the
    // link behind the ports' own messages.
    ASSERT_TRUE(Eventually([&] { return Commands().size() >= expected.size(); }, 10s)) << Log();
    auto seen = Commands();
    ASSERT_GE(seen.size(), expected.size());
    seen.resize(expected.size());
    EXPECT_EQ(seen, expected) << Log();
    EXPECT_EQ(boards.At(1)->Commands(), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 2, 4}));

    std::string error;
    platform::MappedFile file;
    ASSERT_EQ(file.Open(dir / kConfigName, sizeof(SYSTEM_CONFIG), platform::MappedFile::Create::Never, &error),
              platform::MapStatus::Opened)
        << error;
    const auto* c = reinterpret_cast<const SYSTEM_CONFIG*>(file.data());
    EXPECT_EQ(c->boards[3].board_type, board_type::AEXT8);
    EXPECT_EQ(c->records[PortRecordNumber(3, 0)].qxt_type, qxt_type::AnalogueExtension);
    EXPECT_EQ(Log().find("Registry: #05"), std::string::npos) << Log();
    EXPECT_NE(Log().find("No DX QXT found in " + kConfigName), std::string::npos);
}

TEST_F(ProcessorRegistry, RestartRequestOfABoardRestartsThroughTheBooter) {
    WriteConfig(dir / kConfigName, [](SYSTEM_CONFIG& c) { c.header.log_level = 2; });
    ASSERT_NO_FATAL_FAILURE(ex.LoadBoards());
    ASSERT_NO_FATAL_FAILURE(ex.StartRack(racksim::Protocol::V2, false));
    // A booter that only writes down that it was started.
    std::string bin = dir / "bin";
    std::filesystem::create_directory(bin);
    for (const char* name : {"booter.exe", "QX_Booter"})
        WriteText(bin + "/" + name, "#!/bin/sh\necho called > booter-called\n", 0755);
    auto env = kShortTick;
    env["PATH"] = bin + ":" + std::getenv("PATH");
    ASSERT_NO_FATAL_FAILURE(ex.StartProcessor(env, 40s));

    const auto asked = std::chrono::steady_clock::now();
    boards.At(1)->SendRestartRequest(ex.rack);
    EXPECT_EQ(ex.processor->Wait(40s), 0) << Log();
    // The restart waits ten ticks' worth (10 s in service).
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(10 * kTickMs));
    EXPECT_TRUE(WrittenLine(dir / "booter-called"));
}

}  // namespace
