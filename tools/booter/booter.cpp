// The booter: restarts the processor. Started by the processor as
//   booter.exe|QX_Booter [--wait-pid PID] [-- PROGRAM ARGS...]
// it waits until process PID has ended, in the "Linux" setting (the name
// booter.exe) moves a valid "configuration_file_new" over
// "configuration_file", then starts PROGRAM (default: QXproces on the PATH).
// Its lines go to the processor's log file and to standard error.
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "config/layout.h"
#include "config/product.h"
#include "platform/clock.h"
#include "platform/mapped_file.h"
#include "platform/process.h"
#include "processor/frame/log.h"
#include "processor/frame/platform_setting.h"
#include "processor/frame/processor_time.h"

using namespace qx;
using namespace qx::frame;

namespace {

// Upper bound on waiting for the --wait-pid process; past it the booter logs #02 and exits 1
// without starting anything.
constexpr auto kWaitLimit = std::chrono::seconds(60);

constexpr const char* kUsage =
    "usage: booter.exe|QX_Booter [--wait-pid PID] [-- PROGRAM ARGS...]\n"
    "  Restarts the QX5000 processor; QXproces starts it in the exchange's directory.\n"
    "  Waits until process PID has ended (at most 60 s); as booter.exe it then moves a\n"
    "  valid configuration_file_new over configuration_file; then it starts PROGRAM\n"
    "  (QXproces by default) with ARGS in its place.\n"
    "  --help, --version  print this text or the version, and end\n";

// Each line goes to standard error and to the log file that LogFileName picks for the setting.
// memo is declared before logger, so it is built before and destroyed after the logger that points
// at it.
struct BooterLog {
    BooterLog(PlatformSetting setting) : logger(std::string(LogFileName(setting)), platform::Clock::Real()) {
        logger.SetMemo(&memo);
    }
    // The format attribute counts the implicit this as argument 1. vsnprintf cuts text longer than
    // kMaxLogText, and the processor time is refreshed from the real clock before each write.
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[kMaxLogText + 1];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::fprintf(stderr, "%s\n", text);
        UpdateProcessorTime(platform::Clock::Real());
        logger.Write(text, 1);
    }
    LogMemo memo;
    Logger logger;
};

// Why `path` may not replace the configuration, or empty when it may.
std::string HandOverProblem(const std::string& path) {
    // Three checks in order: exact size kConfigFileSize, then LoadImage, then the header version
    // equal to kCurrentVersion. The text of the first failing check is returned.
    long long size = platform::FileSize(path);
    if (size != static_cast<long long>(kConfigFileSize))
        return "it has " + std::to_string(size) + " bytes, not " + std::to_string(kConfigFileSize);
    std::string error;
    auto image = LoadImage(path, &error);
    if (!image) return error;
    if (image->header.version.view() != kCurrentVersion)
        return "its version is \"" + image->header.version.str() + "\", not \"" + kCurrentVersion + "\"";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::string self = argv[0];
    // base is the part after the last '/', e.g. "/opt/qx/QX_Booter" gives "QX_Booter". It picks
    // both the version text and the setting.
    std::string base = self.substr(self.rfind('/') == std::string::npos ? 0 : self.rfind('/') + 1);
    // Answered before the log is touched: asking must leave no trace in an exchange's directory.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(VersionText(base).c_str(), stdout);
        return 0;
    }
    // Only the exact name QX_Booter selects Windows; every other name, booter.exe included,
    // selects Linux.
    PlatformSetting setting = base == "QX_Booter" ? PlatformSetting::Windows : PlatformSetting::Linux;
    BooterLog log(setting);

    pid_t wait_pid = 0;
    std::vector<std::string> program;
    // Anything but --wait-pid with a value, or "--" followed by the program, exits 64; so does a
    // --wait-pid given as the last argument. A repeated --wait-pid keeps the last value.
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--wait-pid" && i + 1 < argc) {
            std::string_view v = argv[++i];
            // The whole value must parse and be positive, so "12x" and "0" are both refused.
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), wait_pid);
            if (ec != std::errc() || end != v.data() + v.size() || wait_pid <= 0) {
                log.Line("Booter: #05 Bad process id: %.40s", argv[i]);
                return 64;
            }
        } else if (a == "--") {
            for (++i; i < argc; ++i) program.emplace_back(argv[i]);
        } else {
            log.Line("Booter: #05 Unknown option: %.100s", argv[i]);
            return 64;
        }
    }
    if (program.empty()) program.emplace_back("QXproces");

    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // wait_pid 0 means no --wait-pid was given, and nothing is waited for.
    while (wait_pid > 0 && !platform::ProcessEnded(wait_pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            log.Line("Booter: #02 Processor %d still runs; not started again", static_cast<int>(wait_pid));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    if (setting == PlatformSetting::Linux) {
        const std::string next = "configuration_file_new";
        // A negative size is taken as no new file, and nothing is logged.
        if (platform::FileSize(next) >= 0) {
            std::string problem = HandOverProblem(next);
            if (!problem.empty()) {
                log.Line("Booter: #03 configuration_file_new not taken over: %.180s", problem.c_str());
            } else if (std::rename(next.c_str(), "configuration_file") != 0) {
                log.Line("Booter: #03 configuration_file_new not taken over: %.180s", std::strerror(errno));
            } else {
                log.Line("Booter: #01 configuration_file_new taken over as configuration_file");
            }
        }
    }

    // execvp searches the PATH and returns only on failure, so reaching the #04 line always means
    // the start failed.
    std::vector<char*> args;
    for (auto& a : program) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    log.Line("Booter: #04 Could not start %.100s: %.100s", program[0].c_str(), std::strerror(errno));
    return 1;
}
