/*
 * Shows two racks' slot contents in read-only columns next to a column of slot numbers, with the
 * registry's status text and a button that asks for the software version. The form is the
 * registry's display observer: DisplayChanged queues at most one Refresh on the window thread.
 * That Refresh rereads every slot and follows the registry's visibility flag. One form is kept in
 * a static pointer, and closing it only hides it.
 */
#include "processor/supervision/gui/registry_forms.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QMetaObject>

#include "processor/ports/gui/form_widgets.h"

namespace qx::supervision {

using gui::ReadOnlyMemo;

TREGISTRY_DISPLAY_FORM::TREGISTRY_DISPLAY_FORM(TREGISTRY_CLASS& registry) : registry_(registry) {
    setWindowTitle("REGISTRY_DISPLAY_FORM");
    auto* grid = new QGridLayout(this);
    auto* numbers = ReadOnlyMemo(this, "SlotNumbers");
    QString text;
    for (int line = 0; line < kSlotsPerRack; ++line) {
        int slot = line < 2 ? line + 16 : line - 2;
        text += QString::number(slot + 1) + (line + 1 < kSlotsPerRack ? "\n" : "");
    }
    numbers->setPlainText(text);
    grid->addWidget(numbers, 0, 0);
    installed_[0] = ReadOnlyMemo(this, "Rack1Installed");
    status_[0] = ReadOnlyMemo(this, "Rack1Status");
    installed_[1] = ReadOnlyMemo(this, "Rack2Installed");
    status_[1] = ReadOnlyMemo(this, "Rack2Status");
    for (int rack = 0; rack < 2; ++rack) {
        grid->addWidget(installed_[rack], 0, 1 + 2 * rack);
        grid->addWidget(status_[rack], 0, 2 + 2 * rack);
    }
    status_label_ = new QLabel(this);
    status_label_->setObjectName("StatusLabel");
    grid->addWidget(status_label_, 1, 0, 1, 3);
    get_version_ = new QPushButton("GetSoftVersion", this);
    get_version_->setObjectName("GetVersion");
    grid->addWidget(get_version_, 1, 3, 1, 2);
    connect(get_version_, &QPushButton::clicked, this, [this] { registry_.GetVersion(); });
    registry_.SetDisplayObserver(this);
    Refresh();
}

TREGISTRY_DISPLAY_FORM::~TREGISTRY_DISPLAY_FORM() { registry_.SetDisplayObserver(nullptr); }

void TREGISTRY_DISPLAY_FORM::DisplayChanged() {
    if (refresh_pending_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
}

void TREGISTRY_DISPLAY_FORM::Refresh() {
    // Cleared before reading, so a change during this pass queues another refresh.
    refresh_pending_ = false;
    for (int rack = 0; rack < 2; ++rack) {
        QStringList installed, status;
        for (int line = 0; line < kSlotsPerRack; ++line) {
            int slot = line < 2 ? line + 16 : line - 2;
            installed << QString::fromStdString(registry_.SlotInstalled(rack, slot));
            status << QString::fromStdString(registry_.SlotStatus(rack, slot));
        }
        installed_[rack]->setPlainText(installed.join('\n'));
        status_[rack]->setPlainText(status.join('\n'));
    }
    status_label_->setText(QString::fromStdString(registry_.StatusText()));
    // The registry's flag decides visibility. The form is shown or hidden to match it, and left
    // alone when they already agree.
    if (registry_.display_visible() != isVisible()) {
        if (registry_.display_visible()) {
            showNormal();
        } else {
            hide();
        }
    }
}

void TREGISTRY_DISPLAY_FORM::closeEvent(QCloseEvent* event) {
    // Only hidden: the registry keeps writing its contents.
    registry_.ShowDisplayWindow(false);
    hide();
    // Ignoring the event keeps the widget alive, so the static pointer in RegistryDisplayForm
    // stays valid.
    event->ignore();
}

TREGISTRY_DISPLAY_FORM* RegistryDisplayForm(TREGISTRY_CLASS& registry) {
    static TREGISTRY_DISPLAY_FORM* form = nullptr;
    // Made once, with the first registry passed in; later calls return the same form and ignore
    // their argument.
    if (!form) form = new TREGISTRY_DISPLAY_FORM(registry);
    return form;
}

void ShowRegistryDebugForm(TREGISTRY_CLASS& registry) {
    registry.ShowDebugWindow(true);
    ports::OpenQxtDebugForm(registry);
}

}  // namespace qx::supervision
