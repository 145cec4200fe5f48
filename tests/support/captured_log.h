// Installs a logger writing to a temporary file for the life of a test, and
// reads back what the code under test logged.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "processor/frame/log.h"

namespace qx::test {

class CapturedLog {
public:
    CapturedLog() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qx-log-XXXXXX").string();
        // mkdtemp fills in the trailing XXXXXX of the buffer in place, so each log gets its own
        // directory.
        dir_ = ::mkdtemp(pattern.data());
        logger_ = std::make_unique<frame::Logger>(dir_ + "/log.txt", platform::Clock::Real());
        logger_->SetMemo(&memo_);
        frame::InstallLogger(logger_.get());
    }
    ~CapturedLog() {
        // The logger is uninstalled before its directory is removed.
        frame::InstallLogger(nullptr);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ec);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string Text() const {
        std::ifstream in(dir_ + "/log.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int Count(const std::string& what) const {
        std::string t = Text();
        int n = 0;
        // The search resumes one character after each hit, so overlapping hits count: "aa" in
        // "aaa" counts 2.
        for (auto at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
        return n;
    }
    bool Has(const std::string& what) const { return Count(what) > 0; }
    // Rereads the whole file every 2 ms until the text appears or the limit, 3 s by default,
    // passes.
    bool WaitFor(const std::string& what, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!Has(what)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    frame::Logger& logger() { return *logger_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    // Declared before logger_, so the memo is destroyed after the logger that was given its
    // address.
    frame::LogMemo memo_;
    std::unique_ptr<frame::Logger> logger_;
};

}  // namespace qx::test
