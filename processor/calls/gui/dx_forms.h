// The DX control's windows: "PCM channel allocations" (one box per timeslot
// and the "Next" box) and its debug window, the port debug window under the
// caption "DX_Control debug Form".
//
// The DX tells the display only that something changed (any thread, DX lock
// held); the display posts one refresh to the window thread and there reads
// a snapshot of the tables. Closing only hides the window and detaches it,
// so the DX never reaches a deleted window.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <atomic>

#include "processor/calls/dx_control.h"

namespace qx::calls {

class TDX_CHANNEL_DISPLAY_FORM : public QWidget, public DxChannelView {
    Q_OBJECT
public:
    explicit TDX_CHANNEL_DISPLAY_FORM(TBASIC_DX_CONTROL_CLASS& dx);
    ~TDX_CHANNEL_DISPLAY_FORM() override;

    // Attaches to the DX, shows, restores and raises the window.
    void Open();
    // Window thread: repaints every box from a snapshot of the tables.
    void Refresh();

    // DxChannelView (any thread)
    void ChannelsChanged() override;

    QLineEdit* TimeslotBox(int ts) const { return boxes_[ts]; }
    QLineEdit* NextBox() const { return next_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The user typed into "Next": N asks for timeslot N next.
    void NextEdited(const QString& text);

    TBASIC_DX_CONTROL_CLASS& dx_;
    QLineEdit* boxes_[dx::kTimeslots];
    QLineEdit* next_;
    std::atomic<bool> refresh_pending_{false};
};

// Window thread. The display of the DX (created on first use), shown.
TDX_CHANNEL_DISPLAY_FORM* OpenDxChannelDisplay(TBASIC_DX_CONTROL_CLASS& dx);
// The display if it was ever created, else nullptr.
TDX_CHANNEL_DISPLAY_FORM* DxChannelDisplay(TBASIC_DX_CONTROL_CLASS& dx);
// Window thread. The debug window of the DX, shown.
void ShowDxDebugForm(TBASIC_DX_CONTROL_CLASS& dx);
// Window thread. Closes both windows if open.
void CloseDxWindowsNow(TBASIC_DX_CONTROL_CLASS& dx);
// Window thread. Deletes the display of a DX that goes away (tests; the
// processor's DX lives as long as the program).
void DeleteDxWindows(TBASIC_DX_CONTROL_CLASS& dx);
// Lets the DX open and close its windows from any thread (posted to the
// window thread). Call once from the window thread, before the DX is built.
void InstallDxWindows();

}  // namespace qx::calls
