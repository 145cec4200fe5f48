// The simulated boards' card reports and a rack read from a configuration file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "config/operations.h"
#include "tools/racksim_boards/boards.h"
#include "tools/racksim_boards/extension_sim.h"
#include "tools/racksim_boards/io_port_sim.h"
#include "tools/racksim_boards/line_sims.h"
#include "tools/racksim_boards/trunk_sim.h"

namespace qx::racksim::boards {
namespace {

// The report's header puts the board address in byte 2, the total length in byte 4, the report
// opcode in byte 5, the board type in byte 6 and the line count in byte 7. Two bytes per line
// follow from byte 8, so 16 lines give a length of 8 + 2 * 16 = 40.
TEST(SimBoards, CardReportsCarryTypeAndLineEntries) {
    Message m = Aext16Board(3, 16).CardReport();
    EXPECT_EQ(m.bytes[2], 3);
    EXPECT_EQ(m.bytes[4], 8 + 32);
    EXPECT_EQ(m.bytes[5], kOpReport);
    EXPECT_EQ(m.bytes[6], type::AEXT16);
    EXPECT_EQ(m.bytes[7], 16);
    EXPECT_EQ(m.bytes[8], 10);
    EXPECT_EQ(m.bytes[8 + 2 * 15], 10);

    // An FIO4 at address 33 with four lines; its line entries start with 13 where the extension
    // board's start with 10.
    Fio4Board fio(33, 4);
    m = fio.CardReport();
    EXPECT_EQ(m.bytes[6], type::FIO4);
    EXPECT_EQ(m.bytes[7], 4);
    EXPECT_EQ(m.bytes[8], 13);

    // ReportAs changes the type byte the report carries, so this board now reports itself as FIO2.
    fio.ReportAs(type::FIO2);
    EXPECT_EQ(fio.CardReport().bytes[6], type::FIO2);
    // An AEXT8 built with only an address reports a length of 8: the header with no line entries
    // after it.
    EXPECT_EQ(Aext8Board(1).CardReport().bytes[4], 8);
}

// Two boards are created in an in-memory configuration, the raw struct is written to a file, and
// the rack is loaded back from that file.
TEST(SimBoards, RackFromAConfigurationFile) {
    auto config = std::make_unique<SYSTEM_CONFIG>();
    InitialiseFile(*config);
    // The second board's position numbers 1 and 17 land at rack address 1 * 32 + 17 = 49, which
    // At(49) checks below; the first board's 0 and 0 give address 0.
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 24), OpResult::Ok);
    ASSERT_EQ(CreateBoardAt(*config, board_type::FIO4, 1, 17, 2), OpResult::Ok);
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-sim-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is passed as
    // writable data.
    std::string dir = ::mkdtemp(pattern.data());
    std::string path = dir + "/configuration_file";
    {
        std::ofstream out(path, std::ios::binary);
        // The file is the configuration struct byte for byte. The enclosing scope closes the
        // stream so the data is on disk before it is loaded.
        out.write(reinterpret_cast<const char*>(config.get()), sizeof(SYSTEM_CONFIG));
    }
    SimRack rack;
    ASSERT_TRUE(rack.LoadFromConfigFile(path));
    ASSERT_EQ(rack.Boards().size(), 2u);
    ASSERT_NE(rack.At(0), nullptr);
    // The 24 lines given in the configuration reach the card report's line count byte.
    EXPECT_EQ(rack.At(0)->CardReport().bytes[7], 24);
    ASSERT_NE(rack.At(49), nullptr);
    EXPECT_EQ(rack.At(49)->board_type(), type::FIO4);
    EXPECT_EQ(rack.At(49)->CardReport().bytes[7], 2);
    EXPECT_FALSE(rack.LoadFromConfigFile(dir + "/missing"));
    std::filesystem::remove_all(dir);
}

// Each kind of line simulator goes on the records of its own types only, with
// the record's call number as its label.
TEST(SimBoards, LineSimulatorsTakeTheRecordsOfTheirKind) {
    auto config = std::make_unique<SYSTEM_CONFIG>();
    InitialiseFile(*config);
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 16), OpResult::Ok);
    ASSERT_EQ(CreateBoardAt(*config, board_type::FIO4, 0, 1, 4), OpResult::Ok);
    ASSERT_EQ(CreatePort(*config, qxt_type::Trunk, 0, 1, 0), OpResult::Ok);
    ASSERT_EQ(CreatePort(*config, qxt_type::AudioInOut, 0, 1, 1), OpResult::Ok);
    ASSERT_EQ(CreatePort(*config, qxt_type::Relay, 0, 1, 2), OpResult::Ok);
    const auto* image = reinterpret_cast<const uint8_t*>(config.get());

    SimRack rack;
    // The rack is built by hand with boards at the same addresses the configuration image
    // describes.
    rack.Add(std::make_shared<Aext16Board>(0, 16));
    rack.Add(std::make_shared<Fio4Board>(1, 4));
    // A size of 1000 bytes is less than a whole configuration, so no trunk line is attached.
    AttachTrunkLines(rack, image, 1000);  // not a whole file: nothing
    EXPECT_TRUE(TrunkLines(rack).empty());
    AttachTrunkLines(rack, image, sizeof(SYSTEM_CONFIG));
    AttachIoPorts(rack, image, sizeof(SYSTEM_CONFIG));
    std::vector<PortRecordInfo> records;
    // The callback sees every record the walk visits. Only board 1's records of a nonzero type are
    // kept here, and returning nullptr attaches no further simulator.
    AttachLineSims(rack, image, sizeof(SYSTEM_CONFIG), [&](const PortRecordInfo& r) -> std::shared_ptr<TaskSim> {
        if (r.board == 1 && r.type != 0) records.push_back(r);
        return nullptr;  // attaches nothing more
    });

    // The three ports created above must be among the collected records.
    ASSERT_GE(records.size(), 3u);
    std::size_t trunks = 0, io = 0;
    for (const PortRecordInfo& r : records) {
        SCOPED_TRACE(fmt::format("type {} line {}", r.type, r.line));
        auto trunk = TrunkLineAt(rack, r.board, r.line);
        auto port = IoPortAt(rack, r.board, r.line);
        // Exactly one of the two lookups answers for each record, as chosen by its type: trunk
        // records get a trunk simulator, and audio or relay records get an I/O port.
        EXPECT_EQ(bool(trunk), r.type == qxt_type::Trunk);
        EXPECT_EQ(bool(port), r.type == qxt_type::AudioInOut || r.type == qxt_type::Relay);
        if (trunk) {
            ++trunks;
            EXPECT_EQ(trunk->label(), r.number);
        }
        if (port) {
            ++io;
            EXPECT_EQ(port->label(), r.number);
            EXPECT_EQ(port->kind(), r.type == qxt_type::Relay ? IoPortSim::Kind::Relay : IoPortSim::Kind::Audio);
        }
    }
    // Equal totals show that no simulator was attached beyond the board 1 records counted in the
    // loop.
    EXPECT_EQ(TrunkLines(rack).size(), trunks);
    EXPECT_EQ(IoPorts(rack).size(), io);
    EXPECT_FALSE(TrunkLineAt(rack, 9, 0));  // no board there
    EXPECT_FALSE(AttachTrunkLinesFromFile(rack, "/nonexistent/configuration_file"));
}

}  // namespace
}  // namespace qx::racksim::boards
