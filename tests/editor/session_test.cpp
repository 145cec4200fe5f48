/*
 * Exercises ConfigSession end to end in a fresh temporary working directory, with ScriptedDialogs
 * standing in for every dialog and the session hooks recording waits, captions and child-window
 * closes. Before each call, a test queues the file names the chooser should return in
 * `dialogs.files` and the yes/no replies in `dialogs.answers`. It then checks what was shown, the
 * session's state, and the bytes on disk: the preferences file, the opened image, its .mbk backup
 * and its hand-over copy. StartOn is the usual precondition: it writes an image, opens it and
 * forgets the messages of that start, so later checks see only the step under test.
 */
#include "editor/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config_files.h"
#include "scripted_dialogs.h"
#include "temp_dir.h"

namespace qx::editor {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::SampleImage;
using testing::ScriptedDialogs;
using testing::TempWorkDir;
using testing::WriteImage;

class SessionTest : public ::testing::Test {
protected:
    // The hooks only record what the session asks for. Tests can then assert totals, such as 3000
    // ms waited on a close or one child close.
    SessionTest() {
        session.hooks.wait = [this](int ms) { waited += ms; };
        session.hooks.set_caption = [this](const std::string& c) { caption = c; };
        session.hooks.close_children = [this] { ++children_closed; };
    }

    // Starts with qx.mcf (written first when `image` is given) chosen in the dialog.
    void StartOn(const SYSTEM_CONFIG* image, const std::string& chosen = "qx.mcf") {
        // With a null `image` nothing is written, so the chosen file is missing and Start takes
        // the initialisation path.
        if (image) WriteImage(chosen, *image);
        dialogs.files.push_back(chosen);
        // A fatal assertion inside a void helper only leaves the helper. The calling test goes on
        // after a failed start unless it checks for failures itself.
        ASSERT_EQ(session.Start("QXpref"), ConfigSession::StartResult::Opened);
        // Clearing here keeps start-up prompts out of the message checks that follow.
        dialogs.shown.clear();
    }
    // Entry 0 is the most recently opened file. Each open pushes the new path to the front, as
    // RecentListShiftsAndDropsTheOldest traces.
    std::string Recent(int i) { return session.preferences().Recent(i); }
    static bool Mapped(const std::string& name) {
        // On Linux, /proc/self/maps lists every mapped file by path, with " (deleted)" appended
        // once the file has been unlinked or renamed over. The check is a plain substring search,
        // so any mapped path containing `name` counts.
        std::string maps = ReadAll("/proc/self/maps");
        return maps.find(name) != std::string::npos;
    }

    // Members are built in declaration order, so the temporary directory is already current when
    // the session is constructed. It is left only after the session has been destroyed.
    TempWorkDir dir;
    ScriptedDialogs dialogs;
    // The Windows setting is why captions read "Configuration for Windows" and why qx.mcf is the
    // offered default.
    ConfigSession session{dialogs, PlatformSetting::Windows};
    int waited = 0;
    int children_closed = 0;
    std::string caption;
};

TEST_F(SessionTest, FirstStartCreatesPreferencesAndOffersQxMcf) {
    // No file is queued, so the chooser returns nothing and Start ends with NoFile after a fatal
    // message.
    EXPECT_EQ(session.Start("QXpref"), ConfigSession::StartResult::NoFile);  // dialog cancelled
    ASSERT_EQ(dialogs.presets.size(), 1u);
    EXPECT_EQ(dialogs.presets[0], "qx.mcf");
    EXPECT_EQ(dialogs.filters[0], "QX Configuration |*.mcf");
    EXPECT_TRUE(dialogs.Showed("Could not open configuration file"));
    EXPECT_EQ(dialogs.shown.back().caption, "  FATAL ERROR  ");

    std::string pref = ReadAll("QXpref");
    // The preferences file always has 5100 bytes. It holds a NUL-terminated version string at
    // offset 0 and the first recent entry at offset 100. The byte at offset 1100 is expected to be
    // zero here.
    ASSERT_EQ(pref.size(), 5100u);
    EXPECT_EQ(std::string(pref.c_str()), "01.00");
    // The cancelled start leaves the processor's "Linux" file name as entry 0.
    EXPECT_EQ(std::string(pref.c_str() + 100), "configuration_file");
    EXPECT_EQ(pref[1100], 0);
}

TEST_F(SessionTest, FirstStartOnMissingFileInitialisesIt) {
    // Nothing is queued in `answers`, and the test expects both initialisation prompts to be
    // accepted.
    dialogs.files.push_back("qx.mcf");
    ASSERT_EQ(session.Start("QXpref"), ConfigSession::StartResult::Opened);
    EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"Configuration need to be initialized. All data will be lost ?",
                                                         "Initialize file. All data will be lost ?"}));
    EXPECT_EQ(std::string(ReadAll("QXpref").c_str() + 100), "qx.mcf");
    auto expected = NewImage();
    InitialiseFile(*expected);
    // The whole mapped image must equal, byte for byte, a new image passed through InitialiseFile.
    EXPECT_EQ(std::memcmp(&session.config(), expected.get(), sizeof(SYSTEM_CONFIG)), 0);
    EXPECT_EQ(caption, "Configuration for Windows  Rev 09.14  File opened = qx.mcf");
}

TEST_F(SessionTest, UnusablePreferencesEndTheStart) {
    // A directory at the preferences path can be neither read nor written as a file.
    fs::create_directory("QXpref");
    EXPECT_EQ(session.Start("QXpref"), ConfigSession::StartResult::PreferencesFailed);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The one message shown has empty text and only the fatal caption.
    EXPECT_EQ(dialogs.shown[0].text, "");
    EXPECT_EQ(dialogs.shown[0].caption, "  FATAL ERROR  ");
}

TEST_F(SessionTest, PreferencesOfAnotherSizeAreGrownOrCutWithAMessage) {
    struct Case {
        std::size_t size;
        bool keeps_entries;
        const char* word;
    };
    // A 5-byte file is too short to hold an entry at offset 100, so the preset falls back to
    // qx.mcf. At 3000 and 7000 bytes, the entry at offset 100 survives the resize. Every case ends
    // with the file at 5100 bytes.
    for (Case c : {Case{5, false, "grown"}, Case{3000, true, "grown"}, Case{7000, true, "cut"}}) {
        {
            std::string bytes(c.size, '\0');
            // The name is written at offset 100 only when that offset and the text fit in the
            // buffer.
            if (c.size >= 110) {
                bytes.replace(0, 5, "01.00");
                bytes.replace(100, 8, "site.mcf");
            } else {
                bytes.replace(0, 5, "short");
            }
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before Start reads the file.
            std::ofstream("QXpref", std::ios::binary | std::ios::trunc) << bytes;
        }
        // A fresh dialog script and session per case keep messages and presets from building up
        // across iterations.
        ScriptedDialogs answers;
        ConfigSession s{answers, PlatformSetting::Windows};
        EXPECT_EQ(s.Start("QXpref"), ConfigSession::StartResult::NoFile) << c.size;
        ASSERT_GE(answers.shown.size(), 1u);
        EXPECT_EQ(answers.shown[0].caption, "  WARNING  ");
        EXPECT_NE(answers.shown[0].text.find(c.word), std::string::npos) << answers.shown[0].text;
        EXPECT_EQ(answers.presets.at(0), c.keeps_entries ? "site.mcf" : "qx.mcf");
        EXPECT_EQ(fs::file_size("QXpref"), 5100u);
    }
}

TEST_F(SessionTest, FirstStartOffersTheProcessorsFileOfTheSetting) {
    struct Case {
        PlatformSetting setting;
        const char* offered;
        const char* filter;
    };
    for (Case c : {Case{PlatformSetting::Windows, "qx.mcf", "QX Configuration |*.mcf"},
                   Case{PlatformSetting::Linux, "configuration_file", "QX Configuration |*.mcf configuration_file"}}) {
        // Removing the preferences makes every iteration a first start.
        fs::remove("QXpref");
        ScriptedDialogs answers;
        ConfigSession s{answers, c.setting};
        // This session is not the fixture's, so it gets its own wait hook; the close below waits.
        s.hooks.wait = [](int) {};
        answers.files.push_back(std::string(c.offered));
        ASSERT_EQ(s.Start("QXpref"), ConfigSession::StartResult::Opened);
        EXPECT_EQ(answers.presets.at(0), c.offered);
        EXPECT_EQ(answers.filters.at(0), c.filter);
        EXPECT_EQ(s.preferences().Recent(0), c.offered);
        // Closing writes the hand-over copy whose path HandOverPath derives from the opened name.
        s.CloseConfiguration("closing");
        // The processor's own file name has no extension: its hand-over copy is "_new".
        EXPECT_TRUE(fs::exists(HandOverPath(c.offered)));
    }
}

TEST_F(SessionTest, ForeignPreferencesVersionIsReset) {
    {
        std::string bytes(5100, '\0');
        // An unknown version makes the preferences be reset. The stored entry "old.mcf" is then
        // dropped, and the preset falls back to qx.mcf.
        bytes.replace(0, 5, "00.07");
        bytes.replace(100, 7, "old.mcf");
        std::ofstream("QXpref", std::ios::binary) << bytes;
    }
    EXPECT_EQ(session.Start("QXpref"), ConfigSession::StartResult::NoFile);
    EXPECT_EQ(dialogs.presets.at(0), "qx.mcf");
}

TEST_F(SessionTest, StartAsksToClearWakeUpAndDoNotDisturb) {
    auto image = SampleImage(3);
    image->records[0].as<ExtensionBody>().wakeup_active = 1;
    image->records[1].as<ExtensionBody>().dnd_active = 1;
    image->records[2].as<ExtensionBody>().dnd_active = 1;
    WriteImage("qx.mcf", *image);
    dialogs.files.push_back("qx.mcf");
    // The replies answer the wake-up prompt first and the do-not-disturb prompt second, in the
    // order the texts below are shown.
    dialogs.answers = {true, false};  // clear wake-ups, keep do-not-disturb
    ASSERT_EQ(session.Start("QXpref"), ConfigSession::StartResult::Opened);
    EXPECT_EQ(dialogs.Texts(),
              (std::vector<std::string>{"File contains wake-up data. Do You like to clear all wake-ups ?",
                                        "File contains 'do not disturb' data. Do You like to clear all 'do not "
                                        "disturb's ?"}));
    EXPECT_EQ(session.config().records[0].as<ExtensionBody>().wakeup_active, 0);
    EXPECT_EQ(session.config().records[1].as<ExtensionBody>().dnd_active, 1);
}

TEST_F(SessionTest, OpeningAnotherFileBacksUpTheLastOneFirst) {
    auto qx = SampleImage(2);
    StartOn(qx.get());
    // The edit goes to the open image, and the backup checked below contains it. So the open file
    // already held the edit when it was copied.
    session.config().header.installation_id = "edited";
    fs::create_directory("other");
    auto site = SampleImage(4);
    WriteImage("other/site.mcf", *site);
    dialogs.files.push_back("other/site.mcf");
    ASSERT_TRUE(session.OpenFile());
    EXPECT_EQ(session.path(), "other/site.mcf");
    EXPECT_EQ(Recent(0), "other/site.mcf");
    EXPECT_EQ(Recent(1), "qx.mcf");
    EXPECT_EQ(ReadAll("qx.mbk"), ReadAll("qx.mcf"));
    EXPECT_NE(ReadAll("qx.mbk").find("edited"), std::string::npos);
    // The .mnw copy is compared with qx.mcf as it is on disk now, after qx.mcf was closed.
    EXPECT_EQ(ReadAll("qx.mnw"), ReadAll("qx.mcf"));  // written when qx.mcf was closed
}

TEST_F(SessionTest, OpeningABackupMakesNoBackup) {
    auto qx = SampleImage(2);
    StartOn(qx.get());
    // Removing the fixture's qx.mbk makes any new backup of the open file visible.
    fs::remove("qx.mbk");
    WriteImage("old.mbk", *qx);
    dialogs.files.push_back("old.mbk");
    ASSERT_TRUE(session.OpenFile());
    EXPECT_FALSE(fs::exists("qx.mbk"));
    EXPECT_FALSE(fs::exists("old.mbk.mbk"));
}

TEST_F(SessionTest, CloseWritesAByteEqualHandOverCopyAtomically) {
    auto qx = SampleImage(2);
    StartOn(qx.get());
    session.config().records[0].call_number = "4711";
    // Closing shows the text as the caption, closes the child windows once, waits 3000 ms, and
    // leaves the file closed.
    session.CloseConfiguration("Configuration terminating - please wait");
    EXPECT_FALSE(session.is_open());
    EXPECT_EQ(caption, "Configuration terminating - please wait");
    EXPECT_EQ(children_closed, 1);
    EXPECT_EQ(waited, 3000);
    std::string mcf = ReadAll("qx.mcf");
    EXPECT_EQ(mcf.size(), kConfigFileSize);
    EXPECT_EQ(ReadAll("qx.mnw"), mcf);
    EXPECT_NE(mcf.find("4711"), std::string::npos);
    // No file whose name contains ".tmp" may remain in the working directory.
    for (auto& e : fs::directory_iterator("."))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(SessionTest, HandOverFailureIsReported) {
    auto qx = SampleImage(2);
    StartOn(qx.get());
    // A directory at the hand-over path makes its write fail. The failure must be reported with an
    // error caption.
    fs::create_directory("qx.mnw");  // cannot be replaced by a file
    session.CloseConfiguration("Configuration saving file");
    ASSERT_TRUE(dialogs.ShowedContaining("qx.mnw could not be written"));
    EXPECT_EQ(dialogs.shown.back().caption, "  ERROR  ");
}

TEST_F(SessionTest, WrongSizedFileIsRefusedUntouched) {
    auto qx = SampleImage(2);
    StartOn(qx.get());
    { std::ofstream("empty.mcf"); }
    dialogs.files.push_back("empty.mcf");
    EXPECT_FALSE(session.OpenFile());
    EXPECT_TRUE(dialogs.Showed(" File empty.mcf cannot be opened for writing. File does not exist or file is "
                               "marked read only "));
    // The refused file is not grown to the image size. Because the file that was open before is no
    // longer open either, a refused open leaves no file open.
    EXPECT_EQ(fs::file_size("empty.mcf"), 0u);
    EXPECT_FALSE(session.is_open());
}

TEST_F(SessionTest, MissingFileWithoutDialogCannotBeOpened) {
    auto qx = SampleImage(2);
    StartOn(qx.get());
    // The file is closed before it is deleted, so OpenConfiguration must find it missing.
    session.CloseConfiguration("x");
    fs::remove("qx.mcf");
    // The file named by recent entry 0 is gone. The open fails with a message, and the file is not
    // created again.
    EXPECT_FALSE(session.OpenConfiguration(0, false));
    EXPECT_TRUE(dialogs.Showed("Configuration file cannot be opened"));
    EXPECT_FALSE(fs::exists("qx.mcf"));
}

struct OldVersionCase {
    const char* version;
    // Replies to the version prompts in the order they come. `open` is the expected OpenFile
    // result, `converted` and `initialised` say what old.mcf must hold afterwards, and a refused
    // file must stay byte-identical.
    std::vector<bool> answers;
    bool open;
    bool converted;
    bool initialised;
};

class OldVersionTest : public SessionTest, public ::testing::WithParamInterface<OldVersionCase> {};

TEST_P(OldVersionTest, VersionCheck) {
    const auto& p = GetParam();
    auto old = SampleImage(2);
    old->header.version = p.version;
    // Conversion is expected to change these types from 14 to 20 and from 32 to 38.
    old->records[VirtualRecordNumber(0)].qxt_type = 14;  // the old free service
    old->records[VirtualRecordNumber(1)].qxt_type = 32;  // the old conference
    WriteImage("old.mcf", *old);
    // Another file is opened first, so OpenFile on old.mcf also closes that one.
    StartOn(SampleImage(1).get());
    dialogs.files.push_back("old.mcf");
    dialogs.answers.assign(p.answers.begin(), p.answers.end());
    EXPECT_EQ(session.OpenFile(), p.open);
    EXPECT_EQ(session.is_open(), p.open);
    // When the open is refused, old.mcf must no longer appear among the mappings.
    EXPECT_EQ(Mapped("old.mcf"), p.open);  // a refused file is not left mapped
    auto now = LoadImage("old.mcf");
    ASSERT_TRUE(now);
    if (p.converted) {
        EXPECT_EQ(now->header.version.view(), "09.01");
        EXPECT_EQ(now->records[VirtualRecordNumber(0)].qxt_type, 20);
        EXPECT_EQ(now->records[VirtualRecordNumber(1)].qxt_type, 38);
        EXPECT_EQ(now->records[0].call_number.view(), "10");
    }
    if (p.initialised) {
        EXPECT_TRUE(now->records[0].call_number.empty());
    }
    if (!p.open) {
        EXPECT_EQ(std::memcmp(now.get(), old.get(), sizeof(SYSTEM_CONFIG)), 0);
    }
    if (std::string(p.version).rfind("07.0", 0) == 0) {
        EXPECT_EQ(dialogs.shown.at(0).text,
                  std::string("Found configuration file Rev = ") + p.version + " Convert to Rev 09.01 ? ");
    }
}

// For 07.0x, a yes converts while keeping the data. After a no, the next two replies decide
// initialisation: two yeses initialise, and a final no refuses with the file untouched. For 08.00,
// no conversion is offered: a single no refuses, and two yeses initialise.
INSTANTIATE_TEST_SUITE_P(
    Versions, OldVersionTest,
    ::testing::Values(OldVersionCase{"07.00", {true}, true, true, false},
                      OldVersionCase{"07.01", {true}, true, true, false},
                      OldVersionCase{"07.00", {false, true, true}, true, false, true},
                      OldVersionCase{"07.01", {false, true, false}, false, false, false},
                      OldVersionCase{"08.00", {false}, false, false, false},
                      OldVersionCase{"08.00", {true, true}, true, false, true}));

TEST_F(SessionTest, SaveKeepsEditsAndReopens) {
    auto qx = SampleImage(2);
    StartOn(qx.get());
    session.config().records[0].description = "Reception";
    ASSERT_TRUE(session.SaveFile());
    // The whole save, which includes closing and reopening the file, waits 3500 ms in total.
    EXPECT_EQ(waited, 3500);
    EXPECT_EQ(session.config().records[0].description.view(), "Reception");
    EXPECT_EQ(ReadAll("qx.mnw"), ReadAll("qx.mcf"));
}

TEST_F(SessionTest, SaveAsBackupNameWritesMcfAndOpensIt) {
    auto qx = SampleImage(2);
    StartOn(qx.get());
    session.config().records[0].description = "Copied";
    // The name ends in .mbk, but the image is saved to copy.mcf and that file is opened. Opening
    // it then writes copy.mbk as its backup.
    dialogs.files.push_back("copy.mbk");
    ASSERT_TRUE(session.SaveFileAs());
    EXPECT_EQ(dialogs.filters.back(), "QX Configuration file|*.mcf|QX Backup file|*.mbk");
    EXPECT_EQ(ReadAll("copy.mbk"), ReadAll("copy.mcf"));  // the backup made when copy.mcf was opened
    EXPECT_EQ(ReadAll("copy.mcf"), ReadAll("qx.mcf"));
    EXPECT_EQ(Recent(0), "copy.mcf");
    EXPECT_EQ(Recent(1), "qx.mcf");
    EXPECT_EQ(session.path(), "copy.mcf");
}

TEST_F(SessionTest, SaveAsOntoTheOpenFileKeepsIt) {
    auto qx = SampleImage(2);
    StartOn(qx.get());
    session.config().records[0].description = "Kept";
    std::string abs = fs::absolute("qx.mcf").string();
    // The open file chosen under its absolute path must be neither truncated nor reported as
    // unsaved.
    dialogs.files.push_back(abs);
    ASSERT_TRUE(session.SaveFileAs());
    EXPECT_EQ(fs::file_size("qx.mcf"), kConfigFileSize);
    EXPECT_EQ(session.config().records[0].description.view(), "Kept");
    EXPECT_FALSE(dialogs.ShowedContaining("could not be saved"));
}

TEST_F(SessionTest, FailedSaveAsIsReportedAndTheOldFileReopened) {
    auto qx = SampleImage(2);
    StartOn(qx.get());
    dialogs.files.push_back("no/such/dir/site.mcf");
    // SaveFileAs still returns true. It reports the failed write and reopens qx.mcf without adding
    // a recent entry.
    ASSERT_TRUE(session.SaveFileAs());
    EXPECT_TRUE(dialogs.ShowedContaining(" File no/such/dir/site.mcf could not be saved: "));
    EXPECT_EQ(Recent(0), "qx.mcf");
    EXPECT_EQ(Recent(1), "");
    EXPECT_EQ(session.path(), "qx.mcf");
}

TEST_F(SessionTest, CancelledSaveAsReopens) {
    auto qx = SampleImage(2);
    StartOn(qx.get());
    // With no file queued, the chooser is cancelled. The same file is reopened, and the recent
    // list gets no duplicate.
    EXPECT_TRUE(session.SaveFileAs());
    EXPECT_EQ(Recent(1), "");
}

TEST_F(SessionTest, ExportNewFileWritesTheHandOverCopy) {
    auto qx = SampleImage(2);
    StartOn(qx.get());
    session.config().records[1].call_number = "777";
    // The old copy is removed first, so the comparison proves MakeNewFile wrote it.
    fs::remove("qx.mnw");
    ASSERT_TRUE(session.MakeNewFile());
    EXPECT_EQ(ReadAll("qx.mnw"), ReadAll("qx.mcf"));
    EXPECT_NE(ReadAll("qx.mnw").find("777"), std::string::npos);
}

TEST_F(SessionTest, RecentListShiftsAndDropsTheOldest) {
    auto qx = SampleImage(1);
    StartOn(qx.get());
    // After five opens, the list holds e, d, c, b, a in that order. qx.mcf was the sixth name, so
    // it is dropped.
    for (const char* name : {"a.mcf", "b.mcf", "c.mcf", "d.mcf", "e.mcf"}) {
        WriteImage(name, *qx);
        dialogs.files.push_back(name);
        ASSERT_TRUE(session.OpenFile());
    }
    EXPECT_EQ(Recent(0), "e.mcf");
    EXPECT_EQ(Recent(4), "a.mcf");  // qx.mcf dropped out
    // Index 3 of e, d, c, b, a is b.mcf. Opening it moves b.mcf to the front, and e.mcf drops to
    // index 1.
    ASSERT_TRUE(session.OpenRecent(3));
    EXPECT_EQ(session.path(), "b.mcf");
    EXPECT_EQ(Recent(0), "b.mcf");
    EXPECT_EQ(Recent(1), "e.mcf");
    EXPECT_EQ(caption, "Configuration for Windows  Rev 09.14  File opened = b.mcf");
}

TEST_F(SessionTest, ClearFileInitialisesAfterConfirmation) {
    auto qx = SampleImage(4);
    StartOn(qx.get());
    dialogs.answers = {false};
    // A declined confirmation returns false and leaves the data alone. The next call has no
    // replies queued and is accepted.
    EXPECT_FALSE(session.ClearFile());
    EXPECT_EQ(session.config().records[0].call_number.view(), "10");
    ASSERT_TRUE(session.ClearFile());
    EXPECT_EQ(dialogs.shown.back().text, " Initialize file ? ");
    EXPECT_TRUE(session.config().records[0].call_number.empty());
    EXPECT_EQ(session.config().header.reload_request, 1);
}

TEST_F(SessionTest, HiddenCommandsWriteTheFile) {
    auto qx = SampleImage(3);
    qx->records[0].as<ExtensionBody>().wakeup_active = 1;
    StartOn(qx.get());
    // The false reply is queued before StartOn, so it answers the start-up wake-up prompt and the
    // wake-up stays active.
    dialogs.answers = {false};  // keep the wake-up at start-up
    session.AskToClearLiveData();
    session.CancelAllWakeups();
    EXPECT_EQ(session.config().records[0].as<ExtensionBody>().wakeup_active, 0);
    session.StopProcessor();
    EXPECT_EQ(session.config().header.stop_request, 1);

    dialogs.answers = {false};
    EXPECT_FALSE(session.ChangeAllToHV935());
    EXPECT_EQ(session.config().records[0].qxt_type, 4);
    // Zeroing the reload request first shows that the accepted change is what sets it again.
    session.config().header.reload_request = 0;
    ASSERT_TRUE(session.ChangeAllToHV935());
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(session.config().records[k].qxt_type, 12);
        EXPECT_EQ(session.config().records[k].as<ExtensionBody>().display_mode, 4);
    }
    EXPECT_EQ(session.config().header.reload_request, 1);
}

// The booter moves a hand-over copy in by renaming it over the open file.
// The editor then follows the file, keeping what was edited since the copy
// and what the restarted processor wrote, so that nothing edited is lost.
TEST_F(SessionTest, FollowsTheFileTheBooterMovedInKeepingTheEditsSinceTheCopy) {
    auto image = SampleImage(4);
    // The name has no extension, so the hand-over copy is "configuration_file_new".
    StartOn(image.get(), "configuration_file");
    session.config().records[0].description = "Saved";
    ASSERT_TRUE(session.SaveFile());
    ASSERT_TRUE(fs::exists("configuration_file_new"));
    // The copy exists but has not replaced the file, so there is nothing to follow.
    EXPECT_FALSE(session.FollowReplacedFile());  // not moved in yet
    session.config().records[1].description = "Edited after the copy";
    {
        // This writes to the hand-over copy as the processor would. The block scope releases the
        // copy before the rename.
        ConfigFile moved;
        ASSERT_EQ(moved.Open("configuration_file_new", ConfigFile::Create::Never), platform::MapStatus::Opened);
        EXPECT_EQ(moved->records[0].description.view(), "Saved");
        moved->records[2].description = "Processor";
    }
    fs::rename("configuration_file_new", "configuration_file");
    // The session still maps the file that the rename unlinked.
    EXPECT_TRUE(Mapped("configuration_file (deleted)"));

    ASSERT_TRUE(session.FollowReplacedFile());
    EXPECT_FALSE(Mapped("configuration_file (deleted)"));
    const char* expected[] = {"Saved", "Edited after the copy", "Processor"};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(session.config().records[k].description.view(), expected[k]) << k;
    // Later edits reach the file at the path, which the processor maps.
    session.config().records[3].description = "Later";
    // Reading the file now at the path shows that the session maps the moved-in file itself.
    auto disk = LoadImage("configuration_file");
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->records[1].description.view(), "Edited after the copy");
    EXPECT_EQ(disk->records[3].description.view(), "Later");
    EXPECT_FALSE(session.FollowReplacedFile());

    // A file replaced without a hand-over of ours is not followed.
    WriteImage("configuration_file", *SampleImage(2));
    EXPECT_FALSE(session.FollowReplacedFile());
}

}  // namespace
}  // namespace qx::editor
