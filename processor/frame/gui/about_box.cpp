/*
 * Builds the About dialog as a grid of named labels. It shows the fixed program and file versions,
 * plus the installation and serial number read from the configuration header when one is given.
 * The OK button only hides the dialog, so it can be shown again.
 */
#include "processor/frame/gui/about_box.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "processor/frame/platform_setting.h"

namespace qx::frame {

namespace {
// Adds a label spanning `span` columns of one row; a null name leaves the label without an object
// name.
QLabel* Add(QGridLayout* grid, QWidget* parent, const char* name, const QString& text, int row, int column = 0,
            int span = 2) {
    auto* l = new QLabel(text, parent);
    if (name) l->setObjectName(name);
    grid->addWidget(l, row, column, 1, span);
    return l;
}
template <std::size_t N>
QString Field(const Text<N>& t) {
    std::string_view v = t.view();
    return QString::fromLatin1(v.data(), static_cast<qsizetype>(v.size()));
}
}  // namespace

AboutBox::AboutBox(const SYSTEM_CONFIG* config, QWidget* parent) : QDialog(parent) {
    setObjectName("TABOUT_BOX");
    setWindowTitle("About");
    auto* grid = new QGridLayout(this);
    Add(grid, this, "ProductName", "System Processor", 0);
    Add(grid, this, "Version", QString("Version: %1").arg(kProgramVersion), 1);
    Add(grid, this, "FileSystem", QString("File system: %1").arg(kFileVersion), 2);
    Add(grid, this, "DataBaseVersion", "Call Data Base is not supported by this version", 3);
    Add(grid, this, nullptr, "Installation:", 4, 0, 1);
    // With no configuration, both value labels stay empty.
    Add(grid, this, "InstallationLabel", config ? Field(config->header.installation_id) : QString(), 4, 1, 1);
    Add(grid, this, nullptr, "Serial number:", 5, 0, 1);
    Add(grid, this, "SerialNumberLabel", config ? Field(config->header.serial_number) : QString(), 5, 1, 1);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OKButton");
    connect(ok, &QPushButton::clicked, this, &QDialog::hide);
    grid->addWidget(ok, 6, 0, 1, 2, Qt::AlignCenter);
}

}  // namespace qx::frame
