// The start-up, the control messages, the timers and the menus of the main
// window's logic, in both platform settings, without a window.
#include "processor/frame/main_form.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>

#include "fakes.h"
#include "processor/frame/processor_time.h"
#include "processor/frame/shared.h"

using namespace qx;
using namespace qx::frame;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

// mktime reads the fields as local time, with tm_isdst = -1 letting it pick daylight saving, so
// the time label shows exactly 08:30:00 in any zone.
platform::WallTime LocalWall(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Names each instance after its platform setting.
std::string SettingName(const ::testing::TestParamInfo<PlatformSetting>& info) {
    return std::string(PlatformName(info.param));
}

// Fixture run once per platform setting; ClockOffset, TimeFromRtc and ConversationsNow are globals
// the form reads, so they are reset before and after each test.
class MainForm : public ::testing::TestWithParam<PlatformSetting> {
protected:
    MainForm() : log(clock, std::string(LogFileName(GetParam()))) {
        ClockOffset = 0;
        TimeFromRtc = false;
        ConversationsNow = 0;
    }
    // The form goes first, then the globals are reset, and child processes that have exited are
    // reaped without blocking; waitpid returns a positive pid while such children remain.
    ~MainForm() override {
        form.reset();
        ClockOffset = 0;
        TimeFromRtc = false;
        ConversationsNow = 0;
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    bool IsLinux() const { return GetParam() == PlatformSetting::Linux; }
    std::string ConfigPath() const { return log.dir / std::string(ConfigFileName(GetParam())); }
    // log_level 2 lets lines of both levels into the log that LogTexts reads; the edit is applied
    // after that.
    void Write(const std::function<void(SYSTEM_CONFIG&)>& edit = {}) {
        WriteConfig(ConfigPath(), [&](SYSTEM_CONFIG& c) {
            c.header.log_level = 2;
            if (edit) edit(c);
        });
    }
    // The install hook plugs the fakes into the plant; power and RTC only when their flags are
    // set, so their menus otherwise report them missing.
    FrameOptions Options() {
        FrameOptions o;
        o.setting = GetParam();
        o.dir = log.dir.path();
        o.install = [this](SYSTEM_CONFIG&, Plant& p) {
            p.registry = &registry;
            if (with_power) p.power = &power;
            if (with_rtc) p.rtc = &rtc;
        };
        return o;
    }
    // Assigning to form destroys any earlier form only after the new one is built.
    TQXCPmainForm& Make(FrameOptions o) {
        form = std::make_unique<TQXCPmainForm>(std::move(o), view, loop, log.logger, log.memo, link, clock);
        return *form;
    }
    TQXCPmainForm& Started(const std::function<void(SYSTEM_CONFIG&)>& edit = {}) {
        Write(edit);
        TQXCPmainForm& f = Make(Options());
        // On failure the log is printed to explain why start-up stopped.
        EXPECT_TRUE(f.FormCreate()) << log.Log();
        return f;
    }
    // Drops the 24-column stamp of each log line.
    std::vector<std::string> LogTexts() const {
        std::vector<std::string> out;
        std::istringstream in(log.Log());
        for (std::string line; std::getline(in, line);) out.push_back(line.substr(24));
        return out;
    }

    // A fixed local time of 08:30:00 that moves only when a test advances it.
    platform::ManualClock clock{LocalWall(2001, 5, 17, 8, 30, 0)};
    LogFixture log;
    StatusStore view;
    TestLoop loop;
    FakeLink link;
    FakeRegistry registry;
    FakePower power;
    FakeRtc rtc;
    bool with_power = false, with_rtc = false;
    std::unique_ptr<TQXCPmainForm> form;
};

// Linux shows the revision caption and hides the debug menu; "Com1" of a new configuration maps to
// /dev/ttyS0.
TEST_P(MainForm, StartsUpInOrderAndStopsOnCommand4) {
    TQXCPmainForm& f = Started();
    EXPECT_EQ(view.caption(), IsLinux() ? "Processor for Linux   Rev 09.14" : "QX Processor Windows");
    EXPECT_EQ(view.debug_menu_visible(), !IsLinux());
    EXPECT_EQ(LogTexts().front(), std::string("CP for ") + (IsLinux() ? "Linux" : "Windows") +
                                      " Starting. Version: 09.14 File system: 09.01");
    EXPECT_EQ(link.opened_device, "/dev/ttyS0") << "\"Com1\" of a new configuration";
    EXPECT_TRUE(link.v2);
    EXPECT_EQ(view.label(Label::Registry), "Start up");
    EXPECT_EQ(view.label(Label::ModeFile), "no file laded");
    EXPECT_EQ(view.label(Label::TrunkMode), "Day mode");
    EXPECT_EQ(view.label(Label::Time), "2001-05-17   08:30:00     OS");
    EXPECT_EQ(f.clo_count(), 0);
    ASSERT_NE(f.threads(), nullptr);

    // Command 4 with delay 0 takes effect only once the loop runs.
    f.ControlMessage(4, 0);
    loop.RunFor(0);
    EXPECT_TRUE(loop.quit);
    EXPECT_EQ(loop.exit_code(), kExitOk);
    EXPECT_EQ(LogTexts().back(), "CP closing");
    EXPECT_FALSE(link.open) << "the link is closed after the threads have stopped";
}

// loaded_mode_file 3 is shown as "Mode3.mcf" and day_mode 0 as "Night mode".
TEST_P(MainForm, LabelsShowTheModeFileAndTrunkMode) {
    Started([](SYSTEM_CONFIG& c) {
        c.header.loaded_mode_file = 3;
        c.header.day_mode = 0;
    });
    EXPECT_EQ(view.label(Label::ModeFile), "Mode3.mcf");
    EXPECT_EQ(view.label(Label::TrunkMode), "Night mode");
}

// day_mode is read again from the mapped configuration; one second of loop time is enough for the
// label to follow.
TEST_P(MainForm, TrunkModeFollowsTheFile) {
    TQXCPmainForm& f = Started();
    EXPECT_EQ(view.label(Label::TrunkMode), "Day mode");
    f.config()->header.day_mode = 0;  // as the editor or a mode file writes it
    loop.RunFor(1000);
    EXPECT_EQ(view.label(Label::TrunkMode), "Night mode");
    f.config()->header.day_mode = 1;
    loop.RunFor(1000);
    EXPECT_EQ(view.label(Label::TrunkMode), "Day mode");
}

// The serial_device option wins over the configured "Com3".
TEST_P(MainForm, TheSerialOptionOverridesTheConfiguredPort) {
    Write([](SYSTEM_CONFIG& c) { c.header.pccp_port = "Com3"; });
    FrameOptions o = Options();
    o.serial_device = "/dev/pts/77";
    ASSERT_TRUE(Make(o).FormCreate());
    EXPECT_EQ(link.opened_device, "/dev/pts/77");
}

// The factory gets the same pointer that config() returns; its link is opened and becomes the
// plant's link, while the given FakeLink is never opened.
TEST_P(MainForm, ALinkFactoryGetsTheMappedConfigurationAndItsLinkIsUsed) {
    Write();
    FrameOptions o = Options();
    FakeLink* made = nullptr;
    SYSTEM_CONFIG* seen = nullptr;
    o.make_link = [&](SYSTEM_CONFIG* c) {
        seen = c;
        auto l = std::make_unique<FakeLink>();
        made = l.get();
        return l;
    };
    TQXCPmainForm& f = Make(o);
    ASSERT_TRUE(f.FormCreate());
    EXPECT_EQ(seen, f.config());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->open);
    EXPECT_EQ(f.plant().link, made);
    EXPECT_FALSE(link.open) << "the given link stays unused";
}

// A left-over qx.mnw is deleted only in the Windows setting; on Linux it is still there.
TEST_P(MainForm, OnlyTheWindowsSettingDeletesALeftOverHandOver) {
    WriteText(log.dir / "qx.mnw", "left over");
    Started();
    EXPECT_EQ(fs::exists(log.dir / "qx.mnw"), IsLinux());
}

// Prepare sets up one failing case per name: "open" writes a 100-byte file of the wrong size,
// "version" sets 09.00 where 09.01 is expected, "port" makes the link refuse to open, "port-name"
// names Com9, which maps to no device, and "thread" writes a valid file for a thread failure
// injected by the test.
class MainFormFailure : public MainForm {
protected:
    void Prepare(const char* which) {
        std::string w = which;
        if (w == "open") WriteText(ConfigPath(), std::string(100, 'x'));
        if (w == "version") Write([](SYSTEM_CONFIG& c) { c.header.version = "09.00"; });
        if (w == "port") {
            Write();
            link.fail_open = true;
        }
        if (w == "port-name") Write([](SYSTEM_CONFIG& c) { c.header.pccp_port = "Com9"; });
        if (w == "thread") Write();
    }
};

// Each case runs from nothing: both files are removed, the loop and link reset and the label put
// back to "Start up"; the version and thread cases end without "CP closing".
TEST_P(MainFormFailure, EveryFailureHasItsLabelLogAndExitCode) {
    struct Case {
        const char* which;
        const char* label;
        int exit_code;
        bool closing;
    };
    for (Case c : {Case{"open", "Could not open configuration file", kExitConfigOpen, true},
                   Case{"version", "Configuration file version error", kExitVersion, false},
                   Case{"port", "Could not open COM port", kExitComPort, true},
                   Case{"port-name", "Could not open COM port", kExitComPort, true},
                   Case{"thread", "Start up", kExitThreads, false}}) {
        SCOPED_TRACE(c.which);
        fs::remove(ConfigPath());
        // Removing the log file leaves only this case's lines for LogTexts.
        fs::remove(log.logger.file_path());
        loop.Reset();
        link.fail_open = false;
        view.SetLabel(Label::Registry, "Start up");
        Prepare(c.which);
        // Kept so the "open" case can check that the wrong-sized file is left unchanged.
        std::string before = ReadText(ConfigPath());
        FrameOptions o = Options();
        if (std::string(c.which) == "thread") o.fail_thread = "qxt";
        EXPECT_FALSE(Make(o).FormCreate());
        EXPECT_TRUE(loop.quit);
        EXPECT_EQ(loop.exit_code(), c.exit_code);
        EXPECT_EQ(view.label(Label::Registry), c.label);
        auto texts = LogTexts();
        EXPECT_EQ(texts.back() == "CP closing", c.closing);
        EXPECT_EQ(form->threads(), nullptr) << "no thread is left";
        std::string w = c.which;
        auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
        if (w == "open") {
            EXPECT_TRUE(has("   Error opening system configuration file"));
            // Only the Windows setting shows the error in a message box.
            EXPECT_EQ(view.last_message(), IsLinux() ? "" : "   Error opening system configuration file");
            EXPECT_EQ(ReadText(ConfigPath()), before) << "a file of the wrong size is left alone";
        }
        if (w == "version") {
            // The two settings word the version error differently.
            EXPECT_TRUE(has(IsLinux() ? "CP_MainUnit: #05: Configuration file version error. Expected: 09.01  File: 09.00"
                                      : "CP_MainUnit: #06: Configuration file version error in qx.mcf. Expected: "
                                        "09.01  File: 09.00."));
        }
        if (w == "port" || w == "port-name") {
            EXPECT_TRUE(has("PCCP_COM_Unit: #01 Cannot open com port"));
            // The message names the configured port.
            EXPECT_EQ(view.last_message(), w == "port" ? "Error opening Com1" : "Error opening Com9");
        }
        if (w == "thread") {
            EXPECT_TRUE(has("CP_MainUnit: #08 Thread creation error"));
        }
        // The form is destroyed before the next case builds another.
        form.reset();
    }
}

// Commands 7, 0 and −4 do nothing even after 20 s; a delay of 99,999,999 ms is cut to
// kMaxCommandDelayMs, so the quit comes exactly at the cap.
TEST_P(MainForm, CommandDelaysAreCappedAndOtherCommandsIgnored) {
    TQXCPmainForm& f = Started();
    f.ControlMessage(7, 0);
    f.ControlMessage(0, 0);
    f.ControlMessage(-4, 0);
    loop.RunFor(20000);
    EXPECT_FALSE(loop.quit);
    f.ControlMessage(4, 99'999'999);
    loop.RunFor(kMaxCommandDelayMs - 1);
    EXPECT_FALSE(loop.quit);
    loop.RunFor(1);
    EXPECT_TRUE(loop.quit);
    EXPECT_EQ(loop.exit_code(), kExitOk);
}

// "4" and "stop now" are each logged once as ignored; "4 0\n" is accepted, a trailing newline
// being allowed.
TEST_P(MainForm, MalformedDatagramsAreLoggedAndIgnored) {
    TQXCPmainForm& f = Started();
    f.ControlDatagram("4");
    f.ControlDatagram("stop now");
    loop.RunFor(1000);
    EXPECT_FALSE(loop.quit);
    EXPECT_EQ(log.Count("CP_MainUnit: #10 Control message ignored"), 2);
    f.ControlDatagram("4 0\n");
    loop.RunFor(0);
    EXPECT_TRUE(loop.quit);
}

// A script named as the booter is put first on PATH and records its own path and arguments;
// command 5 logs the restart, quietens the link once, closes it and starts the booter with
// --wait-pid and this process's pid before the restart command.
TEST_P(MainForm, RestartLogsQuietensTheLinkStartsTheBooterAndCloses) {
    std::string bin = log.dir / "bin";
    fs::create_directory(bin);
    std::string record = log.dir / "booter-called";
    // Mode 0755 makes the script executable.
    WriteText(bin + "/" + std::string(BooterName(GetParam())), "#!/bin/sh\necho \"$0 $*\" > " + record + "\n", 0755);
    std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    Write();
    FrameOptions o = Options();
    o.restart_command = {"/opt/qx/QXproces", "--headless"};
    TQXCPmainForm& f = Make(o);
    ASSERT_TRUE(f.FormCreate());
    f.ControlMessage(5, 0);
    loop.RunFor(0);
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_TRUE(loop.quit);
    EXPECT_EQ(loop.exit_code(), kExitOk);
    EXPECT_EQ(link.quiet_starts, 1);
    EXPECT_FALSE(link.open);
    auto texts = LogTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "CP Closing for restart");
    EXPECT_EQ(texts.back(), "CP closing");
    ASSERT_TRUE(WrittenLine(record));
    EXPECT_EQ(ReadText(record), bin + "/" + std::string(BooterName(GetParam())) + " --wait-pid " +
                                    std::to_string(::getpid()) + " -- /opt/qx/QXproces --headless\n");
}

// PATH points at a missing directory, so launching the booter fails with "No such file or
// directory", which is logged before the form closes anyway.
TEST_P(MainForm, ARestartRequestIsActedOnAtTheNextMainTreadTimerTick) {
    std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (log.dir / "nothing-here").c_str(), 1);
    TQXCPmainForm& f = Started();
    loop.RunFor(1000);
    // Before InstallMainForm, RequestRestart does nothing.
    std::thread worker([&] { RequestRestart(); });  // not installed: nothing happens
    worker.join();
    InstallMainForm(&f, &loop);
    std::thread requester([] { RequestRestart(); });
    requester.join();
    // The request is acted on only at the next timer tick, which in this run falls 511 ms later.
    loop.RunFor(510);
    EXPECT_FALSE(loop.quit);
    loop.RunFor(1);
    ::setenv("PATH", old_path.c_str(), 1);
    InstallMainForm(nullptr, nullptr);
    EXPECT_TRUE(loop.quit);
    EXPECT_TRUE(log.Has("CP Main Unit: #03A Could not launch booter: No such file or directory"));
    EXPECT_EQ(LogTexts().back(), "CP closing");
}

// Before the form is installed, labels and posted times go nowhere; afterwards a label set on
// another thread shows at once, while the posted time waits for the loop.
TEST_P(MainForm, OtherSubsystemsWriteLabelsAndPostCommandsFromTheirThreads) {
    with_rtc = true;
    TQXCPmainForm& f = Started([](SYSTEM_CONFIG& c) { c.header.rtc_source = 1; });
    SetStatusLabel(Label::Power, "Power on");  // not installed: nowhere
    PostSystemTime(EncodeDateTime(2001, 5, 17, 8, 0, 0));
    EXPECT_EQ(view.label(Label::Power), "Power off");
    InstallMainForm(&f, &loop);
    EXPECT_EQ(InstalledMainForm(), &f);
    const double nine = EncodeDateTime(2001, 5, 17, 9, 0, 0);
    std::thread worker([nine] {
        SetStatusLabel(Label::Power, "Power on");
        PostSystemTime(nine);
        // Command 4 with a 1000 ms delay quits after exactly 1000 ms of loop time.
        PostControlMessage(4, 1000);
    });
    worker.join();
    EXPECT_EQ(view.label(Label::Power), "Power on");
    EXPECT_EQ(rtc.set_to.load(), 0.0) << "the time is set on the loop's thread, not the caller's";
    loop.RunFor(0);
    EXPECT_DOUBLE_EQ(rtc.set_to.load(), nine);
    loop.RunFor(999);
    EXPECT_FALSE(loop.quit);
    loop.RunFor(1);
    InstallMainForm(nullptr, nullptr);
    EXPECT_TRUE(loop.quit);
    EXPECT_EQ(LogTexts().back(), "CP closing");
}

// Slots 0 to 4 hold types 4, 5, 11, 12 and 6; command 6 reaches types 4, 11 and 12 only, and the
// exception from slot 2 is logged while slot 3 is still served.
TEST_P(MainForm, ExternalTimeUpdateReachesOnlyTheExtensionFamily) {
    std::vector<uint8_t> types{4, 5, 11, 12, 6};
    std::vector<std::unique_ptr<FakeQxt>> qxts;
    for (std::size_t i = 0; i < types.size(); ++i) {
        qxts.push_back(std::make_unique<FakeQxt>(int(i), types[i]));
        registry.table[i] = qxts.back().get();
    }
    qxts[2]->throw_next = true;
    TQXCPmainForm& f = Started([&](SYSTEM_CONFIG& c) {
        for (std::size_t i = 0; i < types.size(); ++i) c.records[i].qxt_type = types[i];
    });
    // Handled at once, without running the loop.
    f.ControlMessage(6, 0);
    EXPECT_EQ(qxts[0]->external_updates, 1);
    EXPECT_EQ(qxts[1]->external_updates, 0) << "a talk-back station is skipped";
    EXPECT_EQ(qxts[2]->external_updates, 1);
    EXPECT_EQ(qxts[3]->external_updates, 1);
    EXPECT_EQ(qxts[4]->external_updates, 0);
    EXPECT_TRUE(log.Has("Received external time update request"));
    EXPECT_TRUE(log.Has("CP_MainUnit: #04: Exception error: update failed"));
    EXPECT_FALSE(f.threads()->wake_up_gate().paused()) << "the wake-up walk is let go again";
}

// With rtc_source 1 the time goes to the RTC fake and the label follows it; the OS or RTC suffix
// follows TimeFromRtc.
TEST_P(MainForm, SetSystemTimeMovesTheProcessorClockWithoutTouchingThePc) {
    with_rtc = true;
    TQXCPmainForm& f = Started([](SYSTEM_CONFIG& c) { c.header.rtc_source = 1; });
    double nine = EncodeDateTime(2001, 5, 17, 9, 0, 0);
    f.SetSystemTime(nine);
    EXPECT_DOUBLE_EQ(rtc.set_to, nine);
    f.Timer1();
    EXPECT_EQ(view.label(Label::Time), "2001-05-17   09:00:00     OS");
    TimeFromRtc = true;
    f.Timer1();
    EXPECT_EQ(view.label(Label::Time), "2001-05-17   09:00:00     RTC");

    // Source 2 leaves the time alone; source 0 moves it only in the Linux setting.
    f.config()->header.rtc_source = 2;
    f.SetSystemTime(EncodeDateTime(2030, 1, 1, 0, 0, 0));
    f.Timer1();
    EXPECT_EQ(view.label(Label::Time).substr(0, 10), "2001-05-17") << "other sources change nothing";

    if (IsLinux()) {
        f.config()->header.rtc_source = 0;
        f.SetSystemTime(EncodeDateTime(2002, 6, 1, 12, 0, 0));
        f.Timer1();
        // TimeFromRtc is still true from above, hence "RTC".
        EXPECT_EQ(view.label(Label::Time), "2002-06-01   12:00:00     RTC");
    }
}

// One second of loop time shows ConversationsNow; Timer1 called directly shows the advanced clock.
TEST_P(MainForm, Timer1ShowsTheConversations) {
    TQXCPmainForm& f = Started();
    ConversationsNow = 7;
    loop.RunFor(1000);
    EXPECT_EQ(view.label(Label::Conversations), "7");
    clock.Advance(5s);
    f.Timer1();
    EXPECT_EQ(view.label(Label::Time), "2001-05-17   08:30:05     OS");
}

// No power, DX or RTC part is installed here, so each menu shows its message.
TEST_P(MainForm, MenusOfMissingPartsSaySo) {
    TQXCPmainForm& f = Started();
    struct Case {
        void (TQXCP_MAIN_FORM::*click)();
        const char* text;
    };
    for (Case c : {Case{&TQXCP_MAIN_FORM::PowerDebugMenuClick, "No power communication installed"},
                   Case{&TQXCP_MAIN_FORM::PowerDisplayMenuClick, "No power communication installed"},
                   Case{&TQXCP_MAIN_FORM::DX_DebugMenuClick, "No DX communication installed"},
                   Case{&TQXCP_MAIN_FORM::PCM_DisplayMenuClick, "No DX communication installed"},
                   Case{&TQXCP_MAIN_FORM::RTC_MenuClick, "No RTC communication installed"}}) {
        // Clears the last message so a text left from an earlier case cannot pass.
        view.ShowMessage("", "");
        (f.*c.click)();
        EXPECT_EQ(view.last_message(), c.text);
    }
}

// With power installed, the debug menu calls the power_debug hook, and exit sends exactly one stop
// notice before closing.
TEST_P(MainForm, ExitGivesThePowerControlItsStopNoticeAndCloses) {
    with_power = true;
    TQXCPmainForm& f = Started();
    int shown = 0;
    f.debug_windows().power_debug = [&] { ++shown; };
    f.PowerDebugMenuClick();
    EXPECT_EQ(shown, 1);
    f.Exit1Click();
    EXPECT_EQ(power.stop_notices, 1);
    EXPECT_TRUE(loop.quit);
    EXPECT_EQ(LogTexts().back(), "CP closing");
}

// Both fixtures run once for Linux and once for Windows.
INSTANTIATE_TEST_SUITE_P(Setting, MainForm, ::testing::Values(PlatformSetting::Linux, PlatformSetting::Windows),
                         SettingName);
INSTANTIATE_TEST_SUITE_P(Setting, MainFormFailure,
                         ::testing::Values(PlatformSetting::Linux, PlatformSetting::Windows), SettingName);

// Exactly two decimal numbers and one space, with an optional trailing newline; a negative delay
// is taken, while a value too large for an int, a tab, a leading or doubled space, a missing
// number or a third number is refused.
TEST(ControlDatagram, OnlyTwoDecimalNumbersSeparatedByOneSpace) {
    struct Case {
        const char* text;
        bool ok;
        int command = 0, delay = 0;
    };
    for (Case c : {Case{"4 0", true, 4, 0}, Case{"5 250\n", true, 5, 250}, Case{"3 -1", true, 3, -1},
                   Case{"4", false}, Case{"4 ", false}, Case{" 4 0", false}, Case{"4  0", false},
                   Case{"4 0 1", false}, Case{"x 0", false}, Case{"4 99999999999", false}, Case{"", false},
                   Case{"4\t0", false}}) {
        // Set to −99 so the output is checked only when parsing succeeds.
        int command = -99, delay = -99;
        EXPECT_EQ(ParseControlDatagram(c.text, &command, &delay), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(command, c.command);
            EXPECT_EQ(delay, c.delay);
        }
    }
}

// Com1 to Com4, in any case, map to ttyS0 to ttyS3, and a /dev path passes through unchanged;
// Com0, Com5, an empty name or a relative path give "".
TEST(SerialDevice, ComPortsMapToTtyS) {
    EXPECT_EQ(SerialDeviceFor("Com1"), "/dev/ttyS0");
    EXPECT_EQ(SerialDeviceFor("COM4"), "/dev/ttyS3");
    EXPECT_EQ(SerialDeviceFor("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(SerialDeviceFor("Com5"), "");
    EXPECT_EQ(SerialDeviceFor("Com0"), "");
    EXPECT_EQ(SerialDeviceFor(""), "");
    EXPECT_EQ(SerialDeviceFor("../etc/passwd"), "");
}

}  // namespace

// The labels file is written off the caller's thread: it follows every
// change and holds the last labels once the store is gone.
TEST(StatusFile, FollowsTheLabelsAndEndsWithTheLastOnes) {
    TempDir dir;
    const std::string path = dir.path() + "/status";
    {
        StatusStore view;
        // From here each label change is written to path.
        view.DumpTo(path);
        view.SetLabel(Label::Conversations, "3");
        // The file is written on another thread, so it is polled until the line appears.
        EXPECT_TRUE(Eventually([&] { return ReadText(path).find("ConversationsLabel: 3\n") != std::string::npos; }));
        // 200 changes in quick succession; only the last one, 199, must end up in the file.
        for (int i = 0; i < 200; ++i) view.SetLabel(Label::Total, std::to_string(i));
    }
    // The store is gone at this point, so the file must already hold its final labels.
    const std::string text = ReadText(path);
    EXPECT_NE(text.find("TotalLabel: 199\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ConversationsLabel: 3\n"), std::string::npos) << text;
}
