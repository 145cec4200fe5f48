// The CLO's debug windows and the "Connection debug settings" window.
//
// A CLO writes to its window from its driver thread through CloDebugView;
// lines wait in a small bounded list and a timer on the window thread shows
// them with the CLO's published state. Closing only hides the window and
// detaches it, so a CLO never reaches a deleted window.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <mutex>
#include <string>

#include "processor/calls/clo.h"

namespace qx::calls {

class TCLO_DEBUG_FORM : public QWidget, public CloDebugView {
    Q_OBJECT
public:
    explicit TCLO_DEBUG_FORM(TBASIC_CLO_CLASS& clo);
    ~TCLO_DEBUG_FORM() override;

    // Shows the window and attaches it to its CLO.
    void Open();
    // Window thread: shows the lines that arrived and the current state.
    virtual void Flush();

    // CloDebugView (any thread)
    void Line(int party, std::string_view text) override;
    void Refresh() override {}

    static constexpr std::size_t kMaxPending = 200;

protected:
    void closeEvent(QCloseEvent* event) override;
    TBASIC_CLO_CLASS& clo_;
    QLineEdit *state_, *life_time_;

private:
    struct PartyBoxes {
        QLineEdit *number, *type, *dst, *pcm, *dialing, *listeners;
        QPlainTextEdit* memo;
    };
    QGroupBox* PartyGroup(const char* title, const char* prefix, bool listeners, PartyBoxes* out);
    void ShowParty(const TBASIC_CLO_CLASS::Snapshot::PartyView& p, PartyBoxes& boxes);

    std::mutex mutex_;
    std::deque<std::pair<int, std::string>> pending_;
    int line_number_ = 0;
    QPlainTextEdit* events_;
    PartyBoxes a_{}, b_{};
    QTimer timer_;
};

// The window of TCLOclass: adds "Call duration:".
class TCLOdebugForm : public TCLO_DEBUG_FORM {
    Q_OBJECT
public:
    explicit TCLOdebugForm(TBASIC_CLO_CLASS& clo);
    void Flush() override;

private:
    QLineEdit* duration_;
};

// "Connection debug settings": the CLO debug and close time-out settings and
// opening a port's debug window by its call number.
class TCONNECTION_DEBUG_FORM : public QWidget {
    Q_OBJECT
public:
    TCONNECTION_DEBUG_FORM(SYSTEM_CONFIG* config, TNUMBER_TABLE_CLASS* numbers);
    // Shows the current settings.
    void Load();
    // The port with the number in "Call number" opens its debug window; false
    // when no port has that number.
    bool OpenDebug();

protected:
    void showEvent(QShowEvent* event) override;

private:
    SYSTEM_CONFIG* config_;
    TNUMBER_TABLE_CLASS* numbers_;
    QCheckBox* debug_enable_;
    QLineEdit* close_timeout_;
    QLineEdit* call_number_;
    QPushButton* open_debug_;
    bool loading_ = false;
};

// Makes CLOs open and close their windows on the window thread. Call once
// from the window thread.
void InstallCloWindows();
// Window thread: the window of a CLO (created on first use), shown.
TCLO_DEBUG_FORM* OpenCloDebugForm(TBASIC_CLO_CLASS& clo);
// Window thread: the settings window (created on first use), shown.
TCONNECTION_DEBUG_FORM* ShowConnectionDebugForm(SYSTEM_CONFIG* config, TNUMBER_TABLE_CLASS* numbers);

}  // namespace qx::calls
