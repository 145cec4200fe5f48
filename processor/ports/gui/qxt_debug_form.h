// The port object's debug window ("Basic QXT debug form"). Ports write to it
// from any thread through QxtDebugView; lines wait in a small bounded list
// and a timer on the window thread shows them. Closing only hides the window
// and detaches it, so a port thread never reaches a deleted window.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <mutex>
#include <string>

#include "processor/ports/basic_qxt.h"

namespace qx::ports {

class TBASIC_QXT_DEBUG_FORM : public QWidget, public QxtDebugView {
    Q_OBJECT
public:
    // `caption`, `type_text` and `dst_text` replace the defaults (the
    // registry shows itself with its own).
    explicit TBASIC_QXT_DEBUG_FORM(TBASIC_QXT_CLASS& qxt);
    ~TBASIC_QXT_DEBUG_FORM() override;

    // Shows the window and attaches it to its port.
    void Open();
    // Shows what arrived since the last refresh (the timer calls it).
    void Flush();

    // QxtDebugView (any thread)
    void IcLine(std::string_view line) override;
    void HdlcLine(const char* prefix, const HdlcMessage& message) override;
    void Refresh() override;

    static constexpr std::size_t kMaxPending = 200;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Pending {
        bool hdlc;
        std::string text;  // IC line, or the HDLC prefix
        HdlcMessage message;
    };
    TBASIC_QXT_CLASS& qxt_;
    const char* type_text_;
    const char* dst_text_;
    std::mutex mutex_;
    std::deque<Pending> pending_;
    QPlainTextEdit* hdlc_memo_;
    QPlainTextEdit* ic_memo_;
    QCheckBox* include_header_;
    QLineEdit *pcm_, *state_, *board_, *task_, *call_number_, *dst_, *type_;
    QTimer timer_;
};

// Makes ports open their debug windows (on the window thread) when their
// record asks for it. Call once from the window thread.
void InstallQxtDebugForms();
// The window of a port, opened (created on first use). Window thread only.
TBASIC_QXT_DEBUG_FORM* OpenQxtDebugForm(TBASIC_QXT_CLASS& qxt);

}  // namespace qx::ports
