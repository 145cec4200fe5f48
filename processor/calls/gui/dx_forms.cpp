/*
 * Builds the DX's timeslot display and the functions that open, close, delete and hook up the DX's
 * windows. The DX reports changes through ChannelsChanged from any thread; an atomic flag folds a
 * burst of reports into one queued Refresh, which reads a snapshot on the window thread. A display
 * is attached only from Open until closeEvent or destruction.
 */
#include "processor/calls/gui/dx_forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>

#include "processor/ports/gui/form_widgets.h"
#include "processor/ports/gui/qxt_debug_form.h"

namespace qx::calls {

namespace {

auto& Displays() { return gui::WindowsOf<TBASIC_DX_CONTROL_CLASS, TDX_CHANNEL_DISPLAY_FORM>(); }

}  // namespace

TDX_CHANNEL_DISPLAY_FORM::TDX_CHANNEL_DISPLAY_FORM(TBASIC_DX_CONTROL_CLASS& dx) : dx_(dx) {
    setWindowTitle("PCM channel allocations");
    auto* grid = new QGridLayout(this);
    // Two rows of 16: the timeslot number above its box.
    for (int ts = 0; ts < dx::kTimeslots; ++ts) {
        // Timeslot 17 gives row 2 and column 1: its label goes in row 2 and its box in row 3, so
        // rows 0 to 3 hold both halves.
        const int row = (ts / 16) * 2, column = ts % 16;
        auto* label = new QLabel(QString::number(ts), this);
        label->setAlignment(Qt::AlignCenter);
        grid->addWidget(label, row, column);
        auto* box = gui::ReadOnlyBox(this, QString("TimeslotBox%1").arg(ts));
        box->setAlignment(Qt::AlignCenter);
        box->setMaximumWidth(28);
        box->setText(" ");
        grid->addWidget(box, row + 1, column);
        boxes_[ts] = box;
    }
    grid->addWidget(new QLabel("Next", this), 4, 0, 1, 2);
    next_ = new QLineEdit(this);
    next_->setObjectName("LastSeizedTimeslotBox");
    next_->setMaximumWidth(48);
    grid->addWidget(next_, 4, 2, 1, 2);
    // textEdited fires only when the user types, not on Refresh's setText, so the display's own
    // updates never reach SetLastSeizedTimeslot.
    connect(next_, &QLineEdit::textEdited, this, &TDX_CHANNEL_DISPLAY_FORM::NextEdited);
}

TDX_CHANNEL_DISPLAY_FORM::~TDX_CHANNEL_DISPLAY_FORM() { dx_.DetachChannelView(this); }

void TDX_CHANNEL_DISPLAY_FORM::Open() {
    // Attaching before the first Refresh means a change made after the snapshot still posts
    // another refresh.
    dx_.AttachChannelView(this);
    Refresh();
    showNormal();
    raise();
}

void TDX_CHANNEL_DISPLAY_FORM::ChannelsChanged() {
    // exchange returns the earlier value: while a refresh is already queued, further reports post
    // nothing.
    if (refresh_pending_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
}

void TDX_CHANNEL_DISPLAY_FORM::Refresh() {
    // Cleared before the snapshot is taken, so a change reported during this refresh queues a new
    // one instead of being lost.
    refresh_pending_ = false;
    const TBASIC_DX_CONTROL_CLASS::Snapshot s = dx_.TakeDxSnapshot();
    for (int ts = 0; ts < dx::kTimeslots; ++ts) {
        const QString mark(QChar::fromLatin1(s.marks[ts]));
        if (boxes_[ts]->text() != mark) boxes_[ts]->setText(mark);
    }
    // Not while the user is typing a new value into it.
    if (!next_->hasFocus()) next_->setText(QString::number(s.last_seized));
}

void TDX_CHANNEL_DISPLAY_FORM::NextEdited(const QString& text) {
    bool ok = false;
    // " 5 " gives n = 5 and asks the DX for SetLastSeizedTimeslot(4).
    const uint n = text.trimmed().toUInt(&ok);
    // 0, text and values the DX refuses change nothing.
    if (ok && n > 0) dx_.SetLastSeizedTimeslot(n - 1);
}

// Ignoring the event keeps the widget alive; it stays detached and hidden for a later Open, and
// the DX is told it closed.
void TDX_CHANNEL_DISPLAY_FORM::closeEvent(QCloseEvent* event) {
    dx_.DetachChannelView(this);
    dx_.ChannelDisplayClosed();
    hide();
    event->ignore();
}

// Only looks up; never creates a display.
TDX_CHANNEL_DISPLAY_FORM* DxChannelDisplay(TBASIC_DX_CONTROL_CLASS& dx) {
    auto it = Displays().find(&dx);
    return it != Displays().end() ? it->second : nullptr;
}

TDX_CHANNEL_DISPLAY_FORM* OpenDxChannelDisplay(TBASIC_DX_CONTROL_CLASS& dx) {
    auto* form = gui::WindowFor<TDX_CHANNEL_DISPLAY_FORM>(dx);
    form->Open();
    return form;
}

void ShowDxDebugForm(TBASIC_DX_CONTROL_CLASS& dx) { ports::OpenQxtDebugForm(dx); }

void CloseDxWindowsNow(TBASIC_DX_CONTROL_CLASS& dx) {
    // The port debug window is a widget; its close detaches it and clears the
    // record's flag.
    if (auto* debug = dynamic_cast<QWidget*>(dx.debug_view())) debug->close();
    // A hidden or never-created display is left alone.
    if (TDX_CHANNEL_DISPLAY_FORM* form = DxChannelDisplay(dx); form && form->isVisible()) form->close();
}

void DeleteDxWindows(TBASIC_DX_CONTROL_CLASS& dx) {
    if (auto* debug = dynamic_cast<QWidget*>(dx.debug_view())) debug->close();
    auto it = Displays().find(&dx);
    if (it == Displays().end()) return;
    // The destructor detaches the display from the DX; erasing the entry makes DxChannelDisplay
    // return nullptr afterwards.
    delete it->second;
    Displays().erase(it);
}

void InstallDxWindows() {
    TBASIC_DX_CONTROL_CLASS::WindowHooks hooks;
    hooks.show_channel_display = [](TBASIC_DX_CONTROL_CLASS& dx) {
        TBASIC_DX_CONTROL_CLASS* d = &dx;
        // The pointer is used later on the window thread, so the DX must still exist when the
        // posted call runs.
        QMetaObject::invokeMethod(qApp, [d] { OpenDxChannelDisplay(*d); }, Qt::QueuedConnection);
    };
    hooks.close_windows = [](TBASIC_DX_CONTROL_CLASS& dx) {
        TBASIC_DX_CONTROL_CLASS* d = &dx;
        QMetaObject::invokeMethod(qApp, [d] { CloseDxWindowsNow(*d); }, Qt::QueuedConnection);
    };
    TBASIC_DX_CONTROL_CLASS::SetWindowHooks(hooks);
}

}  // namespace qx::calls
