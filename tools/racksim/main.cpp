// racksim: a simulated QX5000 rack on a pseudo-terminal, for trying the
// processor without hardware. It prints the serial device to give to
// QXproces (--serial) and every message the processor sends. With a
// configuration its extension boards carry simulated telephones, which a
// script can drive (--script) while racksim tells what each phone did and
// received.
#include <fmt/format.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "config/codes.h"
#include "config/layout.h"
#include "config/product.h"
#include "tools/racksim/rack.h"
#include "tools/racksim_boards/boards.h"
#include "tools/racksim_boards/extension_sim.h"
#include "tools/racksim_boards/io_port_sim.h"
#include "tools/racksim_boards/phone_script.h"
#include "tools/racksim_boards/trunk_sim.h"

namespace {

namespace rb = qx::racksim::boards;

// Set only by OnSignal and by the script path when it ends without --stay. The final pause loop
// and the script runner's stop test both read it.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Printed to standard output, both for --help and before exit 2 on an unknown or incomplete
// option.
void Usage() {
    fmt::print(
        "usage: racksim [--link PATH] [--v1] [--config FILE] [--quiet] [--phones] [--script FILE|-] [--stay]\n"
        "  Opens a pseudo-terminal and plays the rack's side of the serial link (version 2).\n"
        "  --v1         play link version 1 (numbered frames, acknowledgements) instead\n"
        "  --link PATH  also make a symlink at PATH to the serial device\n"
        "  --config FILE  put in the boards of this configuration file, answering the registry\n"
        "               (without it the rack holds no boards and only the link answers);\n"
        "               every extension line carries a simulated telephone\n"
        "  --quiet      do not print the messages received from the processor\n"
        "  --phones     tell what each telephone does and receives (always with --script)\n"
        "  --script FILE  drive the telephones with the commands in FILE (- reads them from\n"
        "               standard input), then stop: exit 0 when every line ran, 1 when a\n"
        "               wait ran out or a line failed\n"
        "  --stay       after the script keep the rack running until SIGINT or SIGTERM\n"
        "  --help, --version  print this text or the version, and end\n"
        "  Stops on SIGINT or SIGTERM.\n"
        "\n"
        "Script commands (P = BOARD/LINE with board address = rack*32+slot and line from 0,\n"
        "or the extension's call number; T = a time such as 500ms, 5s, 1.5s):\n"
        "  offhook P | onhook P | answer P | recall P | paging P on|off\n"
        "  dial P DIGITS (DTMF 0-9*#A-D) | pulse P DIGITS (0-9, the extension's pulse scheme)\n"
        "  await ringing P T | await tone P NAME T | await pcm P T | await idle P T\n"
        "  await state P NAME T | await caller P NUMBER T | await connected P P T\n"
        "  sleep T | print TEXT      (# starts a comment line)\n"
        "  tones: silence dial ringing busy double-beep long-beep knock-knock\n"
        "  states: blocked idle transport release dial wait-answer conversation-a ringing\n"
        "          conversation-b pager paging parked\n"
        "  Start with \"await idle P 30s\": the processor brings the boards up first.\n"
        "Trunk lines (L = BOARD/LINE or the trunk's call number) play the public network:\n"
        "  ring L [steady|ON,OFF,...] | stopring L | linefeed L on|off|reverse\n"
        "  linetone L none|dial|busy|ringing|fax | linedial L DIGITS | farend L answer|hangup\n"
        "  await line L STATE T | await dialled L DIGITS T   (await connected takes lines too)\n"
        "  line states: blocked idle release dial-incoming wait-answer-incoming\n"
        "          conversation-incoming dial-outgoing wait-answer-outgoing conversation-outgoing parked\n"
        "Audio ports and relays (L = BOARD/LINE or the port's call number) play the equipment:\n"
        "  ear L on|off | await m L closed|open T | await contact L closed|open T\n");
}

// One place prints, from the rack's reader thread and the script alike.
class Printer {
public:
    Printer() : start_(std::chrono::steady_clock::now()) {}
    // The lock keeps lines from the reader thread and the script whole. The flush shows each line
    // at once, even when standard output is a pipe.
    void Line(const std::string& text) {
        std::lock_guard g(mutex_);
        fmt::print("{}\n", text);
        std::fflush(stdout);
    }
    // Prefixes the seconds since the Printer was built, to three decimals; an event stamped before
    // that prints as 0.000.
    void Timed(const std::string& text, std::chrono::steady_clock::time_point at) {
        double s = std::chrono::duration<double>(at - start_).count();
        Line(fmt::format("{:.3f} {}", s < 0 ? 0.0 : s, text));
    }
    void Timed(const std::string& text) { Timed(text, std::chrono::steady_clock::now()); }
    // Standard output is flushed before the message so that, on a terminal, the message follows
    // the lines printed before it.
    void Error(const std::string& text) {
        std::lock_guard g(mutex_);
        std::fflush(stdout);
        fmt::print(stderr, "racksim: {}\n", text);
    }

private:
    std::mutex mutex_;
    const std::chrono::steady_clock::time_point start_;
};

// Call numbers and pulse schemes of the extension lines from the configuration.
void LabelPhones(const std::string& path, const rb::SimRack& boards) {
    // The configuration is read raw and whole into one SYSTEM_CONFIG. A file shorter than that
    // leaves every phone unlabelled.
    auto config = std::make_unique<qx::SYSTEM_CONFIG>();
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(config.get()), sizeof(qx::SYSTEM_CONFIG))) return;
    for (int n = 0; n < qx::kPortRecords; ++n) {
        const auto& r = config->records[n];
        namespace t = qx::qxt_type;
        // Only these four record types are treated as carrying a telephone; all other records are
        // passed over.
        if (r.qxt_type != t::AnalogueExtension && r.qxt_type != t::TalkBack && r.qxt_type != t::IntercomStation &&
            r.qxt_type != t::DigitalTelephone)
            continue;
        const int board = r.port().board_address.get(), task = r.port().task_number.get();
        if (board < 0 || board > 63 || task < 1 || task > 32) continue;
        auto phone = rb::PhoneAt(boards, uint8_t(board), uint8_t(task - 1));
        if (!phone) continue;
        phone->SetLabel(std::string(r.call_number.view()));
        // Phones on extensions without Swedish pulse dialling get the international scheme.
        phone->SetPulseScheme(r.as<qx::ExtensionBody>().pulse_dial_swedish ? rb::PulseScheme::Swedish
                                                                           : rb::PulseScheme::International);
    }
}

// Waits (at most `limit`) until the processor has read what the rack sent,
// so that the last messages of a script are not lost when the line closes.
void Drain(const std::string& device, std::chrono::milliseconds limit) {
    // Opens the simulated serial device so that the count of unread bytes can be asked for. If the
    // device cannot be opened, there is no wait.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // Written bytes reach the reader's queue a little later: wait for two
    // empty looks in a row.
    auto end = std::chrono::steady_clock::now() + limit;
    int waiting = 0, empty = 0;
    while (empty < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // FIONREAD gives the bytes still queued for the reader, and a failed ioctl ends the wait.
        // Looks are 25 ms apart, so a 2 s limit allows about 80 looks.
        if (::ioctl(fd, FIONREAD, &waiting) != 0) break;
        empty = waiting == 0 ? empty + 1 : 0;
    }
    ::close(fd);
}

// Reads the whole file as bytes; returns false only when the file cannot be opened.
bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string link, config, script_path;
    bool quiet = false, phones = false, stay = false;
    auto protocol = qx::racksim::Protocol::V2;
    // An option that needs a value but comes last falls through to the unknown-option branch and
    // ends with usage and exit 2.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if (a == "--v1") {
            protocol = qx::racksim::Protocol::V1;
        } else if (a == "--config" && i + 1 < argc) {
            config = argv[++i];
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--phones") {
            phones = true;
        } else if (a == "--script" && i + 1 < argc) {
            script_path = argv[++i];
        } else if (a == "--stay") {
            stay = true;
        } else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else if (a == "--version") {
            fmt::print("{}", qx::VersionText("racksim"));
            return 0;
        } else {
            Usage();
            return 2;
        }
    }
    const bool scripted = !script_path.empty();
    if (scripted && config.empty()) {
        fmt::print(stderr, "racksim: --script needs --config: the telephones sit on the configuration's extension boards\n");
        return 2;
    }
    // A script file is checked whole before the rack starts.
    rb::ParsedScript script;
    // Only a script file is parsed ahead; "-" is parsed line by line as it is read below. Every
    // parse error is printed before the exit.
    if (scripted && script_path != "-") {
        std::string text;
        if (!ReadFile(script_path, &text)) {
            fmt::print(stderr, "racksim: cannot read the script {}\n", script_path);
            return 2;
        }
        script = rb::ParseScript(text);
        for (const auto& e : script.errors) fmt::print(stderr, "racksim: {}: {}\n", script_path, e.text());
        if (!script.errors.empty()) return 2;
    }

    qx::racksim::Rack rack;
    rb::SimRack boards;
    std::string error;
    if (!config.empty() && !boards.LoadFromConfigFile(config, &error)) {
        fmt::print(stderr, "racksim: {}\n", error);
        return 1;
    }
    // Labels must be set before the listeners below, which copy each phone's label into the name
    // they print.
    if (!config.empty()) {
        LabelPhones(config, boards);
        rb::AttachTrunkLinesFromFile(boards, config);
        rb::AttachIoPortsFromFile(boards, config);
    }
    Printer out;
    // Each listener captures the Printer by reference and its printed name by value.
    if (scripted || phones)
        for (auto& p : rb::Phones(boards)) {
            std::string who = p->label().empty() ? p->name() : fmt::format("{} ({})", p->name(), p->label());
            p->SetListener([&out, who](const rb::ExtensionSim&, const rb::PhoneEvent& e) {
                out.Timed(fmt::format("{} {}", who, e.text), e.time);
            });
        }
    if (scripted || phones)
        for (auto& l : rb::TrunkLines(boards)) {
            std::string who = fmt::format("trunk {} ({})", l->name(), l->label());
            l->SetListener([&out, who](const rb::TrunkLineSim&, const std::string& text) {
                out.Timed(fmt::format("{} {}", who, text));
            });
        }
    if (scripted || phones)
        for (auto& p : rb::IoPorts(boards)) {
            std::string who = fmt::format("{} {} ({})", p->kind() == rb::IoPortSim::Kind::Audio ? "audio" : "relay",
                                          p->name(), p->label());
            p->SetListener([&out, who](const rb::IoPortSim&, const std::string& text) {
                out.Timed(fmt::format("{} {}", who, text));
            });
        }
    // The boards are in before the line opens, so that nothing sent at once is lost.
    if (!config.empty()) {
        boards.Attach(rack);
        rb::ConnectPhones(boards, rack);
        rb::ConnectTrunkLines(boards, rack);
        rb::ConnectIoPorts(boards, rack);
    }
    // Start opens the pseudo-terminal, also making the symlink when --link was given, and speaks
    // the chosen link version.
    if (!rack.Start(link, &error, protocol)) {
        fmt::print(stderr, "racksim: {}\n", error);
        return 1;
    }
    // With --quiet no observer is set, so messages from the processor are not printed. Otherwise
    // each message is printed as hex of its first m.length() bytes, the count held in byte 4.
    if (!quiet)
        rack.SetObserver([&out](const qx::racksim::Message& m) {
            std::string line = "RX:";
            for (int i = 0; i < m.length(); ++i) line += fmt::format(" {:02X}", m.bytes[i]);
            out.Line(line);
        });
    // When --link gave a path, that path is printed in place of the device.
    out.Line(fmt::format("racksim: serial device {}", link.empty() ? rack.device() : link));
    // A zeroed sigaction: both signals only set g_stop.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    int status = 0;
    if (scripted) {
        rb::ScriptRunner runner(rb::ScriptRunner::ForRack(boards), [&out](const std::string& s) { out.Timed(s); });
        runner.SetStop([] { return g_stop != 0; });
        runner.SetConnectedQuery(rb::ScriptRunner::DxOfRack(boards));
        runner.SetLineResolver(rb::ScriptRunner::LinesOfRack(boards));
        runner.SetIoResolver(rb::ScriptRunner::IoPortsOfRack(boards));
        // A failed line prints its reason to standard error and marks the run failed. The false
        // return lets the file loop stop there.
        auto run = [&](const rb::ScriptLine& l) {
            std::string why;
            if (runner.Run(l, &why)) return true;
            out.Error(why);
            status = 1;
            return false;
        };
        if (script_path == "-") {
            // Lines run as they come; a bad or failed line is reported and the rest still run.
            std::string line;
            int number = 0;
            // A line that yields no command and no reason is skipped without counting as a
            // failure; the line number still advances.
            while (!g_stop && std::getline(std::cin, line)) {
                std::string why;
                auto l = rb::ParseScriptLine(line, ++number, &why);
                if (l) {
                    run(*l);
                } else if (!why.empty()) {
                    out.Error(fmt::format("line {}: {}", number, why));
                    status = 1;
                }
            }
        } else {
            // When the script comes from a file, the first failing line or a signal stops the run.
            for (const auto& l : script.lines)
                if (g_stop || !run(l)) break;
        }
        // Ending on a signal counts as a failure, even when every line that ran passed.
        if (g_stop && status == 0) {
            out.Error("stopped before the script ran through");
            status = 1;
        }
        out.Timed(status == 0 ? "script ran through" : "script failed");
        // Without --stay, the program drains the link for up to 2 s and then sets g_stop itself.
        // The wait below is then skipped, and racksim exits with the script's status.
        if (!stay) {
            Drain(rack.device(), std::chrono::seconds(2));
            g_stop = 1;
        }
    }
    while (!g_stop) pause();
    rack.Stop();
    // The count of answering boards is printed only when no script ran.
    if (!config.empty() && !scripted) fmt::print("racksim: {} boards answered\n", boards.Boards().size());
    return status;
}
