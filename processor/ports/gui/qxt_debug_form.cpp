/*
 * Implements the basic port debug window: read-only boxes for the port's type, DST, address, call
 * number, state and PCM channel, and two memos for HDLC and IC lines. Port threads hand lines to
 * IcLine and HdlcLine, which queue them under a mutex, dropping the oldest beyond kMaxPending. A
 * 100 ms timer on the window thread runs Flush, which takes the whole queue, appends it and
 * refreshes the boxes from a snapshot. Open attaches the window to its port and starts the timer;
 * closing detaches it, stops the timer and only hides it, so windows made through WindowFor stay
 * alive for the port to find again.
 */
#include "processor/ports/gui/qxt_debug_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QMetaObject>

#include "processor/ports/gui/form_widgets.h"

namespace qx::ports {

using gui::AddLabelledBox;
using gui::ReadOnlyMemo;

TBASIC_QXT_DEBUG_FORM::TBASIC_QXT_DEBUG_FORM(TBASIC_QXT_CLASS& qxt)
    : qxt_(qxt), type_text_(qxt.DebugTypeText()), dst_text_(qxt.DebugDstText()) {
    setWindowTitle(qxt.DebugCaption());
    auto* grid = new QGridLayout(this);
    int row = 0;
    type_ = AddLabelledBox(grid, row, "QXT type:", "QXT_Type_Box");
    dst_ = AddLabelledBox(grid, row, "DST:", "DST_Box");
    board_ = AddLabelledBox(grid, row, "Board:", "Board_Box");
    task_ = AddLabelledBox(grid, row, "Task:", "Task_Box");
    call_number_ = AddLabelledBox(grid, row, "Call Number:", "CallNumber_Box");
    state_ = AddLabelledBox(grid, row, "State:", "State_Box");
    pcm_ = AddLabelledBox(grid, row, "PCM channel:", "PCM_Box");
    grid->addWidget(new QLabel("HDLC data", this), row, 0);
    include_header_ = new QCheckBox("Include header", this);
    include_header_->setObjectName("IncludeHeader");
    // The checkbox is read at flush time, so toggling it changes only the HDLC lines shown
    // afterwards.
    grid->addWidget(include_header_, row++, 1);
    hdlc_memo_ = ReadOnlyMemo(this, "HdlcMemo");
    grid->addWidget(hdlc_memo_, row++, 0, 1, 2);
    grid->addWidget(new QLabel("IC method calls:", this), row++, 0);
    ic_memo_ = ReadOnlyMemo(this, "IcMemo");
    grid->addWidget(ic_memo_, row++, 0, 1, 2);
    // Connected only; the timer starts in Open and stops on close.
    connect(&timer_, &QTimer::timeout, this, &TBASIC_QXT_DEBUG_FORM::Flush);
}

TBASIC_QXT_DEBUG_FORM::~TBASIC_QXT_DEBUG_FORM() { qxt_.DetachDebugView(this); }

void TBASIC_QXT_DEBUG_FORM::Open() {
    // Attached before the first Flush so lines written from now on are queued; Flush fills the
    // boxes before the window shows.
    qxt_.AttachDebugView(this);
    timer_.start(100);
    Flush();
    show();
    raise();
}

void TBASIC_QXT_DEBUG_FORM::closeEvent(QCloseEvent* event) {
    qxt_.DetachDebugView(this);
    timer_.stop();
    hide();
    // Ignoring the event keeps the widget alive and only hidden.
    event->ignore();
}

void TBASIC_QXT_DEBUG_FORM::IcLine(std::string_view line) {
    std::lock_guard g(mutex_);
    // With 200 lines waiting the oldest goes first, so a stalled window keeps the 200 newest.
    if (pending_.size() >= kMaxPending) pending_.pop_front();
    pending_.push_back({false, std::string(line), {}});
}

void TBASIC_QXT_DEBUG_FORM::HdlcLine(const char* prefix, const HdlcMessage& message) {
    std::lock_guard g(mutex_);
    if (pending_.size() >= kMaxPending) pending_.pop_front();
    pending_.push_back({true, prefix, message});
}

// Does nothing: the 100 ms timer refreshes the window anyway.
void TBASIC_QXT_DEBUG_FORM::Refresh() {}

void TBASIC_QXT_DEBUG_FORM::Flush() {
    std::deque<Pending> lines;
    {
        std::lock_guard g(mutex_);
        // Swapping under the lock lets formatting and appending run without it, so port threads
        // never wait on the widgets.
        lines.swap(pending_);
    }
    for (auto& p : lines) {
        if (p.hdlc) {
            char line[kHdlcLineMax + 1];
            FormatHdlcLine(p.text.c_str(), p.message, include_header_->isChecked(), line, sizeof line);
            hdlc_memo_->appendPlainText(QString::fromLatin1(line));
        } else {
            ic_memo_->appendPlainText(QString::fromLatin1(p.text.c_str()));
        }
    }
    TBASIC_QXT_CLASS::Snapshot s;
    // The queued lines are already shown; only the boxes wait for a tick when the snapshot cannot
    // be had.
    if (!qxt_.TryTakeSnapshot(&s)) return;  // busy: the next tick shows it
    int32_t board, task;
    qxt_.GetAddress(&board, &task);
    auto type = type_text_ ? std::string_view(type_text_) : CodeText(CodeTable::QxtTypes, qxt_.GetQxtType());
    const QXT_RECORD* r = qxt_.record_ref();
    // With no record, the DST box shows the code-table text for DST 0.
    auto dst = dst_text_ ? std::string_view(dst_text_) : CodeText(CodeTable::Dst, r ? r->dst : 0);
    type_->setText(gui::Latin(type));
    dst_->setText(gui::Latin(dst));
    board_->setText(QString::number(board));
    task_->setText(QString::number(task));
    call_number_->setText(gui::Latin(qxt_.GetCallNumber()));
    state_->setText(gui::Latin(qxt_.StateText(s.state)));
    char pcm[40];
    // 255 marks no channel; channel 7 with transmit on and receive off reads "Chnl 7 +TX -RX".
    if (s.pcm_channel == 255)
        std::snprintf(pcm, sizeof pcm, "No PCM");
    else
        std::snprintf(pcm, sizeof pcm, "Chnl %d%s%s", s.pcm_channel, s.tx_on ? " +TX" : " -TX",
                      s.rx_on ? " +RX" : " -RX");
    pcm_->setText(pcm);
}

TBASIC_QXT_DEBUG_FORM* OpenQxtDebugForm(TBASIC_QXT_CLASS& qxt) {
    auto* form = gui::WindowFor<TBASIC_QXT_DEBUG_FORM>(qxt);
    form->Open();
    return form;
}

void InstallQxtDebugForms() {
    TBASIC_QXT_CLASS::SetDebugOpener([](TBASIC_QXT_CLASS& qxt) {
        TBASIC_QXT_CLASS* q = &qxt;
        // Queued to qApp so the window is made and opened on its thread, whatever thread the port
        // asks from.
        QMetaObject::invokeMethod(qApp, [q] { OpenQxtDebugForm(*q); }, Qt::QueuedConnection);
    });
}

}  // namespace qx::ports
