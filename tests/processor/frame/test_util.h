// Helpers of the frame's tests: temporary exchange directories, valid
// configuration files, pseudo-terminals and child processes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/codes.h"
#include "config/config_file.h"
#include "config/operations.h"
#include "platform/mapped_file.h"

// Child reads this to copy the test process's environment into each spawned program, leaving out
// any name the caller overrides.
extern char** environ;

namespace qx::test {

namespace fs = std::filesystem;

// A uniquely named directory under the system temporary directory, removed together with its
// contents when the object is destroyed.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer;
        // pattern.data() gives one.
        std::string pattern = (fs::temp_directory_path() / "qx-frame-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails or the
        // directory is already gone.
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    // Joins with a plain slash and returns a std::string, so `*dir / "notify"` can be passed
    // straight to calls that take strings.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A missing file reads as an empty string rather than an error, so polling loops such as
// WrittenLine can call this before the file exists.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The inner scope closes and flushes the stream before chmod, so the mode is applied to the
// finished file.
inline void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(path.c_str(), mode);
}

// A configuration made the way the configuration tool makes one.
inline std::unique_ptr<SYSTEM_CONFIG> ValidImage() {
    auto image = NewImage();
    InitialiseFile(*image);
    // EXPECT rather than ASSERT, because gtest's ASSERT returns from the function and so needs a
    // void return.
    EXPECT_EQ(CreateBoardAt(*image, board_type::AEXT8, 0, 1, 8), OpResult::Ok);
    return image;
}

inline void WriteConfig(const std::string& path, const std::function<void(SYSTEM_CONFIG&)>& edit = {}) {
    auto image = ValidImage();
    if (edit) edit(*image);
    std::string error;
    // A failed ASSERT here returns only from WriteConfig; the calling test goes on, with the fatal
    // failure recorded.
    ASSERT_TRUE(platform::WriteFileAtomically(path, image.get(), sizeof *image, &error)) << error;
}

// The slave side of a pseudo-terminal: the rack's end of the serial line.
class Pty {
public:
    Pty() {
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_CLOEXEC
        // keeps the master out of spawned children.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // slave_ stays empty unless all three calls succeed; ptsname's buffer is copied into the
        // string at once.
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
    }
    ~Pty() {
        if (master_ >= 0) ::close(master_);
    }
    const std::string& slave() const { return slave_; }

private:
    int master_ = -1;
    std::string slave_;
};

// Polls f every 10 ms until it holds, then tries it once more after the deadline, so a condition
// that comes true right at the limit still counts.
template <class F>
bool Eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

// A program run in a directory, its standard error kept in a file there.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& dir,
          const std::map<std::string, std::string>& env = {}) {
        // A counter numbers each child's stderr file, so several children in one directory do not
        // overwrite each other.
        err_path_ = dir + "/.stderr-" + std::to_string(counter()++);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        // Descriptor 2 is redirected in the child only; the test's own stderr is untouched.
        posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            // Drops inherited variables whose name appears in env; an entry without '=' is
            // compared as a whole.
            if (!env.count(s.substr(0, s.find('=')))) envs.push_back(s);
        }
        for (auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        // posix_spawn does no PATH search, so argv[0] must be a path. On failure pid_ is -1 and
        // started() is false.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        // A child still running is killed and then reaped, so no zombie is left behind.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            Wait(std::chrono::seconds(5));
        }
    }
    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // The exit status, or -1 when it did not end in time (-2: killed by a signal).
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        // The status is cached, because once reaped the pid cannot be waited for again.
        if (exited_) return status_;
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
                return status_;
            }
            // A timeout returns -1 and leaves the child unreaped, so a later Wait or Running can
            // still collect it.
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool Running() {
        if (exited_) return false;
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            return false;
        }
        return true;
    }
    std::string Stderr() const { return ReadText(err_path_); }

private:
    // A function-local static needs no out-of-class definition, even though this header is
    // included by several test files.
    static int& counter() {
        static int n = 0;
        return n;
    }
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string err_path_;
};

// True once `path` holds a complete line (a script has finished writing it).
inline bool WrittenLine(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return Eventually([&] {
        std::string text = ReadText(path);
        // A file that is empty or lacks a final newline is treated as still being written.
        return !text.empty() && text.back() == '\n';
    }, limit);
}

// QX_TEST_BINARY_DIR is a macro that this header does not define; the program paths below are
// built from it.
inline std::string BinaryDir() { return QX_TEST_BINARY_DIR; }
inline std::string ProcessorPath() { return BinaryDir() + "/processor/frame/QXproces"; }
inline std::string QxctlPath() { return BinaryDir() + "/tools/qxctl/qxctl"; }
inline std::string BooterPath() { return BinaryDir() + "/tools/booter/booter.exe"; }

}  // namespace qx::test
