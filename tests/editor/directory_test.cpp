/*
 * Checks the directory view over an image: which numbered records Reload lists, how the filters
 * and sort modes order them, how edits keep field limits and raise request bytes, and how services
 * are added, deleted, copied into and exported. Each test builds an image with no boards, adds
 * ports on rack 0 slot 0 through the fixture, then reloads or sorts the view before reading row
 * order back through Numbers.
 */
#include "editor/directory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config_file.h"
#include "config/operations.h"
#include "config_files.h"
#include "temp_dir.h"

namespace qx::editor {
namespace {

using testing::ReadAll;
using testing::SampleImage;

class DirectoryTest : public ::testing::Test {
protected:
    // SampleImage(0) creates no board, so every port comes from the Port helper.
    DirectoryTest() : image(SampleImage(0)), dir(*image) {}

    // A port in rack 0 slot 0 at `individual` with a number and description.
    QXT_RECORD& Port(int individual, const char* number, const char* description, int type = 4) {
        // The new port's number and description are written straight into the image, so the view
        // only shows them after a Reload or Sort.
        EXPECT_EQ(CreatePort(*image, type, 0, 0, individual), OpResult::Ok);
        QXT_RECORD& r = *PortRecordAt(*image, 0, individual);
        r.call_number = number;
        r.description = description;
        return r;
    }
    std::vector<std::string> Numbers() const {
        std::vector<std::string> out;
        // Call numbers are read in the view's current row order, which is what the sort and filter
        // tests compare.
        for (int i = 0; i < int(dir.rows().size()); ++i) out.push_back(dir.record(i).call_number.str());
        return out;
    }

    // image is declared before dir, so it already exists when dir is constructed over it.
    std::unique_ptr<SYSTEM_CONFIG> image;
    Directory dir;
};

// Only records with a call number are listed: port 1 has none, and virtual 0 is left free, so its
// number is ignored.
TEST_F(DirectoryTest, ReloadListsNumberedRecordsInPhysicalOrder) {
    Port(3, "13", "Three");
    Port(0, "10", "Zero");
    Port(1, "", "No number");
    ASSERT_EQ(CreateService(*image, 5, qxt_type::Conference), OpResult::Ok);
    VirtualRecordAt(*image, 0)->call_number = "99";  // a free service record is never listed
    // Reload sets numbers_changed, so it is cleared here to see that.
    image->header.numbers_changed = 0;
    dir.Reload();
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"10", "13", VirtualRecordAt(*image, 5)->call_number.str()}));
    EXPECT_EQ(dir.rows()[2].service_index, 5);
    EXPECT_EQ(dir.rows()[1].individual, 3);
    EXPECT_EQ(image->header.numbers_changed, 1);

    dir.filter.show = ShowMode::PhysicalOnly;
    dir.Reload();
    EXPECT_EQ(dir.rows().size(), 2u);
    dir.filter.show = ShowMode::VirtualsOnly;
    dir.Reload();
    EXPECT_EQ(dir.rows().size(), 1u);
    PortRecordAt(*image, 0, 3)->in_mode_changes = 1;
    // ModeIncludesOnly keeps only records whose in_mode_changes is nonzero, here port 3.
    dir.filter.show = ShowMode::ModeIncludesOnly;
    dir.Reload();
    EXPECT_EQ(Numbers(), std::vector<std::string>{"13"});
}

// Shorter numbers sort first, equal lengths by byte: '#' is below '1', so #02 comes before 100;
// descriptions a to d give the same order, and Physical restores port order.
TEST_F(DirectoryTest, SortByCallNumberIsLengthFirstThenBytes) {
    Port(0, "100", "d");
    Port(1, "#02", "c");
    Port(2, "10", "b");
    Port(3, "9", "a");
    dir.Sort(SortMode::ByCallNumber);
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"9", "10", "#02", "100"}));
    dir.Sort(SortMode::ByDescription);
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"9", "10", "#02", "100"}));
    dir.Sort(SortMode::Physical);
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"100", "#02", "10", "9"}));
}

// Byte order puts Other before the two same descriptions, which keep their physical order 12 then
// 11.
TEST_F(DirectoryTest, SortIsStableForEqualKeys) {
    Port(0, "12", "same");
    Port(1, "11", "same");
    Port(2, "10", "Other");
    dir.Sort(SortMode::ByDescription);
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"10", "12", "11"}));
}

// Bounds compare as bytes, not values: 100 and 1000 lie between 10 and 19, while 2 and 20 sort
// above 19.
TEST_F(DirectoryTest, RangeFilterComparesBytes) {
    Port(0, "2", "");
    Port(1, "100", "");
    Port(2, "1000", "");
    Port(3, "19", "");
    Port(4, "20", "");
    dir.filter.range_enabled = true;
    dir.filter.from = "10";
    dir.filter.to = "19";
    dir.Reload();
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"100", "1000", "19"}));
}

struct PatternCase {
    const char* pattern;
    bool longer_16;
    std::vector<std::string> numbers;
};
class DescriptionFilterTest : public DirectoryTest, public ::testing::WithParamInterface<PatternCase> {};

// A trailing star matches any rest, so Room* takes Room 12 and Room but not Roo; with longer_16
// and an empty pattern, only the 26-character kitchen description is listed.
TEST_P(DescriptionFilterTest, Matches) {
    Port(0, "10", "Room 12");
    Port(1, "11", "Room");
    Port(2, "12", "Roo");
    Port(3, "13", "Kitchen on the first floor");
    dir.filter.description_enabled = true;
    dir.filter.description = GetParam().pattern;
    dir.filter.description_longer_16 = GetParam().longer_16;
    dir.Reload();
    EXPECT_EQ(Numbers(), GetParam().numbers);
}

INSTANTIATE_TEST_SUITE_P(Patterns, DescriptionFilterTest,
                         ::testing::Values(PatternCase{"Room*", false, {"10", "11"}},
                                           PatternCase{"Room", false, {"11"}},
                                           PatternCase{"*", false, {"10", "11", "12", "13"}},
                                           PatternCase{"", true, {"13"}}));

TEST_F(DirectoryTest, TypeAndGroupFilters) {
    Port(0, "10", "ext");
    Port(1, "11", "trunk", qxt_type::Trunk);
    QXT_RECORD& relay = Port(2, "12", "relay", qxt_type::Relay);
    // The relay's B groups are cleared first so bit 5 is the only one set.
    relay.b_groups.clear();
    relay.b_groups.set(5, true);
    dir.filter.type_enabled = true;
    dir.filter.type_name = "Analogue 2 wire trunk";
    dir.Reload();
    EXPECT_EQ(Numbers(), std::vector<std::string>{"11"});

    dir.filter.type_enabled = false;
    dir.filter.b_enabled = true;
    dir.filter.b_set.set(5, true);
    dir.Reload();
    EXPECT_EQ(Numbers(), std::vector<std::string>{"12"});
    dir.filter.b_enabled = false;
    dir.filter.a_enabled = true;
    dir.filter.a_set.set(0, true);
    dir.Reload();
    // Bit 0 of the A set is A group 1, which every port here belongs to.
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"10", "11", "12"}));  // all in A group 1
}

TEST_F(DirectoryTest, EditsKeepTheirLimits) {
    Port(0, "10", "Old");
    dir.Reload();
    image->header.numbers_changed = 0;
    // A refused number leaves both the stored number and numbers_changed as they were.
    EXPECT_EQ(dir.SetCallNumber(0, "1234567890"), EditResult::CallNumberTooLong);
    EXPECT_EQ(dir.record(0).call_number.view(), "10");
    EXPECT_EQ(image->header.numbers_changed, 0);
    EXPECT_EQ(dir.SetCallNumber(0, "123456789"), EditResult::Stored);
    EXPECT_EQ(dir.record(0).call_number.view(), "123456789");
    EXPECT_EQ(image->header.numbers_changed, 1);

    ASSERT_EQ(image->header.limit_description_16, 1);
    EXPECT_EQ(dir.SetDescription(0, "Sixteen chars ok"), EditResult::Stored);
    // With limit_description_16 set, 17 characters are cut to 16 and reported as truncated.
    EXPECT_EQ(dir.SetDescription(0, "Seventeen chars!!"), EditResult::TruncatedTo16);
    EXPECT_EQ(dir.record(0).description.view(), "Sixteen chars ok");
    image->header.limit_description_16 = 0;
    EXPECT_EQ(dir.SetDescription(0, std::string(98, 'x')), EditResult::Stored);
    // Unlimited, the field takes 98 characters; 99 is refused and the old text stays.
    EXPECT_EQ(dir.SetDescription(0, std::string(99, 'y')), EditResult::TextTooLong);
    EXPECT_EQ(dir.record(0).description.view(), std::string(98, 'x'));
}

TEST_F(DirectoryTest, AddAndDeleteServicesReuseSlots) {
    int index = -1;
    image->header.reload_request = 0;
    // AddService takes the lowest free virtual slot, raises reload_request and lists the new row.
    ASSERT_EQ(dir.AddService(qxt_type::Conference, &index), Directory::AddResult::Added);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(image->header.reload_request, 1);
    ASSERT_EQ(dir.AddService(qxt_type::PagingCall, &index), Directory::AddResult::Added);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(dir.AddService(qxt_type::UserAccount), Directory::AddResult::BadType);
    ASSERT_EQ(dir.rows().size(), 2u);
    EXPECT_TRUE(dir.DeleteService(0));
    EXPECT_EQ(VirtualRecordAt(*image, 0)->qxt_type, qxt_type::NullVirtual);
    // Deleting marks slot 0 NullVirtual, so the next service reuses index 0.
    ASSERT_EQ(dir.AddService(qxt_type::RingingGroup, &index), Directory::AddResult::Added);
    EXPECT_EQ(index, 0);

    for (int v = 0; v < kVirtualRecords; ++v)
        if (VirtualRecordAt(*image, v)->qxt_type == qxt_type::NullVirtual) CreateService(*image, v, 29);
    // With every virtual slot taken the add is refused.
    EXPECT_EQ(dir.AddService(qxt_type::Conference), Directory::AddResult::TooMany);
}

TEST_F(DirectoryTest, PortsAreNotDeletable) {
    Port(0, "10", "ext");
    dir.Reload();
    // Row 0 is a port, so DeleteService refuses it and its type stays 4.
    EXPECT_FALSE(dir.DeleteService(0));
    EXPECT_EQ(dir.record(0).qxt_type, 4);
}

TEST_F(DirectoryTest, SettingsCopyKeepsTheTargetsLiveData) {
    QXT_RECORD& t = Port(0, "10", "Template");
    t.as<ExtensionBody>().hotline_number = "555";
    t.as<ExtensionBody>().knock_knock = 0;
    t.as<ExtensionBody>().wakeup_active = 1;
    t.as<ExtensionBody>().wakeup_hour = 7;
    t.as<ExtensionBody>().dnd_active = 1;
    t.as<ExtensionBody>().dnd_transfer_number = "99";
    t.as<ExtensionBody>().time_update_pending = 1;
    t.b_groups.set(7, true);
    QXT_RECORD& target = Port(1, "11", "Target");
    target.as<ExtensionBody>().wakeup_hour = 9;
    QXT_RECORD& hv = Port(2, "12", "HV", qxt_type::DigitalTelephone);
    Port(3, "13", "Declined");
    Port(4, "14", "trunk", qxt_type::Trunk);
    QXT_RECORD before_target = target;
    dir.Reload();

    CopyOptions o;
    o.description = true;
    o.service_groups = true;
    o.other_settings = true;
    std::vector<std::string> asked;
    // The callback is asked once for each other row it can copy to, in row order; the trunk is
    // never offered, and returning false for 13 leaves it unchanged.
    int n = dir.CopySettings(0, o, [&](const QXT_RECORD& r) {
        asked.push_back(r.call_number.str());
        return r.call_number.view() != "13";
    });
    EXPECT_EQ(n, 2);
    EXPECT_EQ(asked, (std::vector<std::string>{"11", "12", "13"}));
    EXPECT_EQ(target.description.view(), "Template");
    EXPECT_EQ(target.call_number.view(), "11");
    EXPECT_TRUE(target.b_groups.has(7));
    EXPECT_EQ(target.as<ExtensionBody>().hotline_number.view(), "555");
    EXPECT_EQ(target.as<ExtensionBody>().knock_knock, 0);
    // The target keeps its own call number, board address and the bytes of its live block, which
    // are compared against the copy taken before.
    EXPECT_EQ(target.port().board_address.get(), before_target.port().board_address.get());
    EXPECT_EQ(target.port().task_number.get(), 2);
    auto* now = reinterpret_cast<const uint8_t*>(&target);
    auto* was = reinterpret_cast<const uint8_t*>(&before_target);
    EXPECT_EQ(now[273], was[273]);
    EXPECT_EQ(std::memcmp(now + kLiveBlockBegin, was + kLiveBlockBegin, kLiveBlockEnd - kLiveBlockBegin), 0);
    // Another type gets the description and groups but not the settings.
    EXPECT_EQ(hv.description.view(), "Template");
    // The digital telephone takes the description and groups but not the extension settings.
    EXPECT_TRUE(hv.as<ExtensionBody>().hotline_number.empty());
    EXPECT_EQ(PortRecordAt(*image, 0, 3)->description.view(), "Declined");
    EXPECT_EQ(PortRecordAt(*image, 0, 4)->description.view(), "trunk");
    // The copy raises groups_changed.
    EXPECT_EQ(image->header.groups_changed, 1);
}

TEST_F(DirectoryTest, ExportText) {
    ASSERT_EQ(CreateBoardAt(*image, board_type::AEXT16, 0, 0, 8), OpResult::Ok);
    // A separate view is built over the image after the board exists.
    Directory d(*image);
    ASSERT_EQ(d.AddService(qxt_type::Conference), Directory::AddResult::Added);
    ASSERT_EQ(d.AddService(qxt_type::PagingCall), Directory::AddResult::Added);
    ASSERT_EQ(d.AddService(qxt_type::RingingGroup), Directory::AddResult::Added);
    d.Reload();
    std::string text = d.ExportText("\n");
    // Service numbers are read back from the image, not assumed, since AddService assigns them.
    std::string conference = VirtualRecordAt(*image, 0)->call_number.str();
    std::string paging = VirtualRecordAt(*image, 1)->call_number.str();
    std::string ringing = VirtualRecordAt(*image, 2)->call_number.str();
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "CALL NUMEBER, DESCRIPTION, TYPE,Default service group,Default PA group");
    // Each row lists the number, description, type name, default service groups and PA groups,
    // then a trailing comma.
    EXPECT_NE(text.find("\n10,Extension,Analogue extension,AB,,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + conference + ",Conference Call,Conference,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + paging + ",Paging Call,Paging call,B,A,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + ringing + "," + VirtualRecordAt(*image, 2)->description.str() + ",Ringing group,B,,\n"),
              std::string::npos)
        << text;
}

TEST_F(DirectoryTest, ExportChecksItsWrites) {
    // TempWorkDir keeps the relative paths below inside a temporary directory.
    testing::TempWorkDir tmp;
    std::string error;
    // An empty view is refused without creating the file.
    EXPECT_FALSE(dir.Export("empty.csv", &error));  // nothing listed
    EXPECT_FALSE(std::filesystem::exists("empty.csv"));
    Port(0, "10", "A, with comma");
    dir.Reload();
    EXPECT_FALSE(dir.Export("missing/dir/out.csv", &error));
    ASSERT_TRUE(dir.Export("out.csv", &error)) << error;
    // Lines end in CR LF, and a description containing a comma is written without quotes.
    EXPECT_EQ(ReadAll("out.csv"),
              "CALL NUMEBER, DESCRIPTION, TYPE,Default service group,Default PA group\r\n"
              "10,A, with comma,Analogue extension,AB,,\r\n");
}

TEST_F(DirectoryTest, RefreshKeepsTheSortOrder) {
    Port(0, "11", "b");
    Port(1, "10", "a");
    dir.Sort(SortMode::ByCallNumber);
    Port(2, "1", "c");
    // Without directory_refresh set nothing is reloaded.
    EXPECT_FALSE(dir.RefreshIfRequested());
    image->header.directory_refresh = 1;
    EXPECT_TRUE(dir.RefreshIfRequested());
    EXPECT_EQ(image->header.directory_refresh, 0);
    // The refresh clears the flag and reloads with the ByCallNumber order kept, so the new 1 comes
    // first.
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"1", "10", "11"}));
}

}  // namespace
}  // namespace qx::editor
