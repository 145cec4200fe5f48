// A configuration file the processor must not run with: QXproces started on
// a file cut short, grown, emptied or of another version stops at once with
// its exit code and its log line, says why on standard error or in the log,
// and leaves the file exactly as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/layout.h"
#include "processor/frame/platform_setting.h"
#include "tests/processor/frame/test_util.h"

using namespace qx;
using namespace qx::test;

namespace {

const std::string kConfigName{frame::ConfigFileName(frame::kBuildPlatform)};
const std::string kLogName{frame::LogFileName(frame::kBuildPlatform)};
constexpr int kExitConfigOpen = 2, kExitVersion = 3;  // QXproces's exit codes

std::string ValidBytes(const std::function<void(SYSTEM_CONFIG&)>& edit = {}) {
    auto image = ValidImage();
    if (edit) edit(*image);
    return std::string(reinterpret_cast<const char*>(image.get()), sizeof *image);
}

struct Case {
    const char* name;
    std::function<std::string()> file;
    int exit_code;
    const char* logged;
};

TEST(StartWithABadConfiguration, StopsWithItsExitCodeAndLogLineAndLeavesTheFileAlone) {
    const Case cases[] = {
        {"cut short", [] { return ValidBytes().substr(0, sizeof(SYSTEM_CONFIG) / 2); }, kExitConfigOpen,
         "Error opening system configuration file"},
        {"empty", [] { return std::string(); }, kExitConfigOpen, "Error opening system configuration file"},
        {"one byte more", [] { return ValidBytes() + '\0'; }, kExitConfigOpen,
         "Error opening system configuration file"},
        {"another version", [] { return ValidBytes([](SYSTEM_CONFIG& c) { c.header.version = "09.00"; }); },
         kExitVersion, "Configuration file version error. Expected: 09.01  File: 09.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Pty pty;
        const std::string before = c.file();
        WriteText(dir / kConfigName, before);
        Child p({ProcessorPath(), "--headless", "--serial", pty.slave()}, dir.path());
        EXPECT_EQ(p.Wait(), c.exit_code) << p.Stderr();
        const std::string log = ReadText(dir / kLogName);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(ReadText(dir / kConfigName), before) << "the file is left as it was";
        EXPECT_FALSE(fs::exists(dir / "TQXCPmainForm.ctl")) << "nothing is left running";
    }
}

}  // namespace
