// The link debug windows. They read the link's debug model on a short timer,
// so the link threads never call into Qt.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>

#include "processor/link/pccp_link.h"

namespace qx::link {

class PccpDebugFormBase : public QWidget {
    Q_OBJECT
public:
    PccpDebugFormBase(PccpLink& link, LinkDebugModel& model, const char* caption);
    ~PccpDebugFormBase() override;
    LinkDebugModel& model() { return model_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    QLineEdit* AddFilter(const char* name, const char* label, char which);
    QLabel* AddCounter(const char* name, const char* label);
    QPushButton* AddButton(const char* name, const char* text);
    virtual void ShowCounters(const LinkDebugModel::Snapshot& s) = 0;
    void Refresh();

    PccpLink& link_;
    LinkDebugModel& model_;
    QPlainTextEdit* memo_;
    QPushButton* freeze_;
    QWidget* filters_;
    QWidget* counters_;
    QWidget* actions_;
    QTimer timer_;
    std::vector<std::string> shown_;
};

class TPCCP_V2_DEBUG_FORM : public PccpDebugFormBase {
    Q_OBJECT
public:
    explicit TPCCP_V2_DEBUG_FORM(PccpLink& link);

protected:
    void ShowCounters(const LinkDebugModel::Snapshot& s) override;

private:
    QLabel* counter_[5];
};

class TPCCP_V1_DEBUG_FORM : public PccpDebugFormBase {
    Q_OBJECT
public:
    explicit TPCCP_V1_DEBUG_FORM(PccpLink& link);

protected:
    void ShowCounters(const LinkDebugModel::Snapshot& s) override;

private:
    QLabel* counter_[6];
    QLabel* last_error_;
};

// Lets `link` show its debug window (PccpShowDebug): created on first use,
// shown normal again later; closing frees it.
void InstallPccpDebugWindows(PccpLink& link);
// MakePccpLink with its debug windows (QXproces with windows).
std::unique_ptr<frame::SerialLink> MakePccpLinkWithWindows(SYSTEM_CONFIG* config);
// The window shown now, or nullptr.
QWidget* PccpDebugWindow();

}  // namespace qx::link
