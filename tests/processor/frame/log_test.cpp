// WriteLog and the log window's memo.
#include "processor/frame/log.h"

#include <gtest/gtest.h>

#include "test_util.h"

using namespace qx;
using namespace qx::frame;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

// Fixture: a Logger writing system_log.txt in a fresh temporary directory, with a memo attached
// and the processor time fixed, so every line of every test carries the same stamp.
class LogTest : public ::testing::Test {
protected:
    // The memo is attached at once because a Logger without a memo waits 200 ms and fails each
    // Write, as the last Logger test shows.
    LogTest() : logger(dir / "system_log.txt", clock) {
        logger.SetMemo(&memo);
        // Every expected stamp "2001-05-17   08:30:05" below comes from this stored value, not
        // from the clock.
        ProcessorTime.store(EncodeDateTime(2001, 5, 17, 8, 30, 5));
    }
    std::string File() { return ReadText(dir / "system_log.txt"); }

    TempDir dir;
    // With auto_advance on, the 200 ms wait of a Logger that has no memo shows up in ElapsedMs as
    // exactly 200.
    platform::ManualClock clock{{}, /*auto_advance=*/true};
    LogMemo memo;
    // Declared after dir and clock, which its initializer uses; members are built in declaration
    // order.
    Logger logger;
};

// The stamp is date, three spaces, time, three spaces: 10 + 3 + 8 + 3 = 24 columns, then the text;
// the file line ends in a newline, the memo line does not.
TEST_F(LogTest, TheLineIsTheStampPaddedTo24ColumnsThenTheText) {
    EXPECT_TRUE(logger.Write("Registry: #27 Mode file: Mode3.mcf could not be opened", 1));
    EXPECT_EQ(File(), "2001-05-17   08:30:05   Registry: #27 Mode file: Mode3.mcf could not be opened\n");
    EXPECT_EQ(memo.Lines().back(), "2001-05-17   08:30:05   Registry: #27 Mode file: Mode3.mcf could not be opened");
}

// Percent signs must come out verbatim; substr(24) skips the 24-column stamp.
TEST_F(LogTest, TheTextIsNeverAFormat) {
    EXPECT_TRUE(logger.Write("100%s %d %n", 1));
    EXPECT_EQ(File().substr(24), "100%s %d %n\n");
}

// Level 0 lets neither line through, 1 lets only level-1 lines through, 2 lets both; with no
// configuration set, a level-2 line is accepted.
TEST_F(LogTest, LogLevelFiltersOnlyOnceTheConfigurationIsMapped) {
    auto config = ValidImage();
    struct Case {
        int log_level;
        bool level1, level2;
    };
    for (Case c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}}) {
        SCOPED_TRACE(c.log_level);
        config->header.log_level = static_cast<uint8_t>(c.log_level);
        logger.SetConfig(config.get());
        auto before = memo.Lines();
        EXPECT_EQ(logger.Write("one", 1), c.level1);
        EXPECT_EQ(logger.Write("two", 2), c.level2);
        // The memo grows by exactly the accepted count, so a filtered line adds no window line and
        // no note either.
        EXPECT_EQ(memo.Lines().size() - before.size(), std::size_t(c.level1) + std::size_t(c.level2))
            << "a filtered line leaves no trace";
    }
    logger.SetConfig(nullptr);
    EXPECT_TRUE(logger.Write("unfiltered", 2));
}

// 250 characters is the longest text taken; a 251-character text fails and reaches neither the
// file nor the memo, whose 2 lines are its first empty line plus the accepted one.
TEST_F(LogTest, TextsOver250CharactersAreDroppedCompletely) {
    EXPECT_TRUE(logger.Write(std::string(250, 'a'), 1));
    EXPECT_FALSE(logger.Write(std::string(251, 'b'), 1));
    EXPECT_EQ(File(), "2001-05-17   08:30:05   " + std::string(250, 'a') + "\n");
    EXPECT_EQ(memo.Lines().size(), 2u);
    // LogF goes through the installed logger; it is uninstalled again so later tests find none.
    InstallLogger(&logger);
    EXPECT_FALSE(LogF(1, "%s", std::string(300, 'c').c_str())) << "no silent cut to the buffer's size";
    EXPECT_TRUE(LogF(1, "Extension %s hanging off hook", "123"));
    InstallLogger(nullptr);
}

// The file starts at 999,990 bytes; the next line adds 24 + 17 + 1 = 42 bytes, giving 1,000,032,
// over the limit, after which the file size stays put while the memo still gets each line.
TEST_F(LogTest, AFileOfAMillionBytesStopsGrowingButTheWindowGoesOn) {
    WriteText(dir / "system_log.txt", std::string(999'990, 'x'));
    EXPECT_TRUE(logger.Write("crosses the limit", 1)) << "under the limit: the last line may cross it";
    auto size = fs::file_size(dir / "system_log.txt");
    EXPECT_GT(size, 1'000'000u);
    EXPECT_FALSE(logger.Write("not written", 1));
    EXPECT_EQ(fs::file_size(dir / "system_log.txt"), size);
    EXPECT_EQ(memo.Lines().back().substr(24), "not written");
}

// The first Write creates the missing file; a path in a missing directory fails the Write, and the
// memo gets the text followed by a note with the system's error text.
TEST_F(LogTest, AMissingFileIsCreatedAndAnUnopenableOneLosesOnlyTheFileLine) {
    EXPECT_TRUE(logger.Write("first", 1));
    Logger bad(dir / "no-dir/system_log.txt", clock);
    bad.SetMemo(&memo);
    EXPECT_FALSE(bad.Write("to the window only", 1));
    auto lines = memo.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].substr(24), "to the window only");
    EXPECT_EQ(lines.back().substr(24), "Log file cannot be written: No such file or directory");
}

// Two refused writes give one note; once the file can be written again, it first gets a line
// saying so, and that line is not repeated.
TEST_F(LogTest, ARefusedFileIsSaidOncePerSpellAndTheFileSaysWhenItTakesLinesAgain) {
    EXPECT_TRUE(logger.Write("before", 1));
    const std::string path = dir / "system_log.txt";
    // The earlier line is moved away, so the file that is later recreated holds only the new
    // lines.
    fs::rename(path, dir / "kept.txt");
    fs::create_directory(path);  // the disk refuses: a directory where the file was
    EXPECT_FALSE(logger.Write("refused 1", 1));
    EXPECT_FALSE(logger.Write("refused 2", 1));
    auto lines = memo.Lines();
    int notes = 0;
    for (auto& l : lines) notes += l.find("Log file cannot be written: Is a directory") != std::string::npos;
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(lines.back().substr(24), "refused 2");

    fs::remove(path);
    EXPECT_TRUE(logger.Write("after", 1));
    EXPECT_EQ(File(), "2001-05-17   08:30:05   Log file written again; lines in between are only in the log window\n"
                      "2001-05-17   08:30:05   after\n");
    EXPECT_TRUE(logger.Write("later", 1));
    // The first two lines end past offset 100, so a second "written again" could only be found
    // after it.
    EXPECT_EQ(File().find("written again", 100), std::string::npos);
}

// A Logger with no memo waits 200 ms, returns false and never creates its file.
TEST_F(LogTest, BeforeTheWindowExistsACallWaits200msAndFails) {
    Logger early(dir / "early.txt", clock);
    int64_t before = clock.ElapsedMs();
    EXPECT_FALSE(early.Write("too early", 1));
    EXPECT_EQ(clock.ElapsedMs() - before, 200);
    EXPECT_FALSE(fs::exists(dir / "early.txt"));
}

TEST(LogMemo, KeepsTheEmptyLineUntilThe52ndLineThenTheLast52Lines) {
    LogMemo memo;
    EXPECT_EQ(memo.Lines(), std::vector<std::string>{""});
    for (int i = 1; i <= 51; ++i) memo.Add("line " + std::to_string(i));
    auto lines = memo.Lines();
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines.front(), "");
    memo.Add("line 52");
    lines = memo.Lines();
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines.front(), "line 1");
    for (int i = 53; i <= 200; ++i) memo.Add("line " + std::to_string(i));
    lines = memo.Lines();
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines.front(), "line 149");
    EXPECT_EQ(lines.back(), "line 200");
}

TEST(LogMemo, TellsItsObserverOfEachChange) {
    struct Recorder : LogMemoObserver {
        int appended = 0, removed = 0;
        void LineAppended(std::string_view) override { ++appended; }
        void FirstLineRemoved() override { ++removed; }
    } recorder;
    LogMemo memo;
    memo.SetObserver(&recorder);
    for (int i = 0; i < 60; ++i) memo.Add("x");
    EXPECT_EQ(recorder.appended, 60);
    EXPECT_EQ(recorder.removed, 9);  // lines 52..60
}

// Four threads write 50 lines of 100 equal characters each; every file line must be 24 + 100 = 124
// long and carry one thread's character only, and the line count must match the accepted writes.
TEST(LogThreads, ConcurrentWritersNeverInterleaveTheirLines) {
    TempDir dir;
    LogMemo memo;
    Logger logger(dir / "system_log.txt", platform::Clock::Real());
    logger.SetMemo(&memo);
    std::vector<std::thread> threads;
    std::atomic<int> written{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) written += logger.Write(std::string(100, char('a' + t)), 1);
        });
    for (auto& t : threads) t.join();
    std::istringstream in(ReadText(dir / "system_log.txt"));
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ASSERT_EQ(line.size(), 124u);
        // Every character after the stamp equals the one in column 24, so no two threads' texts
        // are mixed in one line.
        EXPECT_EQ(line.substr(24).find_first_not_of(line[24]), std::string::npos) << line;
    }
    EXPECT_EQ(lines, written.load());
}

}  // namespace
