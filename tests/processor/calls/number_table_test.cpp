/*
 * Tests the table that resolves dialled call numbers to numbered QXTs. SetUp builds a
 * configuration image with an AEXT8 board and a service, takes every record that has a call
 * number, clears those numbers, and binds each record to a FakeQxt placed in the slot array in
 * registry order. Install writes numbers into the first records and rebuilds the table from the
 * slots. Searches are then made either digit by digit, carrying the position cursor as a CLO does,
 * or with the whole number at once. The tests cover prefix decisions, the sort order, hunting
 * among equal numbers (rotation, busy members, caller groups), overflow, overlong entries, and
 * rebuilds that race concurrent searches.
 */
#include "processor/calls/number_table.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/codes.h"
#include "config/config_file.h"
#include "config/layout.h"
#include "config/operations.h"
#include "tests/support/captured_log.h"

namespace qx::calls {
namespace {

using Table = TNUMBER_TABLE_CLASS;

// A QXT bound to its record, as the port objects are.
class FakeQxt : public NumberedQxt {
public:
    explicit FakeQxt(QXT_RECORD* r) : record(r) {}
    std::string_view GetCallNumber() const override { return record->call_number.view(); }
    // Hands the table the record's B groups through the out-parameter, so it can match them
    // against the caller's groups. The return value is the free flag that the tests flip to mark a
    // member busy.
    bool IsFree(const GroupSet** b) override {
        *b = &record->b_groups;
        return free.load();
    }
    QXT_RECORD* record;
    std::atomic<bool> free{true};
};

class NumberTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = NewImage();
        InitialiseFile(*config);
        ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT8, 0, 1, 8), OpResult::Ok);
        ASSERT_EQ(CreateService(*config, 0, 25), OpResult::Ok);
        // Each record that already has a call number after board and service creation becomes a
        // port. At least six are needed for the numbers the tests install.
        for (auto& r : config->records)
            if (!r.call_number.empty()) ports.push_back(&r);
        ASSERT_GE(ports.size(), 6u);
        for (QXT_RECORD* r : ports) {
            // Cleared, so that only numbers written by Install are in the table. Group 0 is set on
            // each to match allGroups.
            r->call_number.clear();
            r->b_groups.g[0] = 1;
            fakes.push_back(std::make_unique<FakeQxt>(r));
        }
        slots.fill(nullptr);
        // Slot order is registry order, and that order decides the hunting rotation below. Unused
        // slots stay nullptr.
        for (std::size_t i = 0; i < fakes.size(); ++i) slots[i] = fakes[i].get();
        // A caller in all 64 groups, so group tests never refuse a member unless a test passes its
        // own groups.
        std::memset(allGroups, 1, sizeof allGroups);
    }
    // Numbers for the first records, in registry order; then a rebuild.
    void Install(std::vector<std::string> numbers) {
        for (std::size_t i = 0; i < numbers.size(); ++i) ports[i]->call_number = numbers[i];
        table.InstallNumbers(slots.data());
    }
    struct Result {
        bool decided;
        NumberedQxt* qxt;
    };
    // Dials digit by digit, as a CLO does, stopping once decided.
    Result Dial(const std::string& digits, const uint8_t* groups = nullptr) {
        // pos starts at 0 and is carried from one digit to the next, so each search resumes where
        // the previous one stopped.
        uint32_t pos = 0;
        NumberedQxt* out = nullptr;
        for (std::size_t n = 1; n <= digits.size(); ++n) {
            // For example, "5012" is searched as "5", "50", "501". It stops at "501", so the
            // fourth digit is never looked at.
            if (table.SearchNumber(digits.substr(0, n).c_str(), pos, groups ? groups : allGroups, out))
                return {true, out};
        }
        return {false, out};
    }
    Result Whole(const std::string& number) {
        uint32_t pos = 0;
        NumberedQxt* out = nullptr;
        // A single search with the complete string and pos 0. It is used where the digit-by-digit
        // stop would hide the case.
        bool decided = table.SearchNumber(number.c_str(), pos, allGroups, out);
        return {decided, out};
    }

    test::CapturedLog log;
    std::unique_ptr<SYSTEM_CONFIG> config;
    std::vector<QXT_RECORD*> ports;
    std::vector<std::unique_ptr<FakeQxt>> fakes;
    std::array<NumberedQxt*, Table::kEntries> slots{};
    uint8_t allGroups[64];
    Table table;
};

TEST_F(NumberTableTest, EmptyConfigurationDecidesEverySearchWithNoQxt) {
    table.InstallNumbers(slots.data());
    // Even with no numbers the table holds one entry, the empty number at position 0. The sort of
    // that single element logs #02.
    EXPECT_EQ(table.Count(), 1u);
    EXPECT_EQ(log.Count("NumberTable: #02 Too few elements to sort NumberTable"), 1);
    for (const char* d : {"1", "12", "999"}) {
        Result r = Dial(d);
        EXPECT_TRUE(r.decided) << d;
        EXPECT_EQ(r.qxt, nullptr) << d;
    }
}

TEST_F(NumberTableTest, DialledNumbersResolveAsTheTableOfCasesSays) {
    struct Case {
        std::vector<std::string> numbers;
        std::string dialled;
        bool decided;
        int owner;  // index into the numbers, -1 = none
    };
    const Case cases[] = {
        {{"12", "1"}, "1", true, 1},           // a prefix is decided at once
        {{"12", "1"}, "12", true, 1},          // "12" is never reached digit by digit
        {{"213", "22"}, "2", false, -1},       // waits on "213"
        {{"213", "22"}, "22", true, 1},
        {{"213", "22"}, "213", true, 0},
        {{"13", "214"}, "1", false, -1},
        {{"13", "214"}, "11", false, -1},      // "214" has a "1" second
        {{"13", "214"}, "114", true, -1},      // decided, not found
        {{"13", "214"}, "13", true, 0},
        {{"13", "214"}, "3", true, -1},
        {{"500", "501"}, "50", false, -1},     // partial
        {{"500", "501"}, "501", true, 1},
        {{"500", "501"}, "5012", true, 1},     // decided before the extra digit
    };
    for (const Case& c : cases) {
        // Every record's number is cleared before each case, so numbers of the previous case do
        // not stay in the rebuild.
        for (QXT_RECORD* r : ports) r->call_number.clear();
        Install(c.numbers);
        Result r = Dial(c.dialled);
        EXPECT_EQ(r.decided, c.decided) << c.dialled;
        EXPECT_EQ(r.qxt, c.owner < 0 ? nullptr : fakes[c.owner].get()) << c.dialled;
    }
}

TEST_F(NumberTableTest, WholeNumberLookUps) {
    Install({"51", "13", "130"});
    EXPECT_EQ(Whole("130").qxt, fakes[2].get());
    EXPECT_EQ(Whole("13").qxt, fakes[1].get());
    Result unknown = Whole("77");
    EXPECT_TRUE(unknown.decided);
    EXPECT_EQ(unknown.qxt, nullptr);
    // One character still goes digit by digit: "5" only begins "51".
    Result five = Whole("5");
    EXPECT_FALSE(five.decided);
    EXPECT_EQ(five.qxt, nullptr);
    // Sorted by unsigned bytes, the shorter number first.
    EXPECT_STREQ(table.EntryAt(0).Number, "");
    EXPECT_STREQ(table.EntryAt(1).Number, "13");
    EXPECT_STREQ(table.EntryAt(2).Number, "130");
    EXPECT_STREQ(table.EntryAt(3).Number, "51");
}

TEST_F(NumberTableTest, EmptyNumberIsLoggedAndDecided) {
    Install({"1"});
    uint32_t pos = 3;
    NumberedQxt* out = fakes[0].get();
    // An empty number is decided at once: pos is reset to 0 and out to nullptr, although both held
    // other values.
    EXPECT_TRUE(table.SearchNumber("", pos, allGroups, out));
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(log.Has("NumberTable: #03 Tried to search for empty number"));
}

TEST_F(NumberTableTest, PositionFollowsTheScan) {
    Install({"22", "213"});
    uint32_t pos = 0;
    NumberedQxt* out = nullptr;
    // After "2", pos points at "213", the first entry starting with "2" in the order "", "213",
    // "22". "22" then resumes from there.
    EXPECT_FALSE(table.SearchNumber("2", pos, allGroups, out));
    EXPECT_STREQ(table.EntryAt(pos).Number, "213");
    EXPECT_TRUE(table.SearchNumber("22", pos, allGroups, out));
    EXPECT_STREQ(table.EntryAt(pos).Number, "22");
    EXPECT_EQ(out, fakes[0].get());
}

TEST_F(NumberTableTest, StalePositionPastCountFindsNothing) {
    Install({"1", "2"});
    uint32_t pos = 1000;
    NumberedQxt* out = nullptr;
    // A cursor past the end finds nothing: the search is decided, and pos is set back to Count().
    EXPECT_TRUE(table.SearchNumber("12", pos, allGroups, out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(pos, table.Count());
}

TEST_F(NumberTableTest, HuntingRotatesInRegistryOrderAndSkipsBusy) {
    Install({"30", "30", "30"});
    // Three records share "30" and form one entry of group size 3, at position 1 after the empty
    // entry.
    EXPECT_EQ(table.EntryAt(1).GroupSize, 3u);
    EXPECT_EQ(Dial("30").qxt, fakes[0].get());
    EXPECT_EQ(Dial("30").qxt, fakes[1].get());
    EXPECT_EQ(Dial("30").qxt, fakes[2].get());
    EXPECT_EQ(Dial("30").qxt, fakes[0].get());
    fakes[1]->free = false;
    // The fifth dial starts at fakes[1], which is busy, so the hunt moves on to fakes[2].
    EXPECT_EQ(Dial("30").qxt, fakes[2].get());  // 1 is busy
    // None free: the member tried first is returned anyway.
    for (auto& f : fakes) f->free = false;
    Result r = Dial("30");
    EXPECT_TRUE(r.decided);
    EXPECT_EQ(r.qxt, fakes[0].get());
}

TEST_F(NumberTableTest, HuntingRefusesMembersOutsideTheCallersGroups) {
    Install({"40", "40"});
    // The first member is moved from group 1 to group 6 only. A caller in group 1 alone can then
    // reach only the second member.
    ports[0]->b_groups.g[0] = 0;
    ports[0]->b_groups.g[5] = 1;
    uint8_t groupSix[64] = {};
    groupSix[5] = 1;
    uint8_t groupOne[64] = {};
    groupOne[0] = 1;
    // The first member fails the ICCR test for a caller in group 1 only.
    EXPECT_EQ(Dial("40", groupOne).qxt, fakes[1].get());
    EXPECT_EQ(Dial("40", groupOne).qxt, fakes[1].get());
    EXPECT_EQ(Dial("40", groupSix).qxt, fakes[0].get());
    // No member shares a group: the rotation's member comes back, and the
    // caller's own test rejects it.
    uint8_t none[64] = {};
    // With no shared group, the hunt still returns a member rather than nullptr.
    EXPECT_NE(Dial("40", none).qxt, nullptr);
}

TEST_F(NumberTableTest, RebuildRestartsTheRotation) {
    Install({"30", "30", "30"});
    EXPECT_EQ(Dial("30").qxt, fakes[0].get());
    EXPECT_EQ(Dial("30").qxt, fakes[1].get());
    // A rebuild restarts the rotation: the next dial gets fakes[0] again rather than fakes[2].
    table.NumbersChanged(slots.data());
    EXPECT_EQ(Dial("30").qxt, fakes[0].get());
}

TEST_F(NumberTableTest, OverlongAndUnterminatedNumbersAreLoggedAndNeverFound) {
    Install({"123456789", "7"});
    // A record field filled to its end without a NUL.
    std::memcpy(ports[2]->call_number.c, "1234567890", 10);
    table.InstallNumbers(slots.data());
    EXPECT_EQ(log.Count("NumberTable: #01 Tried to insert too long call number"), 1);
    // One place for the empty entry and one each for "123456789" and "7". The unterminated
    // 10-character number is logged once and not stored.
    EXPECT_EQ(table.Count(), 3u);
    EXPECT_EQ(Dial("123456789").qxt, fakes[0].get());
    EXPECT_EQ(Whole("1234567890").qxt, nullptr);
    EXPECT_EQ(Whole("12345678901").qxt, nullptr);
}

// A QXT that answers any number it is given, to fill the table.
class NumberOnly : public NumberedQxt {
public:
    explicit NumberOnly(std::string n) : number(std::move(n)) {}
    std::string_view GetCallNumber() const override { return number; }
    bool IsFree(const GroupSet**) override { return false; }
    std::string number;
};

TEST(NumberTableOverflow, The1402ndNumberIsLoggedAndNotStored) {
    test::CapturedLog log;
    std::vector<std::unique_ptr<NumberOnly>> qxts;
    std::array<NumberedQxt*, Table::kEntries> slots{};
    // kEntries numbers from 10000 up. The empty entry takes one place, so the last number, 11401
    // (the 1402nd), does not fit.
    for (uint32_t i = 0; i < Table::kEntries; ++i) {
        qxts.push_back(std::make_unique<NumberOnly>(std::to_string(10000 + i)));
        slots[i] = qxts.back().get();
    }
    auto table = std::make_unique<Table>();
    table->InstallNumbers(slots.data());
    EXPECT_EQ(table->Count(), Table::kEntries);
    EXPECT_EQ(log.Count("NumberTable: #01 NumberTable overflow"), 1);
    uint32_t pos = 0;
    NumberedQxt* out = nullptr;
    // 11400 is qxts[1400], the last number stored. 11401, the number that overflowed, is decided
    // as not found.
    EXPECT_TRUE(table->SearchNumber("11400", pos, nullptr, out));
    EXPECT_EQ(out, qxts[1400].get());
    pos = 0;
    EXPECT_TRUE(table->SearchNumber("11401", pos, nullptr, out));
    EXPECT_EQ(out, nullptr);
}

TEST_F(NumberTableTest, RebuildWhileOthersSearchAndHunt) {
    Install({"30", "30", "22", "213"});
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> searchers;
    for (int t = 0; t < 2; ++t) {
        // Each searcher counts a result as wrong only if it names a QXT outside the number's
        // owners. nullptr is tolerated while the table is rebuilt.
        searchers.emplace_back([&] {
            while (!stop) {
                Result a = Dial("22");
                if (a.decided && a.qxt && a.qxt != fakes[2].get()) ++wrong;
                Result b = Dial("30");
                if (b.qxt && b.qxt != fakes[0].get() && b.qxt != fakes[1].get()) ++wrong;
            }
        });
    }
    // Every other rebuild drops "213", so Count and the positions move.
    for (int i = 0; i < 200; ++i) {
        // Odd rounds clear "213", so Count and every position after it shift between rebuilds.
        ports[3]->call_number = (i % 2) ? "" : "213";
        table.NumbersChanged(slots.data());
    }
    stop = true;
    for (auto& t : searchers) t.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace qx::calls
