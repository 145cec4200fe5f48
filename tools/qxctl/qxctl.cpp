// qxctl [-C DIR] shutdown|stop|restart|time-update|<number> [DELAY_MS]
// qxctl [-C DIR] status [--json]
// Sends "<command> <delay-ms>" to the control socket of the processor that
// runs in DIR (default: the current directory), or asks it for its status.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "config/product.h"
#include "processor/frame/control_socket.h"

namespace {

// Exit codes are 0 on success, 1 when the request to the processor fails, and 64 for any usage
// problem.
constexpr const char* kUsage =
    "usage: qxctl [-C DIR] shutdown|stop|restart|time-update|<number> [DELAY_MS]\n"
    "       qxctl [-C DIR] status [--json]\n"
    "  shutdown     3: close the processor and shut the PC down\n"
    "  stop         4: close the processor\n"
    "  restart      5: restart the processor through the booter\n"
    "  time-update  6: the PC's clock has been changed\n"
    "  DELAY_MS     wait before acting (0 by default; the processor waits at most 10 s)\n"
    "  status       print the main window's labels, the rack, the power supplies and the\n"
    "               calls in progress; --json prints the same as one JSON object\n"
    "  --help, --version  print this text or the version, and end\n";

// Accepts only a whole decimal integer, with an optional minus sign, that fits in int. "12"
// passes; "", "12ms", "+5" and an out-of-range number fail.
bool ParseInt(std::string_view s, int* out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// Prints the problem, if any, and the usage text to standard error, and gives 64, the status main
// returns for bad arguments.
int Usage(const char* problem) {
    if (problem) std::fprintf(stderr, "qxctl: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = ".";
    int i = 1;
    // Options are positional: --help, -h and --version count only as the first argument, and -C
    // DIR only before the command.
    if (i < argc && (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (i < argc && std::strcmp(argv[i], "--version") == 0) {
        std::fputs(qx::VersionText("qxctl").c_str(), stdout);
        return 0;
    }
    if (i < argc && std::strcmp(argv[i], "-C") == 0) {
        if (i + 1 >= argc) return Usage("-C needs a directory");
        dir = argv[i + 1];
        i += 2;
    }
    if (i >= argc) return Usage("no command");
    std::string_view name = argv[i++];
    if (name == "status") {
        bool json = false;
        if (i < argc && std::strcmp(argv[i], "--json") == 0) {
            json = true;
            ++i;
        }
        if (i < argc) return Usage("too many arguments");
        std::string answer, error;
        // Status goes through AskProcessor and its answer is copied to standard output unchanged;
        // the datagram path below is not used.
        if (!qx::frame::AskProcessor(dir, json ? "status json" : "status", &answer, &error)) {
            std::fprintf(stderr, "qxctl: %s\n", error.c_str());
            return 1;
        }
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        return 0;
    }
    int command = 0;
    if (name == "shutdown") command = 3;
    else if (name == "stop") command = 4;
    else if (name == "restart") command = 5;
    else if (name == "time-update") command = 6;
    else if (!ParseInt(name, &command)) return Usage(("unknown command: " + std::string(name)).c_str());
    int delay = 0;
    // The delay is optional. i moves on only when there is one, so the check below still sees any
    // extra argument.
    if (i < argc && !ParseInt(argv[i++], &delay)) return Usage("DELAY_MS must be a number of milliseconds");
    if (delay < 0) return Usage("DELAY_MS must not be negative");
    if (i < argc) return Usage("too many arguments");

    // The datagram is the code and the delay in decimal, separated by one space: restart with 200
    // gives "5 200".
    std::string text = std::to_string(command) + " " + std::to_string(delay);
    std::string error;
    if (!qx::frame::SendControlDatagram(dir, text, &error)) {
        std::fprintf(stderr, "qxctl: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
