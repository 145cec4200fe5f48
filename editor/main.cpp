// QXconfig: the configuration editor.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "config/product.h"
#include "editor/main_form.h"
#include "editor/qt_dialogs.h"

namespace {
// Printed for --help or -h. All other arguments go unchanged to QApplication, which takes the Qt
// options.
constexpr const char* kUsage =
    "usage: QXconfig [Qt options]\n"
    "  The QX5000 configuration editor. Run it in the folder that holds its preferences\n"
    "  file QXpref; it asks for the configuration file to open (qx.mcf by default).\n"
    "  --help, --version   print this text or the version, and end\n";
}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        // The first of --help, -h or --version that appears decides the outcome, and any later
        // arguments are not read.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(qx::VersionText("QXconfig").c_str(), stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QXconfig"));
    // The dialogs must sit in env before the form is built, because the form's session is made
    // from them. Only after that can the form become their parent.
    qx::editor::QtDialogs dialogs;
    qx::editor::EditorEnvironment env;
    env.dialogs = &dialogs;
    qx::editor::TMAIN_FORM form(env);
    dialogs.set_parent(&form);
    // Exit status 1 when start-up ends without an open configuration. The window is shown only
    // after Start succeeds.
    if (!form.Start()) return 1;
    form.show();
    return app.exec();
}
