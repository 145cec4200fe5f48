// A changed configuration taken over by the running processor: the editor's
// hand-over file in both platform settings, and mode files asked for by a
// caller, on real files in a temporary directory.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/operations.h"
#include "platform/mapped_file.h"
#include "processor/supervision/hand_over.h"
#include "tests/processor/frame/test_util.h"
#include "tests/support/captured_log.h"

namespace qx::supervision {
namespace {

using test::TempDir;

// A fresh image with an AEXT16 and an FIO4 at board slots 0 and 5. Both change flags are cleared,
// so cases see only what the hand-over sets.
std::unique_ptr<SYSTEM_CONFIG> Running() {
    auto c = NewImage();
    InitialiseFile(*c);
    EXPECT_EQ(CreateBoardAt(*c, board_type::AEXT16, 0, 0, 8), OpResult::Ok);
    EXPECT_EQ(CreateBoardAt(*c, board_type::FIO4, 0, 5, 4), OpResult::Ok);
    c->header.reload_request = c->header.numbers_changed = 0;
    return c;
}

// FileSize gives a negative value for a missing file.
bool Exists(const std::string& path) { return platform::FileSize(path) >= 0; }

// The ASSERT returns only from Write, not from the calling case, which then goes on.
void Write(const std::string& path, const void* data, std::size_t size) {
    std::string error;
    ASSERT_TRUE(platform::WriteFileAtomically(path, data, size, &error)) << error;
}

struct Fixture : ::testing::Test {
    // Hooks record into the fixture's counters and lists, and locked runs its function at once
    // while counting calls. StartWatch must succeed before any Tick, because files written earlier
    // are not seen.
    void Make(frame::PlatformSetting setting, platform::Clock& clock) {
        HandOverHooks h;
        h.registry_label = [this](std::string_view t) { labels.emplace_back(t); };
        h.mode_label = [this](std::string_view t) { mode_labels.emplace_back(t); };
        h.flush = [this] { ++flushes; };
        h.request_restart = [this] { ++restarts; };
        h.locked = [this](const std::function<void()>& f) {
            ++locked;
            f();
        };
        hand_over = std::make_unique<ConfigHandOver>(*running, dir.path(), setting, std::move(h), clock);
        ASSERT_TRUE(hand_over->StartWatch());
    }
    // Compares byte by byte so a failure names the first differing offset.
    static ::testing::AssertionResult Same(const SYSTEM_CONFIG& a, const SYSTEM_CONFIG& b) {
        auto* x = reinterpret_cast<const uint8_t*>(&a);
        auto* y = reinterpret_cast<const uint8_t*>(&b);
        for (std::size_t i = 0; i < sizeof a; ++i)
            if (x[i] != y[i]) return ::testing::AssertionFailure() << "first difference at byte " << i;
        return ::testing::AssertionSuccess();
    }

    test::CapturedLog log;
    TempDir dir;
    std::unique_ptr<SYSTEM_CONFIG> running = Running();
    platform::ManualClock fast{platform::ManualClock(platform::WallTime(std::chrono::seconds(1'000'000'000)), true)};
    std::unique_ptr<ConfigHandOver> hand_over;
    std::vector<std::string> labels, mode_labels;
    int flushes = 0, restarts = 0, locked = 0;
};

// ---- "Windows" setting: qx.mnw -------------------------------------------------

TEST_F(Fixture, AHandOverOfTheRunningVersionIsCopiedDeletedAndItsRequestsComeAlong) {
    Make(frame::PlatformSetting::Windows, fast);
    // A copy of the running image with one call number changed and both change flags set.
    auto next = std::make_unique<SYSTEM_CONFIG>(*running);
    PortRecordAt(*next, 0, 1)->call_number = "31";
    next->header.numbers_changed = 1;
    next->header.groups_changed = 1;
    Write(dir / "qx.mnw", next.get(), sizeof *next);
    // One Tick takes the file under locked once: it logs, deletes the file and copies the record
    // and numbers_changed. It clears groups_changed and sets reload_request instead.
    hand_over->Tick();
    EXPECT_TRUE(log.Has("Received new configuration file"));
    EXPECT_FALSE(Exists(dir / "qx.mnw"));
    EXPECT_EQ(PortRecordAt(*running, 0, 1)->call_number.view(), "31");
    EXPECT_EQ(running->header.numbers_changed, 1);
    // Changed service groups need a restart.
    EXPECT_EQ(running->header.groups_changed, 0);
    EXPECT_EQ(running->header.reload_request, 1);
    EXPECT_EQ(locked, 1);
}

// Only the version differs from the running image. The file is deleted with no log and the running
// image stays byte-identical.
TEST_F(Fixture, AHandOverOfAnotherVersionIsDeletedUnlogged) {
    Make(frame::PlatformSetting::Windows, fast);
    auto next = std::make_unique<SYSTEM_CONFIG>(*running);
    next->header.version = "07.01";
    PortRecordAt(*next, 0, 1)->call_number = "31";
    auto before = std::make_unique<SYSTEM_CONFIG>(*running);
    Write(dir / "qx.mnw", next.get(), sizeof *next);
    hand_over->Tick();
    EXPECT_FALSE(Exists(dir / "qx.mnw"));
    EXPECT_TRUE(Same(*running, *before));
    EXPECT_FALSE(log.Has("Received new configuration file"));
}

TEST_F(Fixture, AHandOverOfTheWrongSizeIsLeftUncopiedAndLoggedOnce) {
    Make(frame::PlatformSetting::Windows, fast);
    auto before = std::make_unique<SYSTEM_CONFIG>(*running);
    std::vector<char> shorter(1000, 'x');
    Write(dir / "qx.mnw", shorter.data(), shorter.size());
    hand_over->Tick();
    // A second change in the directory makes the next Tick look at qx.mnw again, which shows the
    // size message is not repeated.
    Write(dir / "other.txt", "x", 1);  // another change in the directory
    hand_over->Tick();
    EXPECT_TRUE(Exists(dir / "qx.mnw"));
    EXPECT_TRUE(Same(*running, *before));
    EXPECT_EQ(log.Count("qx.mnw not taken over: it has 1000 bytes, not 850020"), 1);
}

// qx.mnw is written before StartWatch, so the Tick sees no change and leaves it in place.
TEST_F(Fixture, WithoutAChangeInTheDirectoryNothingIsLookedAt) {
    auto next = std::make_unique<SYSTEM_CONFIG>(*running);
    Write(dir / "qx.mnw", next.get(), sizeof *next);  // before the watch starts
    Make(frame::PlatformSetting::Windows, fast);
    hand_over->Tick();
    EXPECT_TRUE(Exists(dir / "qx.mnw"));
}

// ---- "Linux" setting: configuration_file_new --------------------------------------

TEST_F(Fixture, AValidNewConfigurationFileRestartsTheProcessorAndIsLeftForTheBooter) {
    // A valid configuration_file_new requests one restart with the two labels in order. The file
    // is left for the booter to move.
    Make(frame::PlatformSetting::Linux, fast);
    Write(dir / "configuration_file_new", running.get(), sizeof *running);
    hand_over->Tick();
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(labels, (std::vector<std::string>{"New configuration file received", "Closing down for restart"}));
    EXPECT_TRUE(Exists(dir / "configuration_file_new"));
}

TEST_F(Fixture, ANewConfigurationFileTheBooterWouldRefuseRestartsNothingAndIsLoggedOnce) {
    Make(frame::PlatformSetting::Linux, fast);
    struct Case {
        const char* why;
        std::size_t size;
        const char* version;
    } cases[] = {{"it has 1000 bytes, not 850020", 1000, "09.01"},
                 {"its version is \"07.01\", not \"09.01\"", kConfigFileSize, "07.01"}};
    // Both cases share one hand_over and counters. restarts must stay 0 through both, and each
    // case's distinct message must appear exactly once.
    for (const auto& k : cases) {
        auto next = std::make_unique<SYSTEM_CONFIG>(*running);
        next->header.version = k.version;
        // Only k.size bytes of the image are written, so the first case leaves a truncated file.
        Write(dir / "configuration_file_new", next.get(), k.size);
        hand_over->Tick();
        Write(dir / "other.txt", "x", 1);
        hand_over->Tick();
        EXPECT_EQ(restarts, 0) << k.why;
        EXPECT_EQ(log.Count(std::string("configuration_file_new not taken over: ") + k.why), 1) << log.Text();
        EXPECT_TRUE(Exists(dir / "configuration_file_new"));
    }
}

// ---- Mode files ----------------------------------------------------------------

struct ModeFiles : Fixture {
    // A request on its own thread, taken by one tick.
    bool RequestAndTick(int mode) {
        // Make runs on every call, so a fresh ConfigHandOver wraps whatever running currently
        // holds.
        Make(frame::PlatformSetting::Windows, manual);
        // RequestModeFile blocks its thread until a Tick takes the request. AwaitWaiting(1) holds
        // the Tick back until that request is waiting on the clock, and get() then joins the
        // thread.
        auto result = std::async(std::launch::async, [&] { return hand_over->RequestModeFile(mode); });
        EXPECT_TRUE(manual.AwaitWaiting(1));
        hand_over->Tick();
        return result.get();
    }
    std::unique_ptr<SYSTEM_CONFIG> ModeImage() {
        // Identical to the running image apart from the mode flag, so it passes every match check
        // unless a case changes it.
        auto mode = std::make_unique<SYSTEM_CONFIG>(*running);
        mode->header.is_mode_file = 1;
        return mode;
    }
    platform::ManualClock manual;
};

TEST_F(ModeFiles, AMatchingModeFileReplacesItsMarkedRecordsKeepsTheLiveBlockAndRestarts) {
    QXT_RECORD* ext = PortRecordAt(*running, 0, 2);
    // The running record's live block is filled with 0x5A and the mode record's with zeros.
    // Keeping 0x5A after the load shows the live block is never overwritten.
    auto* live = reinterpret_cast<uint8_t*>(ext) + kLiveBlockBegin;
    std::memset(live, 0x5A, kLiveBlockEnd - kLiveBlockBegin);
    auto mode = ModeImage();
    QXT_RECORD* changed = PortRecordAt(*mode, 0, 2);
    changed->in_mode_changes = 1;
    changed->description = "Night desk";
    std::memset(reinterpret_cast<uint8_t*>(changed) + kLiveBlockBegin, 0, kLiveBlockEnd - kLiveBlockBegin);
    mode->header.service_group_name[3] = "Night";
    // A differing log_level must not be taken, while service_group_name[3] must be.
    mode->header.log_level = 0;  // no other header field is taken
    Write(dir / "Mode3.mcf", mode.get(), sizeof *mode);
    const uint8_t log_level = running->header.log_level;

    EXPECT_TRUE(RequestAndTick(3));
    EXPECT_TRUE(log.Has("Registry: #26 Mode file: Mode3.mcf copied OK"));
    EXPECT_EQ(ext->description.view(), "Night desk");
    EXPECT_EQ(live[0], 0x5A);
    EXPECT_EQ(running->header.service_group_name[3].view(), "Night");
    EXPECT_EQ(running->header.log_level, log_level);
    EXPECT_EQ(running->header.loaded_mode_file, 3);
    EXPECT_EQ(running->header.reload_request, 1);
    EXPECT_EQ(mode_labels, (std::vector<std::string>{"Requested load of Mode3.mcf", "Mode3.mcf"}));
    EXPECT_EQ(hand_over->PendingModeFile(), "");
}

TEST_F(ModeFiles, AModeFileThatCannotBeTakenChangesNothingAndFailsTheCaller) {
    struct Case {
        const char* name;
        std::function<void(SYSTEM_CONFIG&)> change;  // null: no file
        std::size_t size;
        std::vector<std::string> lines;
        bool restart;
    } cases[] = {
        {"missing", nullptr, 0, {"Registry: #27 Mode file: Mode3.mcf could not be opened"}, false},
        {"short", [](SYSTEM_CONFIG&) {}, 4000, {"Registry: #28 Mode file: Mode3.mcf has 4000 bytes, not 850020"}, true},
        {"version", [](SYSTEM_CONFIG& m) { m.header.version = "07.01"; }, kConfigFileSize,
         {"Registry: #23 Mode file: Mode3.mcf file version does not match qx.mcf"}, true},
        {"board",
         [](SYSTEM_CONFIG& m) { m.boards[5].board_type = board_type::AEXT16; },
         kConfigFileSize,
         {"Registry: #24 Mode file: Mode3.mcf board configuration does not match qx.mcf file"},
         true},
        {"record", [](SYSTEM_CONFIG& m) { m.records[kPortRecords + 7].qxt_type = 34; }, kConfigFileSize,
         {"Registry: #25 Mode file: Mode3.mcf does not match the qx.mcf file contents"}, true},
        // Every check runs.
        {"all",
         [](SYSTEM_CONFIG& m) {
             // All three mismatches at once. The expected lines include #23, #24 and #25, so the
             // checks do not stop at the first failure.
             m.header.version = "07.01";
             m.boards[5].board_type = board_type::AEXT16;
             m.records[kPortRecords + 7].qxt_type = 34;
         },
         kConfigFileSize,
         {"#23 Mode file: Mode3.mcf", "#24 Mode file: Mode3.mcf", "#25 Mode file: Mode3.mcf"},
         true},
    };
    for (const auto& k : cases) {
        // Each case starts from a fresh image with loaded_mode_file at -1, so before captures
        // exactly this case's state.
        running = Running();
        running->header.loaded_mode_file = -1;
        mode_labels.clear();
        // Removes the previous case's file; for "missing" nothing is written after this.
        std::remove((dir / "Mode3.mcf").c_str());
        if (k.change) {
            auto mode = ModeImage();
            PortRecordAt(*mode, 0, 2)->in_mode_changes = 1;
            PortRecordAt(*mode, 0, 2)->description = "Night desk";
            k.change(*mode);
            Write(dir / "Mode3.mcf", mode.get(), k.size);
        }
        auto before = std::make_unique<SYSTEM_CONFIG>(*running);
        EXPECT_FALSE(RequestAndTick(3)) << k.name;
        for (const auto& line : k.lines) EXPECT_TRUE(log.Has(line)) << k.name << ": " << line;
        // A restart is requested only when a file existed. reload_request is then reset so the
        // byte comparison covers everything else.
        EXPECT_EQ(running->header.reload_request, k.restart ? 1 : 0) << k.name;
        running->header.reload_request = 0;
        EXPECT_TRUE(Same(*running, *before)) << k.name;
        EXPECT_EQ(mode_labels.back(), "Load of Mode3.mcf failed") << k.name;
    }
}

// Modes 10 and -1 fail with no label and nothing pending.
TEST_F(ModeFiles, AModeOutsideZeroToNineFailsAtOnceShowingNothing) {
    Make(frame::PlatformSetting::Windows, manual);
    EXPECT_FALSE(hand_over->RequestModeFile(10));
    EXPECT_FALSE(hand_over->RequestModeFile(-1));
    EXPECT_TRUE(mode_labels.empty());
    EXPECT_EQ(hand_over->PendingModeFile(), "");
}

// No tick is waited for, so the request fails at once, yet its name stays pending. The next Tick
// still loads it, logs #26 and #37 and asks for a restart, but loaded_mode_file is left at -1.
TEST_F(ModeFiles, ARequestNotTakenInTimeFailsButIsStillLoadedLaterAndLogged) {
    Make(frame::PlatformSetting::Windows, fast);
    auto mode = ModeImage();
    Write(dir / "Mode4.mcf", mode.get(), sizeof *mode);
    EXPECT_FALSE(hand_over->RequestModeFile(4));
    EXPECT_EQ(mode_labels.back(), "Load of Mode4.mcf failed");
    EXPECT_EQ(hand_over->PendingModeFile(), "Mode4.mcf");
    hand_over->Tick();
    EXPECT_TRUE(log.Has("Registry: #26 Mode file: Mode4.mcf copied OK"));
    EXPECT_TRUE(log.Has("Registry: #37 Mode file: Mode4.mcf taken after its caller had given up"));
    EXPECT_EQ(running->header.loaded_mode_file, -1);
    EXPECT_EQ(running->header.reload_request, 1);
}

TEST_F(ModeFiles, ARebuildDropsARequestNotYetTaken) {
    Make(frame::PlatformSetting::Windows, fast);
    EXPECT_FALSE(hand_over->RequestModeFile(4));
    // Dropping the pending request means the next Tick never mentions Mode4.mcf.
    hand_over->ForgetModeRequest();
    hand_over->Tick();
    EXPECT_FALSE(log.Has("Mode4.mcf"));
}

TEST_F(ModeFiles, TwoCallersAtOnceEachGetTheirOwnResult) {
    Make(frame::PlatformSetting::Windows, manual);
    auto mode = ModeImage();
    Write(dir / "Mode1.mcf", mode.get(), sizeof *mode);
    // Each request waits for its own Tick. The first is known to be waiting before the second
    // starts.
    auto first = std::async(std::launch::async, [&] { return hand_over->RequestModeFile(1); });
    ASSERT_TRUE(manual.AwaitWaiting(1));
    auto second = std::async(std::launch::async, [&] { return hand_over->RequestModeFile(2); });
    hand_over->Tick();  // takes Mode1.mcf
    EXPECT_TRUE(first.get());
    // Waits for the second request to be waiting before the Tick that answers it.
    ASSERT_TRUE(manual.AwaitWaiting(1));
    hand_over->Tick();  // Mode2.mcf does not exist
    EXPECT_FALSE(second.get());
    // The failed second request leaves mode file 1 recorded as loaded.
    EXPECT_EQ(running->header.loaded_mode_file, 1);
}

}  // namespace
}  // namespace qx::supervision
