// The extension's debug window: the port window with the tone, ringing type
// and indicator boxes, the wake-up, DND, music-when-free and direct-in lines,
// and a simulation panel that composes line-status messages and, while
// "AE_CONN" is down, hands them to the port as if the board had sent them.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "processor/ports/aext_qxt.h"
#include "processor/ports/gui/qxt_debug_form.h"

namespace qx::ports {

class TAEXT_QXT_DEBUG_FORM : public TBASIC_QXT_DEBUG_FORM {
    Q_OBJECT
public:
    explicit TAEXT_QXT_DEBUG_FORM(TAEXT_QXT_CLASS& qxt);

    // Shows the extension's own boxes (the timer calls it).
    void UpdateExtBoxes();
    // The last composed line-status message.
    const HdlcMessage& composed() const { return composed_; }

private:
    void Compose(bool with_key, uint8_t key);

    TAEXT_QXT_CLASS& ext_;
    QLineEdit *tone_, *ringing_, *indicator_;
    QLabel *wake_up_, *dnd_, *music_, *direct_in_, *sim_line_;
    QPushButton *dtmf_, *no_dtmf_, *connect_;
    bool hook_off_ = false;
    HdlcMessage composed_;
    QTimer ext_timer_;
};

// The window of an extension-family port, opened (created on first use).
// Window thread only.
TAEXT_QXT_DEBUG_FORM* OpenAextDebugForm(TAEXT_QXT_CLASS& qxt);
// Makes extension-family ports open this window. Call once from the window thread.
void InstallAextDebugForms();

}  // namespace qx::ports
