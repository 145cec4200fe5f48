// The racksim program running a script: its telephones against the
// processor's end of the pseudo-terminal, played by the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/operations.h"
#include "platform/serial_port.h"
#include "tools/racksim/frame_v2.h"
#include "tools/racksim_boards/extension_sim.h"

// environ is handed to posix_spawn, so the spawned racksim gets the test's own environment.
extern char** environ;

namespace qx::racksim::boards::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Each test gets a fresh temporary directory holding a configuration with one AEXT8 board, the
// script, the tty link, and the child's out and err files. The fixture spawns racksim on that
// directory and plays the processor's end of the link. TearDown kills and reaps any child still
// running, then removes the directory.
class RacksimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "qx-racksim-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        auto config = std::make_unique<SYSTEM_CONFIG>();
        InitialiseFile(*config);
        ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT8, 0, 1, 8), OpResult::Ok);  // board address 1
        // Clears pulse_dial_swedish in the extension body of record 32 before the image is
        // written.
        config->records[32].as<ExtensionBody>().pulse_dial_swedish = 0;
        std::ofstream out(dir_ + "/qx.mcf", std::ios::binary);
        // The structure is written as raw bytes, so the file is exactly sizeof(SYSTEM_CONFIG)
        // long.
        out.write(reinterpret_cast<const char*>(config.get()), sizeof(SYSTEM_CONFIG));
    }
    void TearDown() override {
        // pid_ is -1 when no child was started or Wait already reaped it. waitpid after SIGKILL
        // leaves no zombie behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }

    void Start(const std::string& script) {
        {
            std::ofstream s(dir_ + "/script");
            s << script;
        }
        std::vector<std::string> args = {QX_TEST_BINARY_DIR "/tools/racksim/racksim",
                                         "--quiet",
                                         "--config",
                                         dir_ + "/qx.mcf",
                                         "--link",
                                         dir_ + "/tty",
                                         "--script",
                                         dir_ + "/script"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Descriptors 1 and 2 of the child are opened on out and err, truncated each run, so Read
        // can check them once the child ends.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = dir_ + "/out", err = dir_ + "/err";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // On failure the ASSERT returns only from Start. pid_ is set only by a successful spawn.
        ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // Polls every 5 ms, for up to 5 s, until racksim has created the tty link, then opens it at
    // 115200. Returns false on timeout or when the open fails.
    bool OpenLine() {
        auto end = std::chrono::steady_clock::now() + 5s;
        while (!std::filesystem::exists(dir_ + "/tty")) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return line_.Open(dir_ + "/tty", 115200);
    }

    // Reads single bytes with 50 ms reads and feeds them to the V2 decoder until it yields a
    // message, then returns that message's first length() bytes. Returns empty when nothing
    // completes within timeout_ms. decoder_ is a member, so a frame cut off by the timeout
    // continues on the next call.
    Bytes Next(int timeout_ms = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            uint8_t b;
            if (line_.Read(&b, 1, 50) != platform::SerialPort::Status::Ok) continue;
            auto r = decoder_.Feed(b);
            if (r.message) return Bytes(r.message->bytes.begin(), r.message->bytes.begin() + r.message->length());
        }
        return {};
    }

    // The bytes fill the start of a Message, which EncodeV2 frames; the write must finish within
    // 1000 ms.
    void Send(const Bytes& bytes) {
        Message m;
        std::copy(bytes.begin(), bytes.end(), m.bytes.begin());
        auto frame = EncodeV2(m);
        ASSERT_EQ(line_.Write(frame.data(), frame.size(), 1000), platform::SerialPort::Status::Ok);
    }

    // The exit status, or -1 when it does not end in time.
    int Wait(std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // WNOHANG makes this a poll every 5 ms. Resetting pid_ keeps TearDown from killing a
            // reaped child. Death by signal maps to 128 plus its number, e.g. SIGKILL (9) gives
            // 137.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

    std::string Read(const std::string& name) {
        std::ifstream in(dir_ + "/" + name);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
    pid_t pid_ = -1;
    platform::SerialPort line_;
    DecoderV2 decoder_;
};

TEST_F(RacksimProgram, ScriptRunsThroughAgainstTheProcessorSide) {
    Start("# extension 10 hears dial tone and dials\n"
          "await idle 1/0 5s\n"
          "offhook 1/0\n"
          "await tone 10 dial 5s\n"
          "print dial tone heard\n"
          "dial 1/0 1\n"
          "pulse 1/0 0\n");
    ASSERT_TRUE(OpenLine());
    // The processor brings the line up first; what the phone sends before nobody would read.
    Send({1, 1, 0, 0, 14, ext_op::PortStatus, 1, 0x3F, 1, 1, 1, 0, 0, 0});
    // After the idle port status, the script's offhook shows as line flags 0x04.
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 1, 8, ext_op::LineStatus, 0x04, 0}));
    Send({1, 1, 0, 0, 14, ext_op::PortStatus, 4, 0x3F, 0, 1, 5, 0, 0, 0});
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 1, 8, ext_op::LineStatus, 0x05, '1'}));
    // The DTMF digit arrives as the character '1', while the pulsed 0 arrives as the value 10,
    // matching "10 pulses" in the output.
    EXPECT_EQ(Next(), (Bytes{0, 0, 1, 1, 8, ext_op::LineStatus, 0x05, 10}));
    EXPECT_EQ(Wait(), 0) << Read("err") << Read("out");
    const std::string out = Read("out");
    for (const char* part : {"1/0 (10) goes off hook", "1/0 (10) hears Dial tone", " met: await tone 10 dial 5s\n", " dial tone heard\n",
                             "1/0 (10) dials 1 (DTMF)", "1/0 (10) dials 0 (10 pulses)", "script ran through"})
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out << Read("err");
    EXPECT_EQ(Read("err"), "");
}

TEST_F(RacksimProgram, AwaitThatRunsOutFailsWithTheLine) {
    Start("# nobody rings\nawait ringing 1/1 200ms\nprint never\n");
    EXPECT_EQ(Wait(), 1);
    EXPECT_EQ(Read("err"), "racksim: line 2: await ringing 1/1 200ms: ringing not seen within 200 ms\n");
    EXPECT_EQ(Read("out").find("never"), std::string::npos);
}

// Exit 2 with both bad lines reported, and no tty created, shows the whole script is checked
// before the rack starts.
TEST_F(RacksimProgram, BadScriptIsRefusedBeforeTheRackStarts) {
    Start("offhook 1/0\nbuzz 1/1\nawait tone 1/0 hum 1s\n");
    EXPECT_EQ(Wait(), 2);
    const std::string err = Read("err");
    EXPECT_NE(err.find("script: line 2: unknown command \"buzz\""), std::string::npos) << err;
    EXPECT_NE(err.find("script: line 3: unknown tone \"hum\""), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/tty"));
}

}  // namespace
}  // namespace qx::racksim::boards::test
