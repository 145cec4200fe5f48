// The processor's program: options and the headless run.
#pragma once

#include <string>
#include <vector>

#include "processor/frame/main_form.h"

namespace qx::frame {

struct ProgramOptions {
    FrameOptions frame;
    bool headless = false;
    std::string status_file;  // --status-file: the headless labels, kept in a file
    bool help = false;
    bool version = false;
    std::string error;  // not empty: bad command line
};

// QXproces [--headless] [--serial PATH] [--status-file PATH] | --help | --version
ProgramOptions ParseProgramOptions(int argc, char** argv);
extern const char* const kUsage;

// True when no display is available for a window.
bool NoDisplay();

// Runs the processor without a window until it closes; the exit code.
int RunHeadless(FrameOptions options, const std::string& status_file = {});

}  // namespace qx::frame
