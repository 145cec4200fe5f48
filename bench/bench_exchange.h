// What the benchmarks that run the real QXproces share: a temporary
// directory with the configuration, the rack simulator on a pseudo-terminal
// with its boards and telephones (and trunk lines), the processor started
// headless on its line, the wait for idle lines, and the figures' helpers.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/spawn_processor.h"
#include "config/layout.h"
#include "platform/mapped_file.h"
#include "processor/frame/platform_setting.h"
#include "tools/racksim/rack.h"
#include "tools/racksim_boards/boards.h"
#include "tools/racksim_boards/extension_sim.h"
#include "tools/racksim_boards/trunk_sim.h"

namespace qx::bench {

constexpr double kBytesPerSecond = 115200.0 / 10.0;  // 8N1: ten bit times per byte

// Wire time of `bytes` at 115200 baud, in microseconds.
inline double WireUs(std::size_t bytes) { return double(bytes) * 1e6 / kBytesPerSecond; }

// The value below which the share `p` (0..1) of `v` lies; -1 for none.
inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

using Phone = std::shared_ptr<racksim::boards::ExtensionSim>;

class BenchExchange {
public:
    // `name` names the benchmark in its messages and its directory.
    explicit BenchExchange(std::string name) : name_(std::move(name)) {
        std::string stem = name_;
        if (stem.rfind("bench_", 0) == 0) stem = stem.substr(6);
        std::string pattern = (std::filesystem::temp_directory_path() / ("qx-" + stem + "-bench-XXXXXX")).string();
        dir_ = ::mkdtemp(pattern.data());
        config_ = dir_ + "/" + std::string(frame::ConfigFileName(frame::kBuildPlatform));
    }
    ~BenchExchange() { Stop(); }
    BenchExchange(const BenchExchange&) = delete;
    BenchExchange& operator=(const BenchExchange&) = delete;

    const std::string& dir() const { return dir_; }
    const std::string& config() const { return config_; }
    racksim::Rack& rack() { return rack_; }
    racksim::boards::SimRack& boards() { return boards_; }
    pid_t pid() const { return pid_; }
    // Why the last start failed.
    const std::string& error() const { return error_; }

    // Writes `image` as the configuration, makes the simulated boards from
    // it and starts the rack (version 2) with its telephones, and with the
    // trunk lines when `trunks`.
    bool StartRack(const SYSTEM_CONFIG& image, bool trunks = false) {
        if (!platform::WriteFileAtomically(config_, &image, sizeof image, &error_)) return false;
        if (!boards_.LoadFromConfigFile(config_, &error_)) return false;
        if (trunks && !racksim::boards::AttachTrunkLinesFromFile(boards_, config_)) {
            error_ = "trunk lines";
            return false;
        }
        if (!rack_.Start({}, &error_, racksim::Protocol::V2)) return false;
        rack_started_ = true;
        boards_.Attach(rack_);
        racksim::boards::ConnectPhones(boards_, rack_);
        if (trunks) racksim::boards::ConnectTrunkLines(boards_, rack_);
        return true;
    }

    // Starts QXproces on the rack's line, in the directory.
    bool StartProcessor(const std::vector<std::string>& extra_args = {}) {
        pid_ = SpawnProcessor(dir_, rack_.device(), extra_args);
        if (pid_ < 0) error_ = "spawn " + ProcessorProgram();
        return pid_ >= 0;
    }

    // The telephone on `line` of board `address`; `quick`: no gaps between
    // the keys it dials.
    Phone PhoneAt(uint8_t address, uint8_t line, bool quick = true) {
        Phone p = racksim::boards::PhoneAt(boards_, address, line);
        if (p && quick) p->SetDigitGaps(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        return p;
    }

    // Waits for each telephone's line to report idle, at most `limit` each.
    static bool AwaitIdle(const std::vector<Phone>& phones, std::chrono::milliseconds limit) {
        for (const auto& p : phones)
            if (!p->WaitState(racksim::boards::port_state::Idle, limit)) return false;
        return true;
    }

    // Ends the processor and then the rack; nothing once done.
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (rack_started_) {
            rack_.Stop();
            rack_started_ = false;
        }
    }

    // Stops, tells `what` with the directory kept for a look, and gives the
    // exit code.
    int Fail(const std::string& what) {
        Stop();
        std::fprintf(stderr, "%s: %s (directory %s kept)\n", name_.c_str(), what.c_str(), dir_.c_str());
        return 1;
    }

    // Removes the directory.
    void Done() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::string name_, dir_, config_, error_;
    racksim::Rack rack_;
    racksim::boards::SimRack boards_;
    bool rack_started_ = false;
    pid_t pid_ = -1;
};

}  // namespace qx::bench
