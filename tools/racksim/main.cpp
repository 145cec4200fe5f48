// racksim: a simulated QX5000 rack on a pseudo-terminal, for trying the
// processor without hardware. It prints the serial device to give to
// QXproces (--serial) and every message the processor sends.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tools/racksim/rack.h"
#include "tools/racksim_boards/boards.h"

namespace {
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void Usage() {
    fmt::print(
        "usage: racksim [--link PATH] [--v1] [--config FILE] [--quiet]\n"
        "  Opens a pseudo-terminal and plays the rack's side of the serial link (version 2).\n"
        "  --v1         play link version 1 (numbered frames, acknowledgements) instead\n"
        "  --link PATH  also make a symlink at PATH to the serial device\n"
        "  --config FILE  put in the boards of this configuration file, answering the registry\n"
        "               (without it the rack holds no boards and only the link answers)\n"
        "  --quiet      do not print the messages received from the processor\n"
        "  Stops on SIGINT or SIGTERM.\n");
}
}  // namespace

int main(int argc, char** argv) {
    std::string link, config;
    bool quiet = false;
    auto protocol = qx::racksim::Protocol::V2;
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
        } else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else {
            Usage();
            return 2;
        }
    }
    qx::racksim::Rack rack;
    qx::racksim::boards::SimRack boards;
    std::string error;
    if (!config.empty() && !boards.LoadFromConfigFile(config, &error)) {
        fmt::print(stderr, "racksim: {}\n", error);
        return 1;
    }
    if (!rack.Start(link, &error, protocol)) {
        fmt::print(stderr, "racksim: {}\n", error);
        return 1;
    }
    if (!config.empty()) boards.Attach(rack);
    if (!quiet)
        rack.SetObserver([](const qx::racksim::Message& m) {
            std::string line = "RX:";
            for (int i = 0; i < m.length(); ++i) line += fmt::format(" {:02X}", m.bytes[i]);
            fmt::print("{}\n", line);
            std::fflush(stdout);
        });
    fmt::print("racksim: serial device {}\n", link.empty() ? rack.device() : link);
    std::fflush(stdout);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    while (!g_stop) pause();
    rack.Stop();
    if (!config.empty())
        fmt::print("racksim: {} boards answered\n", boards.Boards().size());
    return 0;
}
