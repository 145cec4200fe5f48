// The processor's program: options and the headless run.
#pragma once

#include <string>
#include <vector>

#include "processor/frame/main_form.h"

namespace qx::frame {

struct ProgramOptions {
    FrameOptions frame;
    bool headless = false;
    bool help = false;
    std::string error;  // not empty: bad command line
};

// QXproces [--headless] [--serial PATH]
ProgramOptions ParseProgramOptions(int argc, char** argv);
extern const char* const kUsage;

// True when no display is available for a window.
bool NoDisplay();

// Runs the processor without a window until it closes; the exit code.
int RunHeadless(FrameOptions options);

}  // namespace qx::frame
