/*
 * Shows the shared log memo in a read-only text box. Writers call LineAppended and
 * FirstLineRemoved from their own threads. These only queue one refresh, which rebuilds the whole
 * text on the window's thread from a copy of the memo's lines.
 */
#include "processor/frame/gui/log_window.h"

#include <QMetaObject>
#include <QVBoxLayout>

namespace qx::frame {

ErrorLogWindow::ErrorLogWindow(LogMemo& memo, QWidget* parent) : QWidget(parent, Qt::Window), memo_(memo) {
    setObjectName("TERROR_LOG_FORM");
    setWindowTitle("Error Log");
    auto* layout = new QVBoxLayout(this);
    memo_box_ = new QPlainTextEdit(this);
    memo_box_->setObjectName("Memo1");
    memo_box_->setReadOnly(true);
    memo_box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_box_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(memo_box_);
    clear_ = new QPushButton("Clear error log", this);
    clear_->setObjectName("ClearButton");  // it has no action
    layout->addWidget(clear_);
    resize(700, 400);
    // Cleared again in the destructor, so the memo never calls a destroyed window.
    memo_.SetObserver(this);
}

ErrorLogWindow::~ErrorLogWindow() { memo_.SetObserver(nullptr); }

void ErrorLogWindow::LineAppended(std::string_view) { Schedule(); }
void ErrorLogWindow::FirstLineRemoved() { Schedule(); }

void ErrorLogWindow::Schedule() {
    // The exchange lets only the first change after a refresh queue one, however many lines arrive
    // before it runs; a hidden window queues nothing.
    if (!visible_.load() || pending_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
}

void ErrorLogWindow::showEvent(QShowEvent* event) {
    visible_ = true;
    Refresh();
    QWidget::showEvent(event);
}

void ErrorLogWindow::Refresh() {
    // Cleared first, so a line added during the rebuild queues another refresh. A hidden window
    // clears visible_, so writers stop scheduling until showEvent sets it again.
    pending_ = false;
    if (!isVisible()) {
        visible_ = false;
        return;
    }
    QStringList lines;
    for (const auto& l : memo_.Lines()) lines << QString::fromUtf8(l.data(), static_cast<qsizetype>(l.size()));
    memo_box_->setPlainText(lines.join('\n'));
    memo_box_->moveCursor(QTextCursor::End);
}

}  // namespace qx::frame
