// QXproces, qxctl and the booter as programs, on real files in a temporary
// exchange directory, with a pseudo-terminal as the serial line.
#include <sys/stat.h>

#include <map>
#include <regex>

#include "processor/frame/control_socket.h"
#include "processor/frame/platform_setting.h"
#include "test_util.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
using frame::kBuildPlatform;
using frame::PlatformSetting;

namespace {

const std::string kConfigName{frame::ConfigFileName(kBuildPlatform)};
const std::string kLogName{frame::LogFileName(kBuildPlatform)};
const bool kLinux = kBuildPlatform == PlatformSetting::Linux;

std::string TodayStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

void WriteVersion(const TempDir& d, const char* version);

// Each test gets a fresh temporary directory as the exchange directory and a fresh pseudo-terminal
// whose slave side stands in as the serial device, so no test sees another's files.
class Processor : public ::testing::Test {
protected:
    // The log is read again on each call, so a check sees whatever the running processor has
    // written up to that moment.
    std::string Log() const { return ReadText(dir / kLogName); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    // Polls the log until the text appears or the limit passes; the default of 20 s leaves room
    // for a slow start-up.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 20s) const {
        return Eventually([&] { return LogHas(text); }, limit);
    }
    // An empty serial argument is replaced by the fixture's pty slave; the processor always runs
    // headless with the exchange directory as its working directory.
    std::unique_ptr<Child> Start(std::map<std::string, std::string> env = {}, std::string serial = "") {
        if (serial.empty()) serial = pty.slave();
        return std::make_unique<Child>(std::vector<std::string>{ProcessorPath(), "--headless", "--serial", serial},
                                       dir.path(), env);
    }
    // qxctl is pointed at the exchange directory with -C and waited for, so the returned exit code
    // and stderr belong to a finished run.
    int Qxctl(const std::vector<std::string>& args, std::string* err = nullptr) {
        std::vector<std::string> argv{QxctlPath(), "-C", dir.path()};
        argv.insert(argv.end(), args.begin(), args.end());
        Child c(argv, dir.path());
        int rc = c.Wait();
        if (err) *err = c.Stderr();
        return rc;
    }
    // Starts with a valid configuration and waits until it runs.
    std::unique_ptr<Child> StartRunning(const std::function<void(SYSTEM_CONFIG&)>& edit = {},
                                        std::map<std::string, std::string> env = {}) {
        // The configuration is written before the start because the processor reads it while
        // starting up.
        WriteConfig(dir / kConfigName, edit);
        auto p = Start(std::move(env));
        // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that
        // returns a value; the process is returned either way so the caller can still stop it.
        EXPECT_TRUE(WaitForLog("CP Running")) << Log() << p->Stderr();
        return p;
    }
    // A fake booter under both names, which writes its arguments to "booter-called".
    std::string FakeBooterPath() {
        // The bin directory is prepended to PATH below, so this booter is found before any other
        // of either name.
        std::string bin = dir / "bin";
        fs::create_directory(bin);
        for (const char* name : {"booter.exe", "QX_Booter"})
            WriteText(bin + "/" + name, "#!/bin/sh\necho \"$(basename \"$0\") $*\" > booter-called\n", 0755);
        return bin + ":" + std::getenv("PATH");
    }

    TempDir dir;
    Pty pty;
};

TEST_F(Processor, RunsUntilQxctlStopsIt) {
    // Guards against a pty that failed to open, which would otherwise hand an empty serial path to
    // the processor.
    ASSERT_FALSE(pty.slave().empty());
    auto p = StartRunning();
    std::string log = Log();
    std::string first = log.substr(0, log.find('\n'));
    EXPECT_EQ(first.substr(0, 10), TodayStamp()) << "the start-up line carries today's date";
    // The first line is a date, three spaces, a time, three spaces and the text, so the text
    // starts at offset 10 + 3 + 8 + 3 = 24, the offset the next check cuts at.
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{4}-\d\d-\d\d   \d\d:\d\d:\d\d   \S.*)"))) << first;
    EXPECT_EQ(first.substr(24), std::string("CP for ") + (kLinux ? "Linux" : "Windows") +
                                    " Starting. Version: 09.14 File system: 09.01");
    struct stat st{};
    // The control socket lies in the exchange directory, and its permission bits must be exactly
    // owner read and write.
    ASSERT_EQ(::stat((dir / frame::kControlSocketName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the owner may command the exchange";

    EXPECT_EQ(Qxctl({"stop"}), 0);
    EXPECT_EQ(p->Wait(), 0) << p->Stderr();
    // After a clean stop nothing at all may appear on standard error.
    EXPECT_EQ(p->Stderr(), "") << "a run without faults says nothing on standard error";
    log = Log();
    // Compares the last 11 characters, the length of "CP closing\n", so the closing line must be
    // the very last thing in the log.
    EXPECT_EQ(log.substr(log.size() - std::string("CP closing\n").size()), "CP closing\n") << log;
    EXPECT_FALSE(fs::exists(dir / frame::kControlSocketName)) << "the socket is removed at exit";
}

TEST_F(Processor, RestartLogsStartsTheBooterWithTheSameArgumentsAndEnds) {
    // The fake booter comes first on PATH, so the restart starts it in place of a real one.
    auto p = StartRunning({}, {{"PATH", FakeBooterPath()}});
    EXPECT_EQ(Qxctl({"restart"}), 0);
    EXPECT_EQ(p->Wait(), 0) << p->Stderr();
    EXPECT_TRUE(LogHas("CP Closing for restart"));
    EXPECT_TRUE(LogHas("CP closing"));
    // The booter runs after the processor has exited, so the test waits until the file holds a
    // whole line before reading it.
    ASSERT_TRUE(WrittenLine(dir / "booter-called"));
    std::string call = ReadText(dir / "booter-called");
    // The booter is given the old processor's pid to wait for, then "--", then the processor's own
    // command line; p->pid() still names the ended child here.
    std::string expected = std::string(frame::BooterName(kBuildPlatform)) + " --wait-pid " +
                           std::to_string(p->pid()) + " -- ";
    EXPECT_EQ(call.substr(0, expected.size()), expected) << call;
    // Searched for rather than compared at the start, since the program path handed over may carry
    // a directory before QXproces.
    EXPECT_NE(call.find("QXproces --headless --serial " + pty.slave()), std::string::npos) << call;
}

TEST_F(Processor, TheRealBooterTakesOverTheHandOverAndStartsTheProcessorAgain) {
    // Puts the real booter from the build tree first on PATH.
    std::string path = BinaryDir() + "/tools/booter:" + std::getenv("PATH");
    auto p = StartRunning({}, {{"PATH", path}});
    if (kLinux)
        WriteConfig(dir / "configuration_file_new", [](SYSTEM_CONFIG& c) { c.header.installation_id = "handed over"; });
    EXPECT_EQ(Qxctl({"restart"}), 0);
    EXPECT_EQ(p->Wait(), 0) << p->Stderr();
    // The booter waits for the old processor, then starts it again in the same directory.
    ASSERT_TRUE(Eventually([&] {
        std::string log = Log();
        // "CP Running" is searched only after the restart line, so the first start's line does not
        // count; if the restart line is missing, the search starts at npos and also fails.
        return log.find("CP Running", log.find("CP Closing for restart")) != std::string::npos;
    })) << Log();
    if (kLinux) {
        EXPECT_TRUE(LogHas("Booter: #01 configuration_file_new taken over as configuration_file"));
        EXPECT_FALSE(fs::exists(dir / "configuration_file_new"));
        auto image = LoadImage(dir / kConfigName);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->header.installation_id.view(), "handed over");
    }
    EXPECT_EQ(Qxctl({"stop"}), 0);
    // The restarted processor is not the test's child and cannot be waited for, so its end is seen
    // through the socket being removed.
    EXPECT_TRUE(Eventually([&] { return !fs::exists(dir / frame::kControlSocketName); }));
    std::string log = Log();
    EXPECT_EQ(log.substr(log.size() - std::string("CP closing\n").size()), "CP closing\n");
}

TEST_F(Processor, TheStatusFileShowsTheLabelsWithoutAWindow) {
    // Mode file number 2 is expected to show as "Mode2.mcf" in the status file.
    WriteConfig(dir / kConfigName, [](SYSTEM_CONFIG& c) { c.header.loaded_mode_file = 2; });
    Child p({ProcessorPath(), "--headless", "--serial", pty.slave(), "--status-file", "status"}, dir.path());
    ASSERT_TRUE(WaitForLog("CP Running")) << p.Stderr();
    // The time label ends in " OS", so seeing it in the file shows the labels have been written
    // out at least once.
    ASSERT_TRUE(Eventually([&] { return ReadText(dir / "status").find(" OS\n") != std::string::npos; }));
    std::string status = ReadText(dir / "status");
    for (const std::string& line :
         {std::string("Caption: ") + (kLinux ? "Processor for Linux   Rev 09.14" : "QX Processor Windows"),
          // The registry moves its label on from its first tick; its texts are its own tests'.
          std::string("RegistryLabel: "), std::string("ModeFileLabel: Mode2.mcf"),
          std::string("TrunkModeLabel: Day mode"), std::string("ConversationsLabel: 0"),
          std::string("TimeLabel: ") + TodayStamp()})
        EXPECT_NE(status.find(line), std::string::npos) << line << " in\n" << status;
    EXPECT_EQ(Qxctl({"stop"}), 0);
    EXPECT_EQ(p.Wait(), 0);

    // Copies six bytes, "09.00" and the explicit NUL, into the version field; the processor must
    // refuse with exit 3 and still report the error in the status file.
    WriteVersion(dir, "09.00\0");
    Child failing({ProcessorPath(), "--headless", "--serial", pty.slave(), "--status-file", "status"}, dir.path());
    EXPECT_EQ(failing.Wait(), 3);
    EXPECT_NE(ReadText(dir / "status").find("RegistryLabel: Configuration file version error\n"), std::string::npos);
}

TEST_F(Processor, AMissingBooterIsLoggedAndTheProcessorStillCloses) {
    // PATH names a directory that is never created, so no booter can be found.
    auto p = StartRunning([](SYSTEM_CONFIG& c) { c.header.log_level = 2; }, {{"PATH", dir / "empty"}});
    // The raw command form "5 0" leads to a booter launch, whose failure must be logged without
    // keeping the processor from closing with exit 0.
    EXPECT_EQ(Qxctl({"5", "0"}), 0);
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_TRUE(LogHas("CP Main Unit: #03A Could not launch booter: No such file or directory")) << Log();
    EXPECT_TRUE(LogHas("CP closing"));
}

TEST_F(Processor, TheBooterBesideTheProgramIsStartedBeforeAnyOnThePath) {
    // An installed copy of the program with its booter beside it, and none on the PATH.
    const std::string bin = dir / "installed";
    fs::create_directory(bin);
    fs::copy_file(ProcessorPath(), bin + "/QXproces");
    WriteText(bin + "/" + std::string(frame::BooterName(kBuildPlatform)), "#!/bin/sh\necho \"$0\" > booter-called\n",
              0755);
    WriteConfig(dir / kConfigName, {});
    Child p({bin + "/QXproces", "--headless", "--serial", pty.slave()}, dir.path(), {{"PATH", dir / "empty"}});
    ASSERT_TRUE(WaitForLog("CP Running")) << p.Stderr();
    EXPECT_EQ(Qxctl({"restart"}), 0);
    EXPECT_EQ(p.Wait(), 0);
    ASSERT_TRUE(WrittenLine(dir / "booter-called"));
    // The script records its $0, so the expected text is the full path of the booter next to the
    // copied program.
    EXPECT_EQ(ReadText(dir / "booter-called"), bin + "/" + std::string(frame::BooterName(kBuildPlatform)) + "\n");
}

TEST_F(Processor, ShutdownRunsTheShutdownCommandAfterClosing) {
    // The command relies on a shell redirect, so the output file appears only if the processor
    // hands the command to a shell in its working directory.
    auto p = StartRunning({}, {{"QX_SHUTDOWN_COMMAND", "echo down > shutdown-ran"}});
    EXPECT_EQ(Qxctl({"shutdown"}), 0);
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_TRUE(LogHas("CP closing"));
    EXPECT_EQ(ReadText(dir / "shutdown-ran"), "down\n");
}

TEST_F(Processor, OtherCommandsAndMalformedDatagramsAreIgnored) {
    auto p = StartRunning([](SYSTEM_CONFIG& c) { c.header.log_level = 2; });
    // Each datagram is sent straight to the socket, bypassing qxctl's own checks of the command.
    for (const char* text : {"7 0", "hello", "4", "4 x", " 4 0", "4  0"})
        ASSERT_TRUE(frame::SendControlDatagram(dir.path(), text));
    EXPECT_EQ(Qxctl({"time-update"}), 0);
    // The time-update request is sent after the six datagrams, so waiting for its log line gives
    // them time to be handled before the count.
    ASSERT_TRUE(WaitForLog("Received external time update request"));
    EXPECT_TRUE(p->Running());
    std::string log = Log();
    std::size_t ignored = 0;
    // Restarting each search one past the previous hit counts every occurrence once.
    for (auto at = log.find("#10 Control message ignored"); at != std::string::npos;
         at = log.find("#10 Control message ignored", at + 1))
        ++ignored;
    // Six datagrams go out but five ignore lines are expected, and the processor must still be
    // running afterwards.
    EXPECT_EQ(ignored, 5u) << log;
    EXPECT_FALSE(LogHas("CP closing"));
    // The well-formed "4 0" does end the processor with exit 0, which the malformed variants of it
    // above did not.
    EXPECT_EQ(Qxctl({"4", "0"}), 0);
    EXPECT_EQ(p->Wait(), 0);
}

TEST_F(Processor, StopsCleanlyOnSigterm) {
    auto p = StartRunning();
    ::kill(p->pid(), SIGTERM);
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_TRUE(LogHas("CP closing"));
}

TEST_F(Processor, AFullLogFileStopsGrowingWhileTheProcessorRuns) {
    // A log of 1,000,000 bytes counts as full, so not even the start-up and closing lines may be
    // added to it.
    WriteText(dir / kLogName, std::string(1'000'000, 'x'));
    WriteConfig(dir / kConfigName);
    auto p = Start();
    // Readiness is taken from the socket, since the full log will never show "CP Running".
    ASSERT_TRUE(Eventually([&] { return fs::exists(dir / frame::kControlSocketName); }));
    // Gives the running processor over a second in which it could write to the log.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(Qxctl({"stop"}), 0);
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_EQ(fs::file_size(dir / kLogName), 1'000'000u);
}

#if defined(QX_TEST_WITH_GUI)
TEST_F(Processor, RunsTheSameWithItsWindow) {
    WriteConfig(dir / kConfigName);
    // The offscreen Qt platform lets the window exist without a display.
    Child p({ProcessorPath(), "--serial", pty.slave()}, dir.path(), {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_TRUE(WaitForLog("CP Running")) << Log() << p.Stderr();
    EXPECT_EQ(Qxctl({"time-update"}), 0);
    ::kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    EXPECT_TRUE(LogHas("CP closing"));
    EXPECT_FALSE(fs::exists(dir / frame::kControlSocketName));
}
#endif

TEST(ProcessorCommandLine, RefusesBadOptionsWithoutTouchingTheDirectory) {
    struct Case {
        std::string option, tick, says;
    };
    // Each case uses its own empty directory; QX_TEST_TICK_MS must be a plain number from 50 to
    // 1000, so "20" is too short and "200ms" is not a bare number.
    for (const Case& c : {Case{"--headles", "", "unknown option: --headles"},
                          Case{"--headless", "20", "QX_TEST_TICK_MS=20: not a tick of 50 to 1000 ms"},
                          Case{"--headless", "200ms", "QX_TEST_TICK_MS=200ms: not a tick of 50 to 1000 ms"}}) {
        SCOPED_TRACE(c.says);
        TempDir dir;
        std::map<std::string, std::string> env;
        if (!c.tick.empty()) env["QX_TEST_TICK_MS"] = c.tick;
        Child p({ProcessorPath(), c.option}, dir.path(), env);
        // Every refused command line ends with exit 64, a reason and the usage text, and creates
        // neither the configuration nor the log.
        EXPECT_EQ(p.Wait(), 64);
        EXPECT_NE(p.Stderr().find(c.says), std::string::npos) << p.Stderr();
        EXPECT_NE(p.Stderr().find("usage: QXproces"), std::string::npos) << p.Stderr();
        EXPECT_FALSE(fs::exists(dir / kConfigName));
        EXPECT_FALSE(fs::exists(dir / kLogName));
    }
}

TEST(Qxctl, SaysSoWhenNoProcessorListens) {
    TempDir dir;
    Child c({QxctlPath(), "-C", dir.path(), "stop"}, dir.path());
    // With no socket to send to, qxctl exits 1, while an unknown command word gives 64 before any
    // sending.
    EXPECT_EQ(c.Wait(), 1);
    EXPECT_NE(c.Stderr().find("no processor listens"), std::string::npos) << c.Stderr();
    Child bad({QxctlPath(), "-C", dir.path(), "reboot"}, dir.path());
    EXPECT_EQ(bad.Wait(), 64);
}

// ---- Start-up failures --------------------------------------------------

struct StartFailure {
    const char* name;
    // Runs in the row's own temporary directory before the processor is started.
    std::function<void(const TempDir&)> prepare;  // files before the start
    // When set, the processor is given a device path in the temporary directory that does not
    // exist.
    bool bad_serial;
    // The exit status the processor must end with for this row.
    int exit_code;
    std::vector<std::string> log_lines;  // in this order
    bool closing;                         // "CP closing" logged
    bool file_unchanged;                  // the configuration file is left as it was
};

void WriteVersion(const TempDir& d, const char* version) {
    // Starts from a valid configuration and overwrites exactly six bytes of its version field.
    WriteConfig(d / kConfigName, [&](SYSTEM_CONFIG& c) { std::memcpy(c.header.version.c, version, 6); });
}

std::string VersionError(const std::string& found) {
    // The wording differs by platform: the Windows text names qx.mcf and ends with a period.
    return kLinux ? "CP_MainUnit: #05: Configuration file version error. Expected: 09.01  File: " + found
                  : "CP_MainUnit: #06: Configuration file version error in qx.mcf. Expected: 09.01  File: " + found + ".";
}

// A missing file ends with the version error and an empty version, and is not left unchanged: the
// processor creates a zero-filled file of kConfigFileSize, checked in the test. Empty and short
// files end with exit 2 after "CP closing"; a wrong version ends with exit 3 and no closing line;
// an unopenable serial device ends with exit 4.
std::vector<StartFailure> Failures() {
    return {
        {"MissingFile", [](const TempDir&) {}, false, 3, {VersionError("")}, false, false},
        {"EmptyFile", [](const TempDir& d) { WriteText(d / kConfigName, ""); }, false, 2,
         {"   Error opening system configuration file"}, true, true},
        {"ShortFile", [](const TempDir& d) { WriteText(d / kConfigName, std::string(849000, '\0')); }, false, 2,
         {"   Error opening system configuration file"}, true, true},
        {"Version0900", [](const TempDir& d) { WriteVersion(d, "09.00\0"); }, false, 3, {VersionError("09.00")},
         false, true},
        {"Version0901x", [](const TempDir& d) { WriteVersion(d, "09.01x"); }, false, 3, {VersionError("09.01x")},
         false, true},
        {"NoSerialDevice", [](const TempDir& d) { WriteConfig(d / kConfigName); }, true, 4,
         {"Error opening Com1", "PCCP_COM_Unit: #01 Cannot open com port"}, true, true},
    };
}

// Lets gtest print a row by its name.
void PrintTo(const StartFailure& f, std::ostream* os) { *os << f.name; }

class StartUpFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartUpFailure, EndsWithItsTextAndANonZeroExit) {
    const StartFailure& f = GetParam();
    TempDir dir;
    Pty pty;
    f.prepare(dir);
    std::string before = ReadText(dir / kConfigName);
    Child p({ProcessorPath(), "--headless", "--serial", f.bad_serial ? dir / "no-such-tty" : pty.slave()},
            dir.path());
    EXPECT_EQ(p.Wait(), f.exit_code) << p.Stderr();
    std::string log = ReadText(dir / kLogName);
    std::size_t at = 0;
    for (const auto& line : f.log_lines) {
        // The search resumes where the previous line was found, so the lines must appear in table
        // order; once one is missing, at is npos and every later line is reported missing too.
        at = log.find(line + "\n", at);
        EXPECT_NE(at, std::string::npos) << "missing \"" << line << "\" in\n" << log;
    }
    EXPECT_EQ(log.find("CP closing") != std::string::npos, f.closing) << log;
    // No failing start may reach the running state or leave a control socket behind.
    EXPECT_EQ(log.find("CP Running"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / frame::kControlSocketName));
    if (f.file_unchanged) {
        EXPECT_TRUE(ReadText(dir / kConfigName) == before) << "the file was changed";
    }
    if (std::string(f.name) == "MissingFile") {
        EXPECT_EQ(fs::file_size(dir / kConfigName), kConfigFileSize);
        EXPECT_EQ(ReadText(dir / kConfigName), std::string(kConfigFileSize, '\0'));
    }
}

// Each instance is named after its row, such as Table/StartUpFailure.EmptyFile/0.
INSTANTIATE_TEST_SUITE_P(Table, StartUpFailure, ::testing::ValuesIn(Failures()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The booter -----------------------------------------------------------

class Booter : public ::testing::Test {
protected:
    // A stand-in for the processor that records its arguments.
    std::string Program() {
        // The script records its arguments in "processor-started", standing for the processor the
        // booter starts.
        std::string path = dir / "fake-processor";
        WriteText(path, "#!/bin/sh\necho \"$*\" > processor-started\n", 0755);
        return path;
    }
    // Waits up to 10 s for the started program to have written its whole line.
    bool Started() { return WrittenLine(dir / "processor-started", 10s); }
    TempDir dir;
};

TEST_F(Booter, TakesOverAValidHandOverAndStartsTheProcessorAgain) {
    WriteConfig(dir / "configuration_file", [](SYSTEM_CONFIG& c) { c.header.installation_id = "old"; });
    WriteConfig(dir / "configuration_file_new", [](SYSTEM_CONFIG& c) { c.header.installation_id = "new"; });
    // The serial path is only passed through; the fake never opens it.
    Child b({BooterPath(), "--", Program(), "--headless", "--serial", "/dev/pts/9"}, dir.path());
    EXPECT_EQ(b.Wait(), 0);
    ASSERT_TRUE(Started());
    // Only the arguments after "--", minus the program itself, reach the started program.
    EXPECT_EQ(ReadText(dir / "processor-started"), "--headless --serial /dev/pts/9\n");
    EXPECT_FALSE(fs::exists(dir / "configuration_file_new"));
    auto image = LoadImage(dir / "configuration_file");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->header.installation_id.view(), "new");
    // The booter logs into system_log.txt in its working directory.
    EXPECT_NE(ReadText(dir / "system_log.txt").find("Booter: #01"), std::string::npos);
}

TEST_F(Booter, LeavesABadHandOverAloneSaysWhyAndStillStarts) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
        const char* why;
    };
    // A 5-byte file must be refused with its size in the reason, and a version of "09.00" with
    // that version quoted.
    for (const Case& c : {Case{"short", [](const std::string& p) { WriteText(p, "09.01"); }, "5 bytes"},
                          Case{"version",
                               [](const std::string& p) {
                                   WriteConfig(p, [](SYSTEM_CONFIG& s) { s.header.version = "09.00"; });
                               },
                               "\"09.00\""}}) {
        SCOPED_TRACE(c.name);
        // The marker is removed for each case, so Started reports this case's run and not the
        // previous one's.
        fs::remove(dir / "processor-started");
        WriteConfig(dir / "configuration_file");
        c.write(dir / "configuration_file_new");
        std::string old_config = ReadText(dir / "configuration_file");
        std::string hand_over = ReadText(dir / "configuration_file_new");
        Child b({BooterPath(), "--", Program()}, dir.path());
        EXPECT_EQ(b.Wait(), 0);
        EXPECT_TRUE(Started());
        // Both files must be left byte for byte as they were, and the processor is started all the
        // same.
        EXPECT_TRUE(ReadText(dir / "configuration_file") == old_config);
        EXPECT_TRUE(ReadText(dir / "configuration_file_new") == hand_over);
        std::string log = ReadText(dir / "system_log.txt");
        EXPECT_NE(log.find("Booter: #03 configuration_file_new not taken over"), std::string::npos) << log;
        EXPECT_NE(log.find(c.why), std::string::npos) << log;
    }
}

TEST_F(Booter, WaitsUntilTheOldProcessorHasEnded) {
    Child old({"/bin/sleep", "30"}, dir.path());
    Child b({BooterPath(), "--wait-pid", std::to_string(old.pid()), "--", Program()}, dir.path());
    // After 300 ms the booter must still be waiting, since the old process is alive.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(dir / "processor-started"));
    ::kill(old.pid(), SIGTERM);  // ends, and stays a zombie until reaped: that counts as ended
    EXPECT_TRUE(Started());
    EXPECT_EQ(b.Wait(), 0);
}

TEST_F(Booter, UnderItsWindowsNameItLeavesTheFilesToTheProcessor) {
    // A copy named "QX_Booter" starts the program but leaves the hand-over file where it is and
    // creates no configuration_file.
    fs::copy_file(BooterPath(), dir / "QX_Booter");
    WriteConfig(dir / "configuration_file_new");
    Child b({dir / "QX_Booter", "--", Program()}, dir.path());
    EXPECT_EQ(b.Wait(), 0);
    EXPECT_TRUE(Started());
    EXPECT_TRUE(fs::exists(dir / "configuration_file_new"));
    EXPECT_FALSE(fs::exists(dir / "configuration_file"));
}

}  // namespace
