/*
 * Parses the command line and runs the processor without a window. ParseProgramOptions fills
 * ProgramOptions and also builds the command that restarts the program with the same arguments.
 * NoDisplay is true only when no display variable is set. RunHeadless builds the poll loop,
 * logger, status store and device link, then the control socket, the main form and the service
 * watch, runs the loop and undoes the process-wide installs in reverse order.
 */
#include "processor/frame/run.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "processor/frame/control_socket.h"
#include "processor/frame/device_link.h"
#include "processor/frame/poll_loop.h"
#include "processor/frame/service_watch.h"
#include "processor/frame/status_report.h"

namespace qx::frame {

const char* const kUsage =
    "usage: QXproces [--headless] [--serial PATH] [--status-file PATH]\n"
    "  Runs the call processor in the current directory (the exchange's directory).\n"
    "  --headless          no window; message boxes go to standard error and the log\n"
    "  --serial PATH       the serial device to the rack (instead of the configured port)\n"
    "  --status-file PATH  without a window: keep the caption and status labels in PATH\n"
    "  --help, --version   print this text or the version, and end\n";

ProgramOptions ParseProgramOptions(int argc, char** argv) {
    ProgramOptions o;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Every argument, with the value of a recognised option, is kept for the restart command,
        // unknown ones included.
        args.push_back(a);
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--serial" && i + 1 < argc) {
            o.frame.serial_device = argv[++i];
            args.push_back(o.frame.serial_device);
        } else if (a == "--status-file" && i + 1 < argc) {
            o.status_file = argv[++i];
            args.push_back(o.status_file);
        } else if (a.rfind("--serial=", 0) == 0) {
            // The value starts after the nine characters of "--serial=".
            o.frame.serial_device = a.substr(9);
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else {
            // Each unknown option overwrites error, so only the last one is reported.
            o.error = "unknown option: " + a;
        }
    }
    // Tests shorten the supervision tick; the variable carries over restarts.
    if (const char* tick = std::getenv("QX_TEST_TICK_MS"); tick && *tick) {
        int ms = 0;
        auto [end, ec] = std::from_chars(tick, tick + std::strlen(tick), ms);
        // The whole text must be a number in range: "50x" fails on end, a leading space or "+"
        // fails in from_chars.
        if (ec != std::errc() || *end != '\0' || ms < kMinTestTickMs || ms > kTickMs)
            o.error = "QX_TEST_TICK_MS=" + std::string(tick) + ": not a tick of " + std::to_string(kMinTestTickMs) +
                      " to " + std::to_string(kTickMs) + " ms";
        else
            o.frame.tick_ms = ms;
    }
    std::string self = platform::OwnExecutable();
    // argv[0] is the fallback when the program's own path is empty.
    o.frame.restart_command.push_back(self.empty() ? std::string(argv[0]) : self);
    o.frame.restart_command.insert(o.frame.restart_command.end(), args.begin(), args.end());
    return o;
}

bool NoDisplay() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    // A variable set to an empty string counts as unset.
    return !set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM");
}

int RunHeadless(FrameOptions options, const std::string& status_file) {
    PollLoop loop;
    // Before any thread exists, so that every thread has the signals blocked.
    loop.OnTerminate([] { PostControlMessage(4, 0); });
    Logger logger(options.dir + "/" + std::string(LogFileName(options.setting)), platform::Clock::Real());
    // Installed before the other objects so their start-up can log, and uninstalled last.
    InstallLogger(&logger);
    LogMemo memo;
    StatusStore view;
    // The first dump happens here, with the initial labels, before the form sets any.
    if (!status_file.empty()) view.DumpTo(status_file);
    DeviceLink link;
    int code = kExitOk;
    {
        ControlSocket socket;
        std::string socket_error;
        bool listening = socket.Open(options.dir, &socket_error);
        TQXCPmainForm form(options, view, loop, logger, memo, link);
        InstallMainForm(&form, &loop);
        // Status requests on the socket are answered from the view through these callbacks.
        WindowTexts texts{[&view] { return view.caption(); }, [&view](Label l) { return view.label(l); }};
        if (listening)
            loop.Watch(socket.fd(), [&] {
                socket.ReadAll([&](std::string_view text, const ControlSocket::Reply& reply) {
                    // Any datagram that is not a status request goes to the form.
                    if (!AnswerStatusRequest(texts, text, reply)) form.ControlDatagram(text);
                });
            });
        ServiceWatch service(form, loop, [&view] {
            return view.label(Label::Registry) + ", conversations " + view.label(Label::Conversations);
        });
        try {
            if (form.FormCreate()) {
                // A socket that failed to open is logged but does not stop start-up.
                if (!listening) LogF(2, "CP_MainUnit: #11 No control socket: %.200s", socket_error.c_str());
                service.Start();
            }
            // The loop runs even if FormCreate returns false; its result is the code given to
            // Quit, or 1 on a poll failure.
            code = loop.Run();
        } catch (const std::exception& e) {
            LogRefusalF(2, "MainThread:  Exception error: %.200s", e.what());
            // A std::exception from FormCreate or the loop ends the program with kExitException.
            code = kExitException;
        }
        // Cleared before the form is destroyed at the end of the scope.
        InstallMainForm(nullptr, nullptr);
        socket.Close();
    }
    // Later RequestQXTprocessingTime calls find no queue and are dropped.
    InstallQxtQueue(nullptr);
    InstallLogger(nullptr);
    return code;
}

}  // namespace qx::frame
