// A configuration file or a start the processor must not run with: QXproces
// started on a file cut short, grown, emptied, missing or of another
// version, on a serial device that is not there or with a wrong argument
// stops at once with its exit code, says why on standard error (the journal
// of a service manager shows nothing else) with the same line as in the log,
// and leaves an existing file exactly as it was.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/layout.h"
#include "processor/frame/platform_setting.h"
#include "tests/processor/frame/test_util.h"

using namespace qx;
using namespace qx::test;

namespace {

const std::string kConfigName{frame::ConfigFileName(frame::kBuildPlatform)};
const std::string kLogName{frame::LogFileName(frame::kBuildPlatform)};
constexpr int kExitConfigOpen = 2, kExitVersion = 3, kExitComPort = 4, kExitUsage = 64;  // QXproces's exit codes

std::string ValidBytes(const std::function<void(SYSTEM_CONFIG&)>& edit = {}) {
    auto image = ValidImage();
    if (edit) edit(*image);
    return std::string(reinterpret_cast<const char*>(image.get()), sizeof *image);
}

struct Case {
    const char* name;
    std::function<std::optional<std::string>()> file;  // none: no file
    std::vector<std::string> args;                       // after the program; a {pty} stands for the terminal
    int exit_code;
    const char* said;  // on standard error, and in the log when there is one
    bool logged = true;
};

const std::vector<std::string> kOnPty = {"--headless", "--serial", "{pty}"};

TEST(StartWithABadConfiguration, StopsWithItsExitCodeSaysWhyOnStandardErrorAndLeavesTheFileAlone) {
    const Case cases[] = {
        {"cut short", [] { return ValidBytes().substr(0, sizeof(SYSTEM_CONFIG) / 2); }, kOnPty, kExitConfigOpen,
         "Error opening system configuration file"},
        {"empty", [] { return std::string(); }, kOnPty, kExitConfigOpen, "Error opening system configuration file"},
        {"one byte more", [] { return ValidBytes() + '\0'; }, kOnPty, kExitConfigOpen,
         "Error opening system configuration file"},
        {"another version", [] { return ValidBytes([](SYSTEM_CONFIG& c) { c.header.version = "09.00"; }); }, kOnPty,
         kExitVersion, "Configuration file version error. Expected: 09.01  File: 09.00"},
        {"missing", [] { return std::nullopt; }, kOnPty, kExitVersion,
         "Configuration file version error. Expected: 09.01  File: \n"},
        {"no serial device", [] { return ValidBytes(); }, {"--headless", "--serial", "/nonexistent/tty"},
         kExitComPort, "PCCP_COM_Unit: #01 Cannot open com port"},
        {"unknown argument", [] { return ValidBytes(); }, {"--headless", "--no-such-option"}, kExitUsage,
         "--no-such-option", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Pty pty;
        const std::optional<std::string> before = c.file();
        if (before) WriteText(dir / kConfigName, *before);
        std::vector<std::string> argv{ProcessorPath()};
        for (const std::string& a : c.args) argv.push_back(a == "{pty}" ? pty.slave() : a);
        Child p(argv, dir.path());
        EXPECT_EQ(p.Wait(), c.exit_code) << p.Stderr();
        // A line of its own on standard error, not only the log's.
        const std::string err = p.Stderr();
        EXPECT_NE(("\n" + err).find(std::string("\nQXproces: ")), std::string::npos) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        if (c.logged) {
            const std::string log = ReadText(dir / kLogName);
            EXPECT_NE(log.find(c.said), std::string::npos) << log;
        }
        if (before)
            EXPECT_EQ(ReadText(dir / kConfigName), *before) << "the file is left as it was";
        else
            EXPECT_EQ(fs::file_size(dir / kConfigName), sizeof(SYSTEM_CONFIG)) << "a missing file is made empty";
        EXPECT_FALSE(fs::exists(dir / "TQXCPmainForm.ctl")) << "nothing is left running";
    }
}

}  // namespace
