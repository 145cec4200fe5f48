/*
 * Qt debug windows for the two versions of the PCCP link. A shared base builds a read-only log
 * pane above three columns of filters, counters and buttons. Every 100 ms it copies a snapshot of
 * the link's debug model into them. The two subclasses add their own filters, counters and test
 * buttons. InstallPccpDebugWindows gives the link callbacks that open one window at a time and
 * delete it.
 */
#include "processor/link/gui/pccp_debug_forms.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace qx::link {

namespace {
// QPointer becomes null by itself when the window is deleted, so a closed window is made anew on
// the next request.
QPointer<QWidget> g_window;
}

PccpDebugFormBase::PccpDebugFormBase(PccpLink& link, LinkDebugModel& model, const char* caption)
    : QWidget(nullptr), link_(link), model_(model) {
    // Closing deletes the window, which clears g_window through the QPointer and the destructor.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(caption);
    auto* top = new QVBoxLayout(this);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName("Memo1");
    memo_->setReadOnly(true);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    top->addWidget(memo_, 1);
    auto* row = new QHBoxLayout;
    filters_ = new QWidget(this);
    filters_->setLayout(new QFormLayout);
    counters_ = new QWidget(this);
    counters_->setLayout(new QFormLayout);
    actions_ = new QWidget(this);
    actions_->setLayout(new QVBoxLayout);
    row->addWidget(filters_);
    row->addWidget(counters_);
    row->addWidget(actions_);
    top->addLayout(row);
    freeze_ = AddButton("Button1", "Freeze");
    connect(freeze_, &QPushButton::clicked, this, [this] {
        model_.ToggleFreeze();
        // The label follows the model's state after the toggle: Run while frozen.
        freeze_->setText(model_.Take().frozen ? "Run" : "Freeze");
    });
    connect(&timer_, &QTimer::timeout, this, &PccpDebugFormBase::Refresh);
    // The timer is a member and dies with the window; closeEvent stops it first.
    timer_.start(100);
}

PccpDebugFormBase::~PccpDebugFormBase() {
    // Only the window g_window points at clears it.
    if (g_window == this) g_window = nullptr;
}

void PccpDebugFormBase::closeEvent(QCloseEvent* event) {
    timer_.stop();
    // The link learns the window is gone before Qt deletes it.
    link_.DebugWindowShown(model_, false);
    QWidget::closeEvent(event);
}

QLineEdit* PccpDebugFormBase::AddFilter(const char* name, const char* label, char which) {
    // The initial 255 is set before the signal is connected, so only later edits reach SetFilter,
    // tagged with which.
    auto* edit = new QLineEdit("255", filters_);
    edit->setObjectName(name);
    static_cast<QFormLayout*>(filters_->layout())->addRow(label, edit);
    connect(edit, &QLineEdit::textChanged, this, [this, which](const QString& text) {
        model_.SetFilter(which, text.toStdString());
    });
    return edit;
}

QLabel* PccpDebugFormBase::AddCounter(const char* name, const char* label) {
    auto* value = new QLabel("0", counters_);
    value->setObjectName(name);
    static_cast<QFormLayout*>(counters_->layout())->addRow(label, value);
    return value;
}

QPushButton* PccpDebugFormBase::AddButton(const char* name, const char* text) {
    auto* button = new QPushButton(text, actions_);
    button->setObjectName(name);
    actions_->layout()->addWidget(button);
    return button;
}

void PccpDebugFormBase::Refresh() {
    LinkDebugModel::Snapshot s = model_.Take();
    // While frozen, neither the log nor the counters change.
    if (s.frozen) return;
    // The pane is rewritten only when the lines differ, not on every 100 ms tick.
    if (s.lines != shown_) {
        shown_ = s.lines;
        QString text;
        for (std::size_t i = 0; i < shown_.size(); ++i) {
            if (i) text += '\n';
            text += QString::fromStdString(shown_[i]);
        }
        memo_->setPlainText(text);
    }
    ShowCounters(s);
}

TPCCP_V2_DEBUG_FORM::TPCCP_V2_DEBUG_FORM(PccpLink& link) : PccpDebugFormBase(link, link.v2().debug(), "PCCP_V2_DEBUG_FORM") {
    setObjectName("PCCP_V2_DEBUG_FORM");
    AddFilter("BoardSelectBox", "Board", 'b');
    AddFilter("TaskSelectBox", "Task", 't');
    AddFilter("OpcodeSelectBox", "Opcode", 'o');
    counter_[0] = AddCounter("SendCount", "Send");
    counter_[1] = AddCounter("TxBufferedCount", "Buffered");
    counter_[2] = AddCounter("ReceivedCount", "Received");
    counter_[3] = AddCounter("RxBufferedCount", "Buffered");
    counter_[4] = AddCounter("ResyncCount", "Resyncs");
    PccpV2& v2 = link.v2();
    // Each error button sets a flag on the version 2 protocol object and then sends test messages.
    connect(AddButton("TestMessageButton", "Test message"), &QPushButton::clicked, this, [&v2] { v2.TestMessages(); });
    connect(AddButton("ChecksumErrorButton", "Checksum error"), &QPushButton::clicked, this, [&v2] {
        v2.corrupt_checksum = true;
        v2.TestMessages();
    });
    connect(AddButton("TooLongErrorButton", "Too long error"), &QPushButton::clicked, this, [&v2] {
        v2.length_plus_one = true;
        v2.TestMessages();
    });
    connect(AddButton("TooShortErrorButton", "Too short error"), &QPushButton::clicked, this, [&v2] {
        v2.length_minus_one = true;
        v2.TestMessages();
    });
    connect(AddButton("HundredMessagesButton", "100 messages"), &QPushButton::clicked, this,
            [&v2] { v2.HundredMessages(); });
}

void TPCCP_V2_DEBUG_FORM::ShowCounters(const LinkDebugModel::Snapshot& s) {
    // At most five counters; a shorter snapshot leaves the rest unchanged.
    for (int i = 0; i < 5 && i < int(s.counters.size()); ++i) counter_[i]->setText(QString::fromStdString(s.counters[i]));
}

TPCCP_V1_DEBUG_FORM::TPCCP_V1_DEBUG_FORM(PccpLink& link) : PccpDebugFormBase(link, link.v1().debug(), "PCCP_V1_DEBUG_FORM") {
    setObjectName("PCCP_V1_DEBUG_FORM");
    // Both radio buttons share a parent and so exclude each other. Only HDLC only is connected,
    // and its toggled signal fires both on and off, so the model hears either choice.
    auto* full = new QRadioButton("Full message", filters_);
    full->setObjectName("RadioButton1");
    full->setChecked(true);
    auto* hdlc = new QRadioButton("HDLC only", filters_);
    hdlc->setObjectName("RadioButton2");
    static_cast<QFormLayout*>(filters_->layout())->addRow(full);
    static_cast<QFormLayout*>(filters_->layout())->addRow(hdlc);
    connect(hdlc, &QRadioButton::toggled, this, [this](bool on) { model_.SetHdlcOnly(on); });
    AddFilter("BoardSelectBox", "Board", 'b');
    AddFilter("TaskSelectBox", "Task", 't');
    AddFilter("Edit8", "Opcode", 'o');
    counter_[0] = AddCounter("SendCount", "Send");
    counter_[1] = AddCounter("RepeatsCount", "Repeats");
    counter_[2] = AddCounter("TxBufferedCount", "Buffered");
    counter_[3] = AddCounter("ReceivedCount", "Received");
    counter_[4] = AddCounter("RepeatRequestCount", "Repeat req.");
    counter_[5] = AddCounter("RxBufferedCount", "Buffered");
    last_error_ = AddCounter("LastReceiveError", "Last receive error:");
    last_error_->setText("");
    using E = LinkDebugModel::ErrorAt;
    const struct {
        const char* name;
        const char* text;
        E at;
    } buttons[] = {
        {"START_FLAG", "START_FLAG", E::StartFlag}, {"Length", "Length", E::Length},
        {"ACK_REP", "ACK / REP", E::AckRep},        {"MSG", "MSG", E::Msg},
        {"HDLC_data", "HDLC data", E::HdlcData},    {"CheckSum", "CheckSum", E::CheckSum},
        {"STOP_FLAG", "STOP_FLAG", E::StopFlag},
    };
    // Each of the seven buttons asks the model for an error at its own ErrorAt value.
    for (const auto& b : buttons) {
        E at = b.at;
        connect(AddButton(b.name, b.text), &QPushButton::clicked, this, [this, at] { model_.RequestError(at); });
    }
}

void TPCCP_V1_DEBUG_FORM::ShowCounters(const LinkDebugModel::Snapshot& s) {
    // Six counters plus the last receive error text.
    for (int i = 0; i < 6 && i < int(s.counters.size()); ++i) counter_[i]->setText(QString::fromStdString(s.counters[i]));
    last_error_->setText(QString::fromStdString(s.last_error));
}

void InstallPccpDebugWindows(PccpLink& link) {
    // The first callback opens the window; the second deletes it, which does nothing when none is
    // open.
    link.SetDebugWindowHost([](PccpLink& l, int version) {
        // A window is made only when none exists; an open window is reused even when the other
        // version is asked for.
        if (!g_window) {
            if (version == 1)
                g_window = new TPCCP_V1_DEBUG_FORM(l);
            else
                g_window = new TPCCP_V2_DEBUG_FORM(l);
        }
        // Clearing the window state brings a minimized window back before it is shown.
        g_window->setWindowState(Qt::WindowNoState);
        g_window->show();
        // The cast holds because both forms derive from PccpDebugFormBase.
        l.DebugWindowShown(static_cast<PccpDebugFormBase*>(g_window.data())->model(), true);
    }, [] { delete g_window.data(); });
}

// The open debug window, or null.
QWidget* PccpDebugWindow() { return g_window; }

std::unique_ptr<frame::SerialLink> MakePccpLinkWithWindows(SYSTEM_CONFIG* config) {
    auto link = MakePccpLink(config);
    // The link MakePccpLink returns is used as a PccpLink here.
    InstallPccpDebugWindows(static_cast<PccpLink&>(*link));
    return link;
}

}  // namespace qx::link
