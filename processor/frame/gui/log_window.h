// The log window "Error Log": shows the log memo. It follows the memo only
// while it is visible; a hidden window costs the writers nothing.
#pragma once

#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <atomic>

#include "processor/frame/log.h"

namespace qx::frame {

class ErrorLogWindow : public QWidget, public LogMemoObserver {
    Q_OBJECT
public:
    explicit ErrorLogWindow(LogMemo& memo, QWidget* parent = nullptr);
    ~ErrorLogWindow() override;

    void LineAppended(std::string_view line) override;
    void FirstLineRemoved() override;

    QPlainTextEdit* memo_box() const { return memo_box_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Refresh();
    void Schedule();

    LogMemo& memo_;
    QPlainTextEdit* memo_box_;
    QPushButton* clear_;
    std::atomic<bool> visible_{false};
    std::atomic<bool> pending_{false};
};

}  // namespace qx::frame
