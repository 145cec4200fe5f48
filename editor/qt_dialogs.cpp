/*
 * Turns the editor's Dialogs calls into modal Qt message boxes and file dialogs parented to the
 * stored window. The icon comes from the caption's wording, and pipe-separated filters are
 * converted to Qt's format.
 */
#include "editor/qt_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace qx::editor {

namespace {
// Texts here may hold file paths, which are UTF-8.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The checks are case-sensitive. A caption with "ERROR" or "Error" gets Critical even if it also
// says WARNING, and one with neither word gets Information.
QMessageBox::Icon IconFor(std::string_view caption) {
    if (caption.find("ERROR") != std::string_view::npos || caption.find("Error") != std::string_view::npos)
        return QMessageBox::Critical;
    if (caption.find("WARNING") != std::string_view::npos) return QMessageBox::Warning;
    return QMessageBox::Information;
}
}  // namespace

QString QtFileFilter(std::string_view filter) {
    QStringList parts = Q(filter).split('|');
    QStringList out;
    // Parts are taken in pairs, and an unpaired last name is dropped. "Config|*.mcf|All|*.*"
    // becomes "Config (*.mcf);;All (*.*)", and an empty filter gives an empty string.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i].trimmed(), parts[i + 1].trimmed());
    return out.join(QStringLiteral(";;"));
}

bool QtDialogs::AskOkCancel(std::string_view text, std::string_view caption) {
    QMessageBox box(IconFor(caption), Q(caption), Q(text), QMessageBox::Ok | QMessageBox::Cancel, parent_);
    return box.exec() == QMessageBox::Ok;
}

void QtDialogs::Message(std::string_view text, std::string_view caption) {
    QMessageBox box(IconFor(caption), Q(caption), Q(text), QMessageBox::Ok, parent_);
    box.exec();
}

std::optional<std::string> QtDialogs::OpenFileName(std::string_view filter, std::string_view preset) {
    // Any name is accepted: a missing configuration file is created.
    QFileDialog dialog(parent_, QStringLiteral("Open"), QString(), QtFileFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(Q(preset));
    // Cancel or an empty selection gives nullopt; otherwise the first selected path is returned as
    // UTF-8.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> QtDialogs::SaveFileName(std::string_view filter, std::string_view preset) {
    QString name = QFileDialog::getSaveFileName(parent_, QStringLiteral("Save As"), Q(preset), QtFileFilter(filter));
    // Qt returns an empty name when the dialog is cancelled.
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
}

}  // namespace qx::editor
