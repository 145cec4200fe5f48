// QXconfig: the configuration editor.
#include <QApplication>

#include "editor/main_form.h"
#include "editor/qt_dialogs.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QXconfig"));
    qx::editor::QtDialogs dialogs;
    qx::editor::EditorEnvironment env;
    env.dialogs = &dialogs;
    qx::editor::TMAIN_FORM form(env);
    dialogs.set_parent(&form);
    if (!form.Start()) return 1;
    form.show();
    return app.exec();
}
