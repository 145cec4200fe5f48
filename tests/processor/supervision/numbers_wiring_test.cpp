// The running processor's number table follows the port objects the
// registry builds from the configuration.
#include <gtest/gtest.h>

#include <cstring>

#include "config/config_file.h"
#include "config/operations.h"
#include "processor/calls/number_table.h"
#include "processor/frame/interfaces.h"
#include "processor/supervision/install.h"
#include "processor/supervision/registry.h"

namespace qx::supervision {
namespace {

TEST(InstalledNumbers, DialledNumbersReachThePortObjectsOfTheirRecords) {
    static auto config = NewImage();  // the installed objects live to the end of the process
    InitialiseFile(*config);
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 8), OpResult::Ok);
    PortRecordAt(*config, 0, 3)->call_number = "4711";
    static frame::Plant plant;
    InstallRegistry(*config, plant, frame::PlatformSetting::Linux);

    calls::TNUMBER_TABLE_CLASS* table = InstalledNumberTable();
    ASSERT_NE(table, nullptr);
    uint8_t all_groups[kServiceGroups];
    std::memset(all_groups, 1, sizeof all_groups);
    struct Case {
        const char* number;
        int record;  // -1: not a number of this exchange
    } cases[] = {{"10", 0}, {"12", 2}, {"4711", 3}, {"13", -1}, {"99", -1}};
    for (const auto& k : cases) {
        uint32_t position = 0;
        calls::NumberedQxt* found = nullptr;
        table->SearchNumber(k.number, position, all_groups, found);
        calls::NumberedQxt* expected = k.record < 0 ? nullptr : InstalledRegistry()->PortAt(k.record);
        EXPECT_EQ(found, expected) << k.number;
    }
}

}  // namespace
}  // namespace qx::supervision
