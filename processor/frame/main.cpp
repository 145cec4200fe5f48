// QXproces: the QX5000 call processor.
#include <signal.h>

#include <cstdio>

#include "processor/frame/run.h"
#include "processor/link/pccp_link.h"

#if defined(QX_WITH_GUI)
#include "processor/frame/gui/run_window.h"
#include "processor/link/gui/pccp_debug_forms.h"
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
    if (!o.headless && !NoDisplay()) {
        o.frame.make_link = [](qx::SYSTEM_CONFIG* c) { return qx::link::MakePccpLinkWithWindows(c); };
        return RunWithWindow(o.frame, argc, argv);
    }
#endif
    o.frame.make_link = [](qx::SYSTEM_CONFIG* c) { return qx::link::MakePccpLink(c); };
    return RunHeadless(o.frame, o.status_file);
}
