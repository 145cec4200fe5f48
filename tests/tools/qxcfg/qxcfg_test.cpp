// End-to-end tests of qxcfg: the real binary on real files in a temporary
// directory, compared with images built by the library's own operations.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/layout.h"
#include "config/operations.h"

extern char** environ;

namespace {

using qx::SYSTEM_CONFIG;

const std::string kTool = std::string(QX_TEST_BINARY_DIR) + "/tools/qxcfg/qxcfg";

// Holds one run of the tool. The code stays -1 when the tool could not be started or ended by a
// signal, so no expected exit code can match such a run.
struct Result {
    int code = -1;
    std::string out, err;
};

// Reads a whole file as raw bytes. A missing file gives an empty string rather than an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates before writing, so writing an empty string leaves a zero-length file, as the "empty"
// case of WrongFilesAreRefusedUnchanged needs.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The object bytes of an image, exactly sizeof(SYSTEM_CONFIG) of them. Comparing this with
// FileBytes demands that the tool's file matches the in-memory struct in every byte.
std::string BytesOf(const SYSTEM_CONFIG& c) {
    return std::string(reinterpret_cast<const char*>(&c), sizeof c);
}

// The image a fresh init is expected to write: a new image passed through InitialiseFile. Tests
// that build expected files start from this and then apply the library operations the tool should
// have performed.
std::unique_ptr<SYSTEM_CONFIG> FreshImage() {
    auto image = qx::NewImage();
    qx::InitialiseFile(*image);
    return image;
}

class QxcfgTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX with a unique name and creates the directory, so each test gets
    // its own file. path_ is only a name until the test runs init or Save.
    void SetUp() override {
        char name[] = "/tmp/qxcfg_test_XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
        path_ = dir_ + "/qx.mcf";
    }
    // remove_all also takes the stdout and stderr capture files written by Start.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Starts the tool with exactly these arguments; its output goes to
    // files named by `tag`.
    pid_t Start(const std::vector<std::string>& args, const std::string& tag = "") {
        // argv[0] is the tool path and the other entries point into args, which outlives the
        // posix_spawn call. The trailing nullptr ends the list, as exec requires.
        std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The tag keeps concurrent runs apart: two runs with the same tag would write into one
        // pair of files.
        const std::string out = dir_ + "/stdout" + tag, err = dir_ + "/stderr" + tag;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 are opened only in the child and are truncated, so a run never reads
        // the output of an earlier run with the same tag.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, kTool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot return from a function that
        // returns a value. The -1 pid makes Wait give back the code -1 result.
        EXPECT_EQ(rc, 0) << "cannot start " << kTool;
        return rc == 0 ? pid : -1;
    }
    // Blocks until the child ends, then reads the files of the tag. pid and tag must be the ones
    // that were given to Start.
    Result Wait(pid_t pid, const std::string& tag = "") {
        Result r;
        // Start failed: code stays -1 and both outputs stay empty.
        if (pid < 0) return r;
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "qxcfg died with signal " << WTERMSIG(status);
        // A death by signal gives code -1, so no exit-code expectation can match it.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadAll(dir_ + "/stdout" + tag);
        r.err = ReadAll(dir_ + "/stderr" + tag);
        return r;
    }
    // Runs the tool with exactly these arguments.
    Result RunRaw(const std::vector<std::string>& args) { return Wait(Start(args)); }
    // Runs the tool on the test's file.
    Result Run(std::vector<std::string> args) {
        // -f FILE goes before the verb, following the usage line that UsageAndExitCodes expects.
        // args is a copy, so the caller's vector is unchanged.
        args.insert(args.begin(), {"-f", path_});
        return RunRaw(args);
    }
    // Runs and expects success; returns stdout without the final newline.
    std::string Ok(const std::vector<std::string>& args) {
        Result r = Run(args);
        EXPECT_EQ(r.code, 0) << Describe(args) << "\n" << r.err;
        // Only one trailing newline is dropped. "26\n" becomes "26", and a value printed as an
        // empty line becomes "", which the empty call_number and b_groups checks compare against.
        if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r.out;
    }
    // Joins the arguments with single spaces and no quoting, so a value containing spaces reads as
    // several words. The result is used only in traces and failure messages.
    static std::string Describe(const std::vector<std::string>& args) {
        std::string s = "qxcfg";
        for (const auto& a : args) s += " " + a;
        return s;
    }
    // Image reads the file through the library, and Save writes an image back without the tool.
    // Tests use the pair to plant states that the tool itself would refuse to write.
    std::unique_ptr<SYSTEM_CONFIG> Image() { return qx::LoadImage(path_); }
    void Save(const SYSTEM_CONFIG& c) { WriteAll(path_, BytesOf(c)); }
    std::string FileBytes() { return ReadAll(path_); }

    // A small exchange: AEXT16 with 16 lines in rack 1 slot 1, FIO4 with 4
    // lines in slot 2, a ringing group (service 1) and a paging call (2).
    void MakeExchange() {
        Ok({"init"});
        Ok({"add-board", "AEXT16", "1", "1", "16"});
        Ok({"add-board", "FIO4", "1", "2", "4"});
        // add-service prints the number of the new service. It is 1 and then 2 here because these
        // take the first two free records of a fresh file.
        EXPECT_EQ(Ok({"add-service", "ringing-group"}), "1");
        EXPECT_EQ(Ok({"add-service", "Paging call"}), "2");
    }

    std::string dir_, path_;
};

TEST_F(QxcfgTest, InitAndBoardGiveTheLibrarysBytes) {
    Ok({"init"});
    EXPECT_EQ(FileBytes(), BytesOf(*FreshImage()));

    Ok({"add-board", "aext16", "1", "1", "16"});
    auto expected = FreshImage();
    // The expected image repeats the tool's steps: the slot is first emptied with a board of type
    // 0 and no lines, then the board is created. Rack 1 slot 1 on the command line is the
    // zero-based address (0, 0) in the library, and the lowercase "aext16" is accepted as the
    // type.
    ASSERT_EQ(qx::CreateBoard(*expected, 0, qx::PackAddressByte(0, 0), 0), qx::OpResult::Ok);
    ASSERT_EQ(qx::CreateBoard(*expected, qx::board_type::AEXT16, qx::PackAddressByte(0, 0), 16), qx::OpResult::Ok);
    expected->header.directory_refresh = 1;  // as the editor's rack window leaves it
    EXPECT_EQ(FileBytes(), BytesOf(*expected));
    // Each of the 16 lines took a number, which leaves the counter at 26. Later tests rely on this
    // value.
    EXPECT_EQ(Ok({"get", "header", "next_call_number"}), "26");
    EXPECT_EQ(Ok({"get", "port", "1", "1", "26", "qxt_type"}), "2");  // the DX
}

TEST_F(QxcfgTest, SetAndGetRoundTrip) {
    MakeExchange();
    struct Case {
        std::vector<std::string> set, get;
        std::string value;
    };
    // Each case sets fields and reads one back through get. The cases run in order on one file, so
    // later ones see earlier changes. For example, port 1 1 2 turns b_equals_a off in the same
    // command before setting a_groups. The cases cover edge values: an empty text, -1, the lowest
    // 32-bit integer, index 64 and index 10 as the last valid ones, and a 98-character
    // description.
    const Case cases[] = {
        {{"set-header", "installation_id=Site 7 / east"}, {"header", "installation_id"}, "Site 7 / east"},
        {{"set-header", "service_group_name[2]=Kitchen"}, {"header", "service_group_name[2]"}, "Kitchen"},
        {{"set-header", "service_group_name[64]="}, {"header", "service_group_name[64]"}, ""},
        {{"set-header", "loaded_mode_file=-1"}, {"header", "loaded_mode_file"}, "-1"},
        {{"set-header", "next_call_number=500", "log_level=2"}, {"header", "next_call_number"}, "500"},
        {{"set-port", "1", "1", "1", "description=Reception desk"}, {"port", "1", "1", "1", "description"}, "Reception desk"},
        {{"set-port", "1", "1", "1", "call_number=#200"}, {"port", "1", "1", "1", "call_number"}, "#200"},
        {{"set-port", "1", "1", "1", "hot_number[10]=12345"}, {"port", "1", "1", "1", "hot_number[10]"}, "12345"},
        {{"set-port", "1", "1", "2", "b_equals_a=0", "a_groups=2,40"}, {"port", "1", "1", "2", "a_groups"}, "2,40"},
        {{"set-port", "1", "1", "2", "b_groups=none"}, {"port", "1", "1", "2", "b_groups"}, ""},
        // While B part = A part, A follows groups 1..32 of B.
        {{"set-port", "1", "1", "3", "b_groups=3,33"}, {"port", "1", "1", "3", "a_groups"}, "3"},
        {{"set-port", "1", "2", "1", "rx_level=-15"}, {"port", "1", "2", "1", "rx_level"}, "-15"},
        {{"set-port", "1", "2", "1", "route_night[5]=0123"}, {"port", "1", "2", "1", "route_night[5]"}, "0123"},
        {{"set-port", "1", "2", "1", "trunk_word_1=-2147483648"}, {"port", "1", "2", "1", "trunk_word_1"}, "-2147483648"},
        {{"set-port", "1", "1", "27", "power_supply_number=2"}, {"port", "1", "1", "27", "power_supply_number"}, "2"},
        {{"set-service", "1", "members[10]=99"}, {"service", "1", "members[10]"}, "99"},
        {{"set-service", "2", "priority=6", "a_groups=33,64"}, {"service", "2", "a_groups"}, "33,64"},
        {{"set-service", "2", "priority=6"}, {"service", "2", "priority"}, "6"},
        {{"set-port", "1", "1", "4", "description=" + std::string(98, 'd')}, {"port", "1", "1", "4", "description"},
         std::string(98, 'd')},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE names the failing case in every expectation of this iteration.
        SCOPED_TRACE(Describe(c.set));
        Ok(c.set);
        // get followed by the case's path, for example "get port 1 1 1 description".
        std::vector<std::string> get{"get"};
        get.insert(get.end(), c.get.begin(), c.get.end());
        EXPECT_EQ(Ok(get), c.value);
    }
    EXPECT_EQ(Ok({"get", "board", "1", "2", "line_count"}), "4");
    // The whole sequence must still leave a file in which check finds no problems.
    Ok({"check"});
}

TEST_F(QxcfgTest, RefusedCommandsLeaveTheFileAsItWas) {
    MakeExchange();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string error;  // part of the message
    };
    // Exit code 2 marks a malformed command line: a missing =VALUE or LINES, or a word where a
    // number belongs. Code 1 marks a well-formed command whose value, field, record or position is
    // refused. The error text only has to appear somewhere in stderr. The third case pairs a valid
    // field with an invalid one, so the whole command is dropped. next_call_number appears twice:
    // 1000000000 fits in 32 bits yet is refused, while 99999999999 does not fit at all.
    const Case cases[] = {
        {{"set-port", "1", "1", "1", "display_mode=5"}, 1, "display_mode: expected 0..4"},
        {{"set-port", "1", "1", "1", "call_number=1234567890"}, 1, "at most 9 characters"},
        {{"set-port", "1", "1", "1", "description=fine", "display_mode=5"}, 1, "nothing written"},
        {{"set-port", "1", "1", "1", "a_groups=65"}, 1, "1..64"},
        {{"set-port", "1", "1", "1", "a_groups=2"}, 1, "b_equals_a"},
        {{"set-port", "1", "1", "1", "qxt_type=5"}, 1, "set-port-type"},
        {{"set-port", "1", "1", "1", "board_address=3"}, 1, "position"},
        {{"set-port", "1", "1", "1", "hot_number=1"}, 1, "hot_number[1]"},
        {{"set-port", "1", "1", "1", "hot_number[11]=1"}, 1, "outside 1..10"},
        {{"set-port", "1", "1", "1", "hot_number[2]=123456"}, 1, "at most 5"},
        {{"set-port", "1", "1", "1", "description=tab\there"}, 1, "printable"},
        {{"set-port", "1", "1", "1", "no_such_field=1"}, 1, "no field"},
        {{"set-port", "1", "1", "1", "trunk_word_1=1"}, 1, "no field"},  // not a field of an extension
        {{"set-port", "1", "1", "30", "description=x"}, 1, "no port"},
        {{"set-port", "1", "1", "1", "description"}, 2, "FIELD=VALUE"},
        {{"set-port", "1", "2", "1", "rx_level=16"}, 1, "-15..15"},
        {{"set-port", "1", "1", "27", "power_supply_number=3"}, 1, "1..2"},
        {{"set-header", "log_level=3"}, 1, "0..2"},
        {{"set-header", "pccp_port=Com5"}, 1, "Com1"},
        {{"set-header", "version=07.01"}, 1, "init and convert"},
        {{"set-header", "next_call_number=1000000000"}, 1, "next_call_number"},
        {{"set-header", "next_call_number=99999999999"}, 1, "32-bit"},
        {{"set-header", "loaded_mode_file=10"}, 1, "-1..9"},
        {{"set-header", "service_group_name[65]=x"}, 1, "outside 1..64"},
        {{"set-header", "service_group_name[2]=" + std::string(64, 'n')}, 1, "at most 63"},
        {{"set-service", "3", "description=x"}, 1, "free"},
        {{"set-service", "2", "priority=2"}, 1, "1,5,6"},
        {{"set-service", "2", "b_equals_a=1"}, 1, "b_equals_a"},
        {{"set-service", "251", "description=x"}, 1, "outside 1..250"},
        {{"add-board", "AEXT16", "1", "3", "12"}, 1, "8, 16 or 24"},
        {{"add-board", "AEXT16", "1", "3"}, 2, "LINES"},
        {{"add-board", "FIO4", "1", "3", "3"}, 1, "2 or 4"},
        {{"add-board", "FIO2", "1", "3", "2"}, 2, "no LINES"},
        {{"add-board", "9", "1", "3"}, 1, "cannot be added"},
        {{"add-board", "BOGUS", "1", "3"}, 1, "unknown board type"},
        {{"add-board", "AEXT8", "3", "1"}, 1, "rack 3 outside 1..2"},
        {{"add-board", "AEXT8", "1", "19"}, 1, "slot 19 outside 1..18"},
        {{"add-board", "AEXT8", "1", "0"}, 1, "slot 0"},
        {{"add-board", "AEXT8", "one", "1"}, 2, "number"},
        {{"set-port-type", "1", "1", "17", "extension"}, 1, "individuals 1..16"},
        {{"set-port-type", "1", "1", "26", "extension"}, 1, "not a port"},
        {{"set-port-type", "1", "2", "1", "extension"}, 1, "none, trunk, audio or relay"},
        {{"set-port-type", "1", "3", "1", "extension"}, 1, "No Board"},
        {{"set-port-type", "1", "1", "1", "14"}, 1, "Real Time Clock"},
        {{"set-port-type", "1", "1", "1", "teapot"}, 1, "unknown port type"},
        {{"add-service", "21"}, 1, "cannot be added"},
        {{"add-service", "NULL_VIRTUAL"}, 1, "cannot be added"},
        {{"add-service", "teapot"}, 1, "unknown service type"},
        {{"add-service", "alarm", "alarm_tone=9"}, 1, "1..8"},
        {{"remove-service", "3"}, 1, "free"},
        {{"remove-service", "0"}, 1, "outside"},
        {{"convert"}, 1, "only \"07.00\" and \"07.01\""},
        {{"init"}, 1, "exists"},
        {{"get", "port", "1", "1", "1", "no_such_field"}, 1, "no field"},
    };
    // Every refused case is compared with this single snapshot, because none of them may change
    // the file.
    const std::string before = FileBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        // ASSERT stops at the first case that changed the file, since every later comparison would
        // then fail for that reason alone.
        ASSERT_EQ(FileBytes(), before);
    }
}

TEST_F(QxcfgTest, ExhaustedNumbersRefuseTheWholeBoardChange) {
    MakeExchange();
    // From 999999990, a 24-line board would need numbers up to 999999990 + 23 = 1000000013, which
    // has 10 digits. Eight lines end at 999999997, which still fits.
    Ok({"set-header", "next_call_number=999999990"});
    const std::string before = FileBytes();
    // The slot is emptied first on the private copy, then the new board is refused.
    Result r = Run({"add-board", "AEXT16", "1", "1", "24"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("10 or more digits"), std::string::npos) << r.err;
    // The existing 16-line board in slot 1 survives, although the refused change had removed it on
    // the copy.
    EXPECT_EQ(FileBytes(), before);
    Ok({"add-board", "AEXT8", "1", "3"});  // 8 numbers still fit
    // Port 8 of the new board gets 999999990 + 7.
    EXPECT_EQ(Ok({"get", "port", "1", "3", "8", "call_number"}), "999999997");
}

TEST_F(QxcfgTest, BoardAndPortChangesFollowTheEditor) {
    MakeExchange();
    const std::string before = FileBytes();
    // Adding the identical board again is a no-op and leaves every byte as it was.
    Ok({"add-board", "AEXT16", "1", "1", "16"});  // the same board again
    EXPECT_EQ(FileBytes(), before);

    // A different line count replaces the board, and the new one takes fresh numbers from the
    // counter. Port 1 gets 26 and port 24 gets 26 + 23 = 49, so the counter ends at 50.
    Ok({"add-board", "AEXT16", "1", "1", "24"});  // more lines: a new board
    EXPECT_EQ(Ok({"get", "board", "1", "1", "line_count"}), "24");
    EXPECT_EQ(Ok({"get", "port", "1", "1", "1", "call_number"}), "26");
    EXPECT_EQ(Ok({"get", "port", "1", "1", "24", "call_number"}), "49");

    // An extension made an intercom station keeps its number and description.
    Ok({"set-port", "1", "1", "3", "description=Gate"});
    Ok({"set-port-type", "1", "1", "3", "intercom"});
    // Type 11 is the intercom type set just above. Number 28 is 26 + 2, the number port 3 got from
    // the 24-line board.
    EXPECT_EQ(Ok({"get", "port", "1", "1", "3", "qxt_type"}), "11");
    EXPECT_EQ(Ok({"get", "port", "1", "1", "3", "call_number"}), "28");
    EXPECT_EQ(Ok({"get", "port", "1", "1", "3", "description"}), "Gate");
    EXPECT_EQ(Ok({"get", "port", "1", "1", "3", "tone_before_disconnect"}), "1");
    // An empty port becomes an extension with a number of its own (the
    // factory of the intercom station took 50 from the counter, as in the editor).
    Ok({"set-port-type", "1", "1", "4", "none"});
    EXPECT_EQ(Ok({"get", "port", "1", "1", "4", "call_number"}), "");
    Ok({"set-port-type", "1", "1", "4", "extension"});
    EXPECT_EQ(Ok({"get", "port", "1", "1", "4", "call_number"}), "51");

    // Removing the FIO4 in rack 1 slot 2 must reset every individual of BoardIndex(0, 1) to type
    // 0, and check must still pass afterwards.
    Ok({"remove-board", "1", "2"});
    auto image = Image();
    for (int i = 0; i < qx::kIndividualsPerBoard; ++i)
        EXPECT_EQ(qx::PortRecordAt(*image, qx::BoardIndex(0, 1), i)->qxt_type, 0) << i;
    Ok({"check"});
}

TEST_F(QxcfgTest, RequestBytesFollowWhatChanged) {
    MakeExchange();
    struct Case {
        std::vector<std::string> args;
        int numbers_changed, reload_request, directory_refresh, groups_changed;
    };
    // The four numbers are the header bytes expected after each command alone. The cases run in
    // order on one file: remove-board 1 3 takes away the FIO2 added by the case before it. The
    // last two rows repeat an existing state, so they must raise nothing.
    const Case cases[] = {
        {{"set-port", "1", "1", "1", "call_number=300"}, 1, 0, 1, 0},
        {{"set-port", "1", "1", "1", "description=Desk"}, 0, 0, 1, 0},
        {{"set-port", "1", "1", "1", "b_equals_a=0", "a_groups=2"}, 0, 0, 1, 1},
        {{"set-port", "1", "1", "1", "b_groups=3"}, 0, 0, 1, 1},
        {{"set-service", "1", "call_number=#77"}, 1, 0, 1, 0},
        {{"set-service", "1", "members[2]=11"}, 0, 0, 1, 0},
        {{"set-header", "next_call_number=40"}, 0, 0, 0, 0},
        {{"add-board", "FIO2", "1", "3"}, 0, 1, 1, 0},  // new ports come with their groups
        {{"remove-board", "1", "3"}, 0, 1, 1, 0},
        {{"set-port-type", "1", "1", "2", "talkback"}, 0, 1, 1, 0},
        {{"add-service", "alarm"}, 0, 1, 1, 0},
        {{"remove-service", "1"}, 0, 1, 1, 0},
        {{"add-board", "AEXT16", "1", "1", "16"}, 0, 0, 0, 0},  // unchanged
        {{"set-port-type", "1", "1", "2", "talkback"}, 0, 0, 0, 0},  // unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        // All four flags are reset before every command, so each row sees only the effects of its
        // own command.
        Ok({"set-header", "numbers_changed=0", "reload_request=0", "directory_refresh=0", "groups_changed=0"});
        Ok(c.args);
        auto image = Image();
        EXPECT_EQ(image->header.numbers_changed, c.numbers_changed);
        EXPECT_EQ(image->header.reload_request, c.reload_request);
        EXPECT_EQ(image->header.directory_refresh, c.directory_refresh);
        EXPECT_EQ(image->header.groups_changed, c.groups_changed);
    }
}

TEST_F(QxcfgTest, RemoveServiceFreesTheRecordForTheNextOne) {
    MakeExchange();
    Ok({"remove-service", "1"});
    auto image = Image();
    // Record 0 is service 1. After removal it is a free NullVirtual record again, with no
    // destination, no number and no A groups.
    const auto& r = *qx::VirtualRecordAt(*image, 0);
    EXPECT_EQ(r.qxt_type, qx::qxt_type::NullVirtual);
    EXPECT_EQ(r.dst, 0);
    EXPECT_TRUE(r.call_number.empty());
    EXPECT_FALSE(r.a_groups.any());
    // Service 2 keeps its number #08: removing one service does not renumber the others.
    EXPECT_EQ(Ok({"get", "service", "2", "call_number"}), "#08");
    EXPECT_EQ(Run({"remove-service", "1"}).code, 1);
    // The freed record is taken first, so the new conference becomes service 1 again. The next
    // service, given by its numeric type 38, lands in the next free record and becomes service 3.
    EXPECT_EQ(Ok({"add-service", "conference", "members[1]=10", "members[2]=11"}), "1");
    EXPECT_EQ(Ok({"get", "service", "1", "members[2]"}), "11");
    EXPECT_EQ(Ok({"add-service", "38"}), "3");
}

TEST_F(QxcfgTest, ParallelRunsDoNotLoseChanges) {
    Ok({"init"});
    constexpr int kRuns = 8;
    pid_t pids[kRuns];
    // Eight tool processes run at once on the same file, each adding one service. Distinct tags
    // keep their outputs apart.
    for (int i = 0; i < kRuns; ++i)
        pids[i] = Start({"-f", path_, "add-service", "pickup", "description=run " + std::to_string(i)},
                        std::to_string(i));
    std::set<std::string> numbers;
    for (int i = 0; i < kRuns; ++i) {
        Result r = Wait(pids[i], std::to_string(i));
        EXPECT_EQ(r.code, 0) << r.err;
        numbers.insert(r.out);
    }
    // Eight distinct printed numbers, eight distinct descriptions in records 0..7, and record 8 as
    // the first free one together show that no run overwrote the record of another.
    EXPECT_EQ(numbers.size(), std::size_t(kRuns));
    auto image = Image();
    std::set<std::string> descriptions;
    for (int v = 0; v < kRuns; ++v) descriptions.insert(qx::VirtualRecordAt(*image, v)->description.str());
    EXPECT_EQ(descriptions.size(), std::size_t(kRuns));
    EXPECT_EQ(qx::FindFreeVirtual(*image), kRuns);
}

TEST_F(QxcfgTest, FullServiceTableIsRefusedUnchanged) {
    Ok({"init"});
    auto image = Image();
    // Every one of the kVirtualRecords records is taken through the library, then the image is
    // written without the tool.
    for (int v = 0; v < qx::kVirtualRecords; ++v) qx::CreateService(*image, v, qx::qxt_type::NewDialTone);
    Save(*image);
    const std::string before = FileBytes();
    Result r = Run({"add-service", "pickup"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Too many virtuals"), std::string::npos) << r.err;
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(QxcfgTest, WrongFilesAreRefusedUnchanged) {
    // A fixed seed makes the garbage bytes the same on every run.
    std::mt19937 random(4711);
    std::string garbage(qx::kConfigFileSize, '\0');
    for (auto& b : garbage) b = static_cast<char>(random());
    auto old = FreshImage();
    old->header.version = "07.01";
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"empty", ""},
        {"short", std::string(1000, '\x55')},
        {"one byte short", std::string(qx::kConfigFileSize - 1, '\0')},
        {"one byte long", BytesOf(*FreshImage()) + "x"},
        {"garbage", garbage},
        {"old version", BytesOf(*old)},
    };
    // Reading and writing verbs alike, including init without --force, must exit 1 with a message
    // and leave the bytes exactly as they were written.
    const std::vector<std::vector<std::string>> verbs = {
        {"set-header", "log_level=2"}, {"add-board", "AEXT8", "1", "1"}, {"set-port-type", "1", "1", "1", "extension"},
        {"add-service", "pickup"},     {"remove-service", "1"},          {"set-port", "1", "1", "1", "description=x"},
        {"get", "header", "log_level"}, {"init"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        WriteAll(path_, f.bytes);
        for (const auto& v : verbs) {
            SCOPED_TRACE(Describe(v));
            Result r = Run(v);
            EXPECT_EQ(r.code, 1);
            EXPECT_FALSE(r.err.empty());
            ASSERT_EQ(FileBytes(), f.bytes);
        }
        // A wrongly sized file is refused even by init --force, dump and check, and check reports
        // the size on stdout. A right-sized file can still be dumped but fails check.
        const bool right_size = f.bytes.size() == qx::kConfigFileSize;
        if (!right_size) {
            EXPECT_EQ(Run({"init", "--force"}).code, 1);
            EXPECT_EQ(Run({"dump"}).code, 1);
            Result r = Run({"check"});
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.out.find("bytes, expected 850020"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(Run({"dump", "--full"}).code, 0);
            EXPECT_EQ(Run({"check"}).code, 1);
        }
        // convert is tried only on files that are not the old version. The old-version file is
        // therefore never converted here and is still old at the end.
        if (f.bytes != BytesOf(*old)) {
            EXPECT_EQ(Run({"convert"}).code, 1);
        }
        ASSERT_EQ(FileBytes(), f.bytes);
    }
    Result r = Run({"set-header", "log_level=2"});  // still the old-version file
    // For the old version, the refusal points to convert.
    EXPECT_NE(r.err.find("convert"), std::string::npos) << r.err;
}

TEST_F(QxcfgTest, CheckReportsBrokenRecords) {
    MakeExchange();
    Result clean = Run({"check"});
    EXPECT_EQ(clean.code, 0) << clean.out;
    EXPECT_EQ(clean.out, "no problems\n");

    auto image = Image();
    // Record indices 2, 3 and 4 of board 0 appear as individuals 3, 4 and 5 in the messages, which
    // count from 1. The call number gets all ten bytes set to '7' with no NUL.
    qx::PortRecordAt(*image, 0, 2)->qxt_type = 99;
    std::memset(qx::PortRecordAt(*image, 0, 3)->call_number.c, '7', 10);
    qx::PortRecordAt(*image, 0, 4)->port().board_address = 77;
    Save(*image);
    Result r = Run({"check"});
    EXPECT_EQ(r.code, 1);
    for (const char* expected : {"port rack 1 slot 1 individual 3: qxt_type 99: ERROR in QXT type",
                                 "port rack 1 slot 1 individual 4: call_number has no terminating NUL",
                                 "port rack 1 slot 1 individual 5: board_address 77 differs from its slot",
                                 "3 problems"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;

    Result dump = Run({"dump"});
    EXPECT_EQ(dump.code, 0);
    EXPECT_NE(dump.out.find("ERROR in QXT type (99)"), std::string::npos);
    // dump prints exactly those ten digits followed by a space, so it stops at the end of the
    // field.
    EXPECT_NE(dump.out.find("7777777777 "), std::string::npos);  // bounded to its 10 bytes
}

TEST_F(QxcfgTest, DumpAndCheckSurviveRandomBytes) {
    std::mt19937 random(20261212);
    std::string bytes(qx::kConfigFileSize, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    WriteAll(path_, bytes);
    // Both dump forms must exit 0 on random bytes, name at least one bad value, and print only
    // printable ASCII and newlines.
    for (const auto& args : {std::vector<std::string>{"dump"}, {"dump", "--full"}}) {
        Result r = Run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("ERROR in"), std::string::npos);
        // ASSERT stops at the first bad character instead of reporting one failure per byte.
        for (char ch : r.out) ASSERT_TRUE(ch == '\n' || (ch >= 0x20 && ch <= 0x7e)) << int(ch);
    }
    EXPECT_EQ(Run({"check"}).code, 1);
    // dump and check only read the file.
    EXPECT_EQ(FileBytes(), bytes);
}

TEST_F(QxcfgTest, InitForceReinitialisesInPlace) {
    MakeExchange();
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    // This mapping is opened before the tool runs and stays open throughout the run.
    qx::ConfigFile mapped;  // another program holding the file
    ASSERT_EQ(mapped.Open(path_, qx::ConfigFile::Create::Never), qx::platform::MapStatus::Opened);

    Ok({"init", "--force"});
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    // The same inode shows that the file was rewritten in place rather than replaced, which is why
    // the open mapping also sees the fresh image.
    EXPECT_EQ(after.st_ino, before.st_ino);
    auto fresh = FreshImage();
    EXPECT_EQ(std::memcmp(&mapped.config(), fresh.get(), sizeof(SYSTEM_CONFIG)), 0);
    EXPECT_EQ(FileBytes(), BytesOf(*fresh));
}

TEST_F(QxcfgTest, ConvertGivesTheLibrarysBytes) {
    auto old = FreshImage();
    old->header.version = "07.01";
    for (int v = 0; v < qx::kVirtualRecords; ++v) qx::VirtualRecordAt(*old, v)->qxt_type = 14;  // old free record
    // Record 3 is service 4, which convert must turn into type 38. The expected bytes come from
    // the library's ConvertFile applied to a copy of the same image.
    qx::VirtualRecordAt(*old, 3)->qxt_type = 32;                                                // old conference
    Save(*old);
    Ok({"convert"});
    auto expected = qx::NewImage();
    std::memcpy(expected.get(), old.get(), sizeof(SYSTEM_CONFIG));
    qx::ConvertFile(*expected);
    EXPECT_EQ(FileBytes(), BytesOf(*expected));
    EXPECT_EQ(Ok({"get", "service", "4", "qxt_type"}), "38");
    // A converted file is no longer the old version, so a second convert is refused.
    EXPECT_EQ(Run({"convert"}).code, 1);
}

TEST_F(QxcfgTest, UsageAndExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // These run without -f on the test's file. Code 2 means a wrong command line: no verb, an
    // unknown verb or option, -f without a file, or missing arguments. Code 1 means the named file
    // or its directory does not exist.
    const Case cases[] = {
        {{}, 2},
        {{"--help"}, 0},
        {{"frobnicate"}, 2},
        {{"-f"}, 2},
        {{"--bogus", "dump"}, 2},
        {{"-f", "/nonexistent/qx.mcf", "dump"}, 1},
        {{"-f", "/nonexistent/qx.mcf", "check"}, 1},
        {{"-f", "/nonexistent/dir/qx.mcf", "init"}, 1},
        {{"-f", "/nonexistent/qx.mcf", "set-header", "log_level=1"}, 1},
        {{"add-board"}, 2},
        {{"get"}, 2},
        {{"get", "anything", "x"}, 2},
        {{"dump", "--wide"}, 2},
        {{"init", "--forse"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        Result r = RunRaw(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code != 0) {
            // Every failure must explain itself on stderr.
            EXPECT_FALSE(r.err.empty());
        }
    }
    for (const char* verb : {"init", "add-board", "remove-board", "set-port-type", "set-header", "set-port",
                             "add-service", "set-service", "remove-service", "get", "convert", "dump", "check"}) {
        Result r = RunRaw({verb, "--help"});
        EXPECT_EQ(r.code, 0) << verb;
        // rfind(x, 0) == 0 tests that the output starts with x: the help of each verb begins with
        // its own usage line.
        EXPECT_EQ(r.out.rfind(std::string("usage: qxcfg [-f FILE] ") + verb, 0), 0u) << r.out;
    }
    EXPECT_NE(RunRaw({"--help"}).out.find("reload_request"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/qx.mcf"));
}

}  // namespace
