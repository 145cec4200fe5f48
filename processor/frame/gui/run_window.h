// The processor with its windows.
#pragma once

#include "processor/frame/main_form.h"

namespace qx::frame {

// Runs the processor with the main window until it closes; the exit code.
int RunWithWindow(FrameOptions options, int& argc, char** argv);

}  // namespace qx::frame
