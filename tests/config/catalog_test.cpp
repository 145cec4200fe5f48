// Fields by name: every name lands inside its record without overlapping
// another, values round-trip, and values that do not fit are refused with
// nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "config/catalog.h"
#include "config/check.h"
#include "config/config_file.h"
#include "config/operations.h"

namespace qx {
namespace {

// Takes the list by value so that sorting leaves the catalog untouched. After sorting by offset,
// each field must start at or after the end of the one before and must end within limit. The end
// is offset + size * count, so a 4-byte field at 244 ends at 248, where the next field may start.
void ExpectDisjoint(std::vector<FieldInfo> fields, std::size_t limit, const std::string& what) {
    std::sort(fields.begin(), fields.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
    std::size_t end = 0;
    for (const auto& f : fields) {
        EXPECT_GE(f.offset, end) << what << ": " << f.name << " overlaps the field before it";
        end = f.offset + std::size_t(f.size) * f.count;
        EXPECT_LE(end, limit) << what << ": " << f.name << " runs past the record";
    }
}

TEST(Catalog, FieldsOfEveryTypeAreDisjointAndInsideTheRecord) {
    // The header and the board records are each measured against their own size.
    ExpectDisjoint({HeaderFields().begin(), HeaderFields().end()}, kHeaderSize, "header");
    ExpectDisjoint({BoardFields().begin(), BoardFields().end()}, kBoardRecordSize, "board");
    // A record's common fields and its type's body fields share one record, so they are checked
    // together for every type from 0 to kCount - 1.
    for (int t = 0; t < qxt_type::kCount; ++t) {
        std::vector<FieldInfo> all(CommonRecordFields().begin(), CommonRecordFields().end());
        all.insert(all.end(), BodyFields(t).begin(), BodyFields(t).end());
        ExpectDisjoint(all, kRecordSize, "type " + std::to_string(t));
    }
}

TEST(Catalog, PortTypesAllCarryTheirAddress) {
    // Every listed type must have board_address at 244 and task_number at 248. The ASSERT ends the
    // test before a missing field could be dereferenced on the next line.
    for (int t : {0, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14}) {
        const FieldInfo* f = FindField(BodyFields(t), "board_address");
        ASSERT_NE(f, nullptr) << t;
        EXPECT_EQ(f->offset, 244u);
        EXPECT_EQ(FindField(BodyFields(t), "task_number")->offset, 248u);
    }
    // A ringing group is a service record, not a port, so it has no board_address.
    EXPECT_EQ(FindField(BodyFields(qxt_type::RingingGroup), "board_address"), nullptr);
}

// One field of one record, and a value for it.
struct FieldCase {
    // Start of the bytes the field's offset counts from: either the header or one record.
    uint8_t* base;
    std::span<const FieldInfo> fields;
    const char* name;
    // Index into an array field; 0 for plain fields.
    int element;
    const char* value;
};

TEST(Catalog, ValuesRoundTrip) {
    auto image = NewImage();
    InitialiseFile(*image);
    ASSERT_EQ(CreateBoardAt(*image, board_type::AEXT16, 0, 0, 8), OpResult::Ok);
    // Individual 2 of the eight-line board just created at rack 0 slot 0.
    auto* rec = reinterpret_cast<uint8_t*>(PortRecordAt(*image, 0, 2));
    auto* hdr = reinterpret_cast<uint8_t*>(&image->header);
    FieldCase cases[] = {
        {hdr, HeaderFields(), "pccp_port", 0, "Com3"},
        {hdr, HeaderFields(), "loaded_mode_file", 0, "-1"},
        {hdr, HeaderFields(), "next_call_number", 0, "999999999"},
        {hdr, HeaderFields(), "service_group_name", 63, "Last group"},
        {hdr, HeaderFields(), "power_display_open", 3, "1"},
        {rec, CommonRecordFields(), "call_number", 0, "123456789"},
        {rec, CommonRecordFields(), "a_groups", 0, "1,33,64"},
        {rec, CommonRecordFields(), "b_groups", 0, ""},
        {rec, BodyFields(4), "hot_number", 9, "12345"},
        {rec, BodyFields(4), "wakeup_hour", 0, "23"},
    };
    // SetField must accept the text, and FormatField must return exactly the same text.
    for (const auto& k : cases) {
        const FieldInfo* f = FindField(k.fields, k.name);
        ASSERT_NE(f, nullptr) << k.name;
        std::string error;
        ASSERT_TRUE(SetField(k.base, *f, k.element, k.value, &error)) << k.name << ": " << error;
        EXPECT_EQ(FormatField(k.base, *f, k.element), k.value) << k.name;
    }
    // Also checks the stored struct value: "-1" comes back as the signed value -1.
    EXPECT_EQ(image->header.loaded_mode_file, -1);
    // Group texts count from 1 and has() counts from 0, so group 33 from "1,33,64" is has(32).
    EXPECT_TRUE(PortRecordAt(*image, 0, 2)->a_groups.has(32));
}

TEST(Catalog, ValuesThatDoNotFitAreRefusedAndNothingIsWritten) {
    auto image = NewImage();
    InitialiseFile(*image);
    auto* hdr = reinterpret_cast<uint8_t*>(&image->header);
    auto* rec = reinterpret_cast<uint8_t*>(RecordAt(*image, 0));
    // Each case is refused for a different reason: 256 and -1 lie outside log_level's range, "1x"
    // has trailing text, the text is empty, 2147483648 is one past the int32 maximum, element 64
    // lies past the 64 group names, installation_id contains a tab, and the group lists contain
    // group 0, group 65 or an empty item.
    FieldCase cases[] = {
        {hdr, HeaderFields(), "log_level", 0, "256"},
        {hdr, HeaderFields(), "log_level", 0, "-1"},
        {hdr, HeaderFields(), "log_level", 0, "1x"},
        {hdr, HeaderFields(), "log_level", 0, ""},
        {hdr, HeaderFields(), "loaded_mode_file", 0, "128"},
        {hdr, HeaderFields(), "next_call_number", 0, "2147483648"},
        {hdr, HeaderFields(), "serial_number", 0, "1234567890"},
        {hdr, HeaderFields(), "service_group_name", 64, "x"},
        {hdr, HeaderFields(), "installation_id", 0, "tab\there"},
        {rec, CommonRecordFields(), "a_groups", 0, "0"},
        {rec, CommonRecordFields(), "a_groups", 0, "1,65"},
        {rec, CommonRecordFields(), "a_groups", 0, "1,,2"},
    };
    // The whole image is copied before all cases and compared once after them, so a partial write
    // by any refused case fails the test.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(image.get()),
                                reinterpret_cast<uint8_t*>(image.get()) + sizeof(SYSTEM_CONFIG));
    for (const auto& k : cases) {
        const FieldInfo* f = FindField(k.fields, k.name);
        ASSERT_NE(f, nullptr) << k.name;
        std::string error;
        EXPECT_FALSE(SetField(k.base, *f, k.element, k.value, &error)) << k.name << "=" << k.value;
        // The error text must name the field it refers to.
        EXPECT_NE(error.find(k.name), std::string::npos) << error;
    }
    EXPECT_EQ(std::memcmp(before.data(), image.get(), before.size()), 0);
}

// ---- the consistency check ----

class CheckTest : public ::testing::Test {
protected:
    // Every test starts from an AEXT16 with 16 lines in rack 0 slot 0, a FIO4 with four lines in
    // slot 1 and a ringing group as service 0.
    void SetUp() override {
        image_ = NewImage();
        InitialiseFile(*image_);
        ASSERT_EQ(CreateBoardAt(*image_, board_type::AEXT16, 0, 0, 16), OpResult::Ok);
        ASSERT_EQ(CreateBoardAt(*image_, board_type::FIO4, 0, 1, 4), OpResult::Ok);
        ASSERT_EQ(CreateService(*image_, 0, qxt_type::RingingGroup), OpResult::Ok);
    }
    // Joins all problems into one string of where: what lines, so a test can search it and print
    // it on failure.
    std::string Problems() {
        std::string all;
        for (const auto& p : CheckImage(*image_)) all += p.where + ": " + p.what + "\n";
        return all;
    }
    std::unique_ptr<SYSTEM_CONFIG> image_;
};

TEST_F(CheckTest, FreshFileWithBoardsIsSound) { EXPECT_EQ(Problems(), ""); }

// Each case damages the image in one way and expects its text somewhere in the report. Positions
// in the messages count from 1, so PortRecordAt(c, 0, 3) is reported as rack 1 slot 1 individual
// 4.
TEST_F(CheckTest, FindsEachKindOfDamage) {
    struct Case {
        const char* what;
        void (*damage)(SYSTEM_CONFIG&);
        const char* expected;
    } cases[] = {
        {"old version", [](SYSTEM_CONFIG& c) { c.header.version = "07.01"; }, "older layout"},
        {"unknown version", [](SYSTEM_CONFIG& c) { c.header.version = "09.00"; }, "not a configuration version"},
        {"qxt type above the table", [](SYSTEM_CONFIG& c) { PortRecordAt(c, 0, 3)->qxt_type = 200; },
         "port rack 1 slot 1 individual 4: qxt_type 200: ERROR in QXT type"},
        {"service type in a port", [](SYSTEM_CONFIG& c) { PortRecordAt(c, 0, 3)->qxt_type = 29; },
         "does not belong in a port record"},
        {"unterminated call number",
         [](SYSTEM_CONFIG& c) { std::memset(PortRecordAt(c, 0, 0)->call_number.c, '5', 10); },
         "individual 1: call_number has no terminating NUL"},
        {"unterminated member",
         [](SYSTEM_CONFIG& c) {
             // members[2] of service 0 is reported as members[3] of service 1.
             std::memset(VirtualRecordAt(c, 0)->as<RingingGroupBody>().members[2].c, '5', 10);
         },
         "service 1: members[3] has no terminating NUL"},
        {"board address of another slot",
         [](SYSTEM_CONFIG& c) { PortRecordAt(c, 0, 1)->port().board_address = 40; }, "board_address 40"},
        {"board type out of table", [](SYSTEM_CONFIG& c) { c.boards[5].board_type = 13; }, "board_type 13"},
        {"AEXT16 with too many lines", [](SYSTEM_CONFIG& c) { c.boards[0].line_count = 49; }, "49 lines"},
        {"dst not matching", [](SYSTEM_CONFIG& c) { PortRecordAt(c, 0, 0)->dst = 2; }, "dst 2 does not match"},
        {"dst out of table", [](SYSTEM_CONFIG& c) { PortRecordAt(c, 0, 0)->dst = 99; }, "ERROR in DST"},
        {"spare record used", [](SYSTEM_CONFIG& c) { c.spare().qxt_type = 4; }, "spare record"},
        {"bad log level", [](SYSTEM_CONFIG& c) { c.header.log_level = 7; }, "log_level is 7"},
        {"bad port name", [](SYSTEM_CONFIG& c) { c.header.pccp_port = "COM9"; }, "pccp_port"},
        {"duplicate call number",
         [](SYSTEM_CONFIG& c) { PortRecordAt(c, 0, 3)->call_number = PortRecordAt(c, 0, 1)->call_number.str(); },
         "individual 4: call number \""},
        {"extension numbered like the trunks",
         [](SYSTEM_CONFIG& c) { PortRecordAt(c, 0, 2)->call_number = PortRecordAt(c, 1, 0)->call_number.str(); },
         "is also that of port rack 1 slot 1 individual 3"},
        {"duplicate call number of a service",
         [](SYSTEM_CONFIG& c) {
             VirtualRecordAt(c, 0)->call_number = PortRecordAt(c, 0, 1)->call_number.str();
         },
         "is also that of"},
        {"unterminated group name",
         [](SYSTEM_CONFIG& c) { std::memset(c.header.service_group_name[4].c, 'g', 64); },
         "service_group_name[5] has no terminating NUL"},
    };
    for (const auto& k : cases) {
        // SetUp runs again so that each case starts from the undamaged image and the damage does
        // not accumulate.
        SetUp();
        k.damage(*image_);
        EXPECT_NE(Problems().find(k.expected), std::string::npos) << k.what << "\n" << Problems();
    }
}

// ConvertFile first brings the types to the current numbering. Moving every type above 19 down by
// six and writing the old version then gives a consistent older file. The check must report that
// file once, with a hint to convert, rather than once per record.
TEST_F(CheckTest, AnOlderFileIsReportedOnceNotRecordByRecord) {
    ConvertFile(*image_);  // so that the test can turn it back
    for (auto& r : image_->records)
        if (r.qxt_type > 19) r.qxt_type = uint8_t(r.qxt_type - 6);
    image_->header.version = "07.01";
    auto problems = CheckImage(*image_);
    ASSERT_EQ(problems.size(), 1u) << Problems();
    EXPECT_NE(problems[0].what.find("convert"), std::string::npos);
}

// A linear congruential generator with a fixed seed fills the image, taking the top byte of each
// step, so every run sees the same bytes. The check must finish and must find at least one
// problem.
TEST(Check, RandomBytesNeverCrashTheCheck) {
    auto image = NewImage();
    uint32_t x = 12345;
    auto* b = reinterpret_cast<uint8_t*>(image.get());
    for (std::size_t i = 0; i < sizeof(SYSTEM_CONFIG); ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = uint8_t(x >> 24);
    }
    EXPECT_FALSE(CheckImage(*image).empty());
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// The mode file differs from the running file in one record's type, so it must be refused as a
// whole. Neither the changed group name nor the marks on every record may reach the running file.
TEST(ModeMerge, AMismatchedModeFileChangesNothing) {
    auto running = NewImage();
    InitialiseFile(*running);
    ASSERT_EQ(CreateBoardAt(*running, board_type::AEXT16, 0, 0, 8), OpResult::Ok);
    auto mode = NewImage();
    std::memcpy(mode.get(), running.get(), sizeof(SYSTEM_CONFIG));
    mode->header.service_group_name[1] = "Night staff";
    for (auto& r : mode->records) r.in_mode_changes = 1;
    mode->records[700].qxt_type = qxt_type::Trunk;  // the mode file was made for another rack

    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(running.get()),
                                reinterpret_cast<uint8_t*>(running.get()) + sizeof(SYSTEM_CONFIG));
    ModeMergeResult r = MergeModeFile(*running, *mode);
    EXPECT_EQ(r.match.kind, ModeMatch::QxtTypeDiffers);
    // match.index names the record found to differ.
    EXPECT_EQ(r.match.index, 700);
    EXPECT_EQ(r.records_replaced, 0);
    EXPECT_EQ(std::memcmp(before.data(), running.get(), before.size()), 0);
}

// Boards without extensions take no numbers, so a counter of -1 or 2000000000 does not stop a FIO4
// or NoBoard. An AEXT8 needs numbers and is refused, and boards[1], which is rack 0 slot 1, stays
// NoBoard.
TEST(Counter, BoardsWithoutExtensionsIgnoreACorruptCounter) {
    auto image = NewImage();
    InitialiseFile(*image);
    for (int32_t counter : {-1, 2000000000}) {
        image->header.next_call_number = counter;
        EXPECT_EQ(CreateBoardAt(*image, board_type::FIO4, 0, 0, 4), OpResult::Ok) << counter;
        // Putting NoBoard into slot 0 removes the FIO4, so the next round of the loop starts from
        // the same state.
        EXPECT_EQ(CreateBoardAt(*image, board_type::NoBoard, 0, 0, 0), OpResult::Ok) << counter;
        EXPECT_EQ(CreateBoardAt(*image, board_type::AEXT8, 0, 1, 0), OpResult::NumbersExhausted) << counter;
        EXPECT_EQ(image->boards[1].board_type, board_type::NoBoard);
    }
}

}  // namespace
}  // namespace qx
