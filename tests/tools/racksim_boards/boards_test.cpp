// The simulated boards' card reports and a rack read from a configuration file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "config/operations.h"
#include "tools/racksim_boards/boards.h"

namespace qx::racksim::boards {
namespace {

TEST(SimBoards, CardReportsCarryTypeAndLineEntries) {
    Message m = Aext16Board(3, 16).CardReport();
    EXPECT_EQ(m.bytes[2], 3);
    EXPECT_EQ(m.bytes[4], 8 + 32);
    EXPECT_EQ(m.bytes[5], kOpReport);
    EXPECT_EQ(m.bytes[6], type::AEXT16);
    EXPECT_EQ(m.bytes[7], 16);
    EXPECT_EQ(m.bytes[8], 10);
    EXPECT_EQ(m.bytes[8 + 2 * 15], 10);

    Fio4Board fio(33, 4);
    m = fio.CardReport();
    EXPECT_EQ(m.bytes[6], type::FIO4);
    EXPECT_EQ(m.bytes[7], 4);
    EXPECT_EQ(m.bytes[8], 13);

    fio.ReportAs(type::FIO2);
    EXPECT_EQ(fio.CardReport().bytes[6], type::FIO2);
    EXPECT_EQ(Aext8Board(1).CardReport().bytes[4], 8);
}

TEST(SimBoards, RackFromAConfigurationFile) {
    auto config = std::make_unique<SYSTEM_CONFIG>();
    InitialiseFile(*config);
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 24), OpResult::Ok);
    ASSERT_EQ(CreateBoardAt(*config, board_type::FIO4, 1, 17, 2), OpResult::Ok);
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-sim-XXXXXX").string();
    std::string dir = ::mkdtemp(pattern.data());
    std::string path = dir + "/configuration_file";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(config.get()), sizeof(SYSTEM_CONFIG));
    }
    SimRack rack;
    ASSERT_TRUE(rack.LoadFromConfigFile(path));
    ASSERT_EQ(rack.Boards().size(), 2u);
    ASSERT_NE(rack.At(0), nullptr);
    EXPECT_EQ(rack.At(0)->CardReport().bytes[7], 24);
    ASSERT_NE(rack.At(49), nullptr);
    EXPECT_EQ(rack.At(49)->board_type(), type::FIO4);
    EXPECT_EQ(rack.At(49)->CardReport().bytes[7], 2);
    EXPECT_FALSE(rack.LoadFromConfigFile(dir + "/missing"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::racksim::boards
