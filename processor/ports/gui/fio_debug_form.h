// The trunk family's debug window: the port window with what the last line
// status reported and what the port last commanded towards the line. The
// trunk, the audio port and the relay show it under their own captions.
#pragma once

#include <QGroupBox>
#include <QLineEdit>
#include <QTimer>

#include "processor/ports/fio_qxt.h"
#include "processor/ports/gui/qxt_debug_form.h"

namespace qx::ports {

class TFIO_QXT_DEBUG_FORM : public TBASIC_QXT_DEBUG_FORM {
    Q_OBJECT
public:
    explicit TFIO_QXT_DEBUG_FORM(TFIO_QXT_CLASS& qxt);

    // Shows the family's boxes (the timer calls it).
    void UpdateFioBoxes();

private:
    TFIO_QXT_CLASS& fio_;
    // From the line status.
    QLineEdit *line_, *cpd_, *block_, *em_in_, *meter_, *ring_, *line_digits_;
    // To the line.
    QLineEdit *tone_, *red_, *yellow_, *hook_, *em_relay_, *sent_digits_;
    QTimer fio_timer_;
};

// The analogue trunk's window: the family's, under the trunk's caption.
class TAATNK_QXT_DEBUG_FORM : public TFIO_QXT_DEBUG_FORM {
    Q_OBJECT
public:
    using TFIO_QXT_DEBUG_FORM::TFIO_QXT_DEBUG_FORM;
};

// The window of a trunk-family port, opened (created on first use). Window
// thread only.
TFIO_QXT_DEBUG_FORM* OpenFioDebugForm(TFIO_QXT_CLASS& qxt);
// Makes trunk-family ports open this window. Call once from the window thread.
void InstallFioDebugForms();

}  // namespace qx::ports
