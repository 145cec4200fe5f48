// Board kinds, the number boxes' reading and renumbering, without windows.
#include <gtest/gtest.h>

#include <cstring>

#include "config/config_file.h"
#include "config/operations.h"
#include "editor/boards.h"

namespace qx::editor {
namespace {

// Surrounding spaces and a leading sign are accepted, a decimal point ends the number (12.9 gives
// 12, .5 gives 0), and any other stray character, an empty or sign-only text, or a value beyond
// int64 gives no value.
TEST(ReadEntryNumber, ReadsWhatTheBoxesAccept) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    const Case cases[] = {
        {"124", 124},       {" 42 ", 42},   {"12.9", 12},  {"-5", -5},         {"+7", 7},
        {".5", 0},          {"", {}},       {"abc", {}},   {"12a", {}},        {"1.2.3", {}},
        {"99999999999", 99999999999LL},     {"9999999999999999999", {}},       {"-", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadEntryNumber(c.text), c.value) << c.text;
    // Only the first 19 characters are read.
    EXPECT_EQ(ReadEntryNumber("1234567890123456789xyz"), 1234567890123456789LL);
    // The second argument caps the characters read, so only 1234 of 12345 counts.
    EXPECT_EQ(ReadEntryNumber("12345", 4), 1234);
}

TEST(RenumberExtensions, NumbersOnlyExtensionTypesAndRefusesTenDigits) {
    auto c = NewImage();
    InitialiseFile(*c);
    ASSERT_EQ(CreateBoardAt(*c, board_type::AEXT16, 0, 0, 8), OpResult::Ok);
    ASSERT_EQ(CreateBoardAt(*c, board_type::FIO4, 0, 1, 4), OpResult::Ok);
    ASSERT_EQ(CreateTalkBack(*c, 0, 0, 1), OpResult::Ok);
    ASSERT_EQ(CreateIntercomStation(*c, 0, 0, 2), OpResult::Ok);
    ASSERT_EQ(CreateDigitalTelephone(*c, 0, 0, 3), OpResult::Ok);
    // All eight AEXT16 ports count, including the three turned into talk-back, intercom and
    // digital telephone; the FIO4's four do not.
    EXPECT_EQ(CountRenumbered(*c), 8);

    auto before = NewImage();
    std::memcpy(before.get(), c.get(), sizeof(SYSTEM_CONFIG));
    EXPECT_EQ(RenumberExtensions(*c, 0), RenumberResult::NotPositive);
    // Starting at 999999993 the eighth number would be 1000000000, ten digits, so it is refused;
    // neither refusal changes a byte of the image.
    EXPECT_EQ(RenumberExtensions(*c, 999999993), RenumberResult::TooLarge);
    EXPECT_EQ(std::memcmp(before.get(), c.get(), sizeof(SYSTEM_CONFIG)), 0);

    // From 999999992 the eight ports take 999999992 to 999999999, record 7 last, and
    // next_call_number moves one past.
    EXPECT_EQ(RenumberExtensions(*c, 999999992), RenumberResult::Renumbered);
    EXPECT_EQ(c->records[7].call_number.view(), "999999999");
    EXPECT_EQ(c->header.next_call_number.get(), 1000000000);
    // Record 32 is port 0 of board 1, the FIO4.
    EXPECT_EQ(c->records[32].call_number.view(), "00");  // the FIO4 keeps its numbers
    EXPECT_EQ(c->records[38].call_number.view(), "#061");
}

TEST(BoardWindows, KindsCaptionsAndRowLabels) {
    BOARD_RECORD b{};
    b.board_type = board_type::AEXT16;
    b.line_count = 24;
    // Rack and slot are shown counted from one, so rack 1 slot 17 reads Rack 2 Slot 18.
    EXPECT_EQ(BoardWindowCaption(b, 1, 17), "24 line analog extension board   Rack 2 Slot 18");
    EXPECT_EQ(EnabledRows(b), 24);
    b.line_count = 200;  // a bad count from a file enables no more than the rows
    EXPECT_EQ(EnabledRows(b), 24);
    // CP2 is a known board type yet has no board window.
    EXPECT_FALSE(BoardWindowOf(board_type::CP2));
    EXPECT_FALSE(BoardWindowOf(0));
    EXPECT_TRUE(KnownBoardType(board_type::CP2));
    EXPECT_FALSE(KnownBoardType(7));
    RowLabel l = BoardRowLabel(board_type::FIO4, 14);
    EXPECT_STREQ(l.section, "Zone relays");
    EXPECT_EQ(l.number, 1);
    // FIO4 rows are numbered within their section: row 14 is zone relay 1 while row 13 is numbered
    // 8.
    EXPECT_EQ(BoardRowLabel(board_type::FIO4, 13).number, 8);
    EXPECT_EQ(PortChoiceText(board_type::AEXT8, qxt_type::DigitalTelephone), "Halvik 935 Digtal Telephone");
    EXPECT_EQ(PortChoiceText(board_type::FIO4, qxt_type::Relay), "Relay Output");
}

}  // namespace
}  // namespace qx::editor
