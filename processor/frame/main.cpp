// QXproces: the QX5000 call processor.
#include <signal.h>

#include <cstdio>

#include "config/product.h"
#include "processor/frame/run.h"
#include "processor/link/pccp_link.h"
#include "processor/supervision/install.h"

#if defined(QX_WITH_GUI)
#include "processor/calls/gui/clo_forms.h"
#include "processor/calls/gui/dx_forms.h"
#include "processor/frame/gui/run_window.h"
#include "processor/link/gui/pccp_debug_forms.h"
#include "processor/ports/gui/aext_debug_form.h"
#include "processor/ports/gui/fio_debug_form.h"
#include "processor/ports/gui/qxt_debug_form.h"
#include "processor/supervision/gui/power_forms.h"
#include "processor/supervision/gui/registry_forms.h"
#endif

// Parses the command line and answers help, version and usage errors at once; otherwise it fills
// the frame options and runs the processor. The install hook installs the registry. In a build
// with windows, when not headless and a display exists, a second hook replaces it: it also
// installs the subsystems' debug forms, binds their menu entries and uses a link maker with
// windows, and the windowed loop runs. In every other case a plain PCCP link is made and the
// processor runs headless, writing the status file.
int main(int argc, char** argv) {
    using namespace qx::frame;
    ProgramOptions o = ParseProgramOptions(argc, argv);
    if (o.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (o.version) {
        std::fputs(qx::VersionText("QXproces").c_str(), stdout);
        return kExitOk;
    }
    // A parse error goes to standard error together with the usage text and exits with kExitUsage.
    // This happens before any signal handling or logging is set up.
    if (!o.error.empty()) {
        std::fprintf(stderr, "QXproces: %s\n%s", o.error.c_str(), kUsage);
        return kExitUsage;
    }
    ::signal(SIGPIPE, SIG_IGN);
#if defined(QX_TEST_WINDOWS_SETTING)
    // The test build of the "Windows" setting beside the product's own.
    o.frame.setting = PlatformSetting::Windows;
#endif
    // The setting and tick are captured by value because the hook runs later, inside FormCreate,
    // once the configuration is mapped.
    o.frame.install = [setting = o.frame.setting, tick = o.frame.tick_ms](qx::SYSTEM_CONFIG& c, Plant& p) {
        qx::supervision::InstallRegistry(c, p, setting, tick);
    };
#if defined(QX_WITH_GUI)
    if (!o.headless && !NoDisplay()) {
        o.frame.make_link = [](qx::SYSTEM_CONFIG* c) { return qx::link::MakePccpLinkWithWindows(c); };
        // The registry's and the ports' windows join the menus once the registry exists.
        o.frame.install = [setting = o.frame.setting, tick = o.frame.tick_ms](qx::SYSTEM_CONFIG& c, Plant& p) {
            // Installed first: objects whose configuration asks for their windows open them at Init.
            qx::ports::InstallQxtDebugForms();
            qx::ports::InstallAextDebugForms();
            qx::ports::InstallFioDebugForms();
            qx::calls::InstallDxWindows();
            qx::calls::InstallCloWindows();
            qx::supervision::InstallRegistry(c, p, setting, tick);
            auto* registry = qx::supervision::InstalledRegistry();
            TQXCPmainForm* form = InstalledMainForm();
            // Without a registry or an installed main form the objects still run, but no menu
            // entry is bound, so those menus show nothing.
            if (!registry || !form) return;
            // The DX and PCM menu entries are bound only when the registry's DX object is of this
            // class; otherwise clicking them reports that no DX communication is installed.
            if (auto* dx = dynamic_cast<qx::calls::TBASIC_DX_CONTROL_CLASS*>(registry->dx())) {
                form->debug_windows().dx_debug = [dx] { qx::calls::ShowDxDebugForm(*dx); };
                form->debug_windows().pcm_display = [dx] { dx->ShowChannelDisplay(); };
            }
            form->debug_windows().registry_display = [registry] {
                qx::supervision::RegistryDisplayForm(*registry);
                registry->ShowDisplayWindow(true);
            };
            form->debug_windows().registry_debug = [registry] { qx::supervision::ShowRegistryDebugForm(*registry); };
            form->debug_windows().connection_debug = [config = &c] {
                qx::calls::ShowConnectionDebugForm(config, qx::supervision::InstalledNumberTable());
            };
            qx::supervision::InstallSupervisionWindows(*registry, *form);
        };
        return RunWithWindow(o.frame, argc, argv);
    }
#endif
    o.frame.make_link = [](qx::SYSTEM_CONFIG* c) { return qx::link::MakePccpLink(c); };
    return RunHeadless(o.frame, o.status_file);
}
