// QXproces: the QX5000 call processor.
#include <signal.h>

#include <cstdio>

#include "processor/frame/run.h"

#if defined(QX_WITH_GUI)
#include "processor/frame/gui/run_window.h"
#endif

int main(int argc, char** argv) {
    using namespace qx::frame;
    ProgramOptions o = ParseProgramOptions(argc, argv);
    if (o.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (!o.error.empty()) {
        std::fprintf(stderr, "QXproces: %s\n%s", o.error.c_str(), kUsage);
        return kExitUsage;
    }
    ::signal(SIGPIPE, SIG_IGN);
#if defined(QX_WITH_GUI)
    if (!o.headless && !NoDisplay()) return RunWithWindow(o.frame, argc, argv);
#endif
    return RunHeadless(o.frame, o.status_file);
}
