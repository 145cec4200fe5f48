/*
 * Qt windows for the call logic: a debug form per CLO, a connection debug settings form, and the
 * hooks that open and close them. A CLO hands text to its debug form through Line, which queues it
 * under a mutex. Once the form is opened, a 100 ms timer on the GUI thread drains that queue into
 * the memos and refreshes the boxes from a snapshot of the CLO. The settings form writes straight
 * into the shared configuration header and opens a port's debug window by call number. The hooks
 * set by InstallCloWindows post every open and close to the GUI thread, whatever thread asks.
 */
#include "processor/calls/gui/clo_forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QMetaObject>
#include <QVBoxLayout>

#include <cstring>

#include "processor/ports/code_tables.h"
#include "processor/ports/gui/form_widgets.h"

namespace qx::calls {

using gui::AddLabelledBox;
using gui::Latin;
using gui::ReadOnlyMemo;

TCLO_DEBUG_FORM::TCLO_DEBUG_FORM(TBASIC_CLO_CLASS& clo) : clo_(clo) {
    setObjectName("CLO_DEBUG_FORM");
    setWindowTitle("CLO debug");
    // This grid becomes the form's layout, which TCLOdebugForm later extends.
    auto* grid = new QGridLayout(this);
    int row = 0;
    state_ = AddLabelledBox(grid, row, "CLO State:", "StateBox");
    life_time_ = AddLabelledBox(grid, row, "CLO life time:", "LifeTimeBox");
    grid->addWidget(new QLabel("CLO events:", this), row++, 0);
    events_ = ReadOnlyMemo(this, "EventsMemo");
    grid->addWidget(events_, row++, 0, 1, 2);
    auto* parties = new QHBoxLayout;
    parties->addWidget(PartyGroup("A Part", "A", false, &a_));
    parties->addWidget(PartyGroup("B Part", "B", true, &b_));
    grid->addLayout(parties, row++, 0, 1, 2);
    // Only Open starts the timer, so a constructed form does not refresh until it is opened.
    connect(&timer_, &QTimer::timeout, this, &TCLO_DEBUG_FORM::Flush);
}

// Detaching here means the CLO no longer holds this form once it is destroyed.
TCLO_DEBUG_FORM::~TCLO_DEBUG_FORM() { clo_.DetachDebugView(this); }

QGroupBox* TCLO_DEBUG_FORM::PartyGroup(const char* title, const char* prefix, bool listeners, PartyBoxes* out) {
    auto* group = new QGroupBox(title, this);
    group->setObjectName(QString(prefix) + "PartGroup");
    auto* grid = new QGridLayout(group);
    int row = 0;
    auto labelled = [&](const char* label, const char* name) {
        return AddLabelledBox(grid, row, label, QString(prefix) + name);
    };
    out->number = labelled("Call Number:", "CallNumberBox");
    out->type = labelled("QXT type:", "QxtTypeBox");
    out->dst = labelled("DST:", "DstBox");
    out->pcm = labelled("PCM channel:", "PcmBox");
    out->dialing = labelled("Dialing:", "DialingBox");
    // Only the B party gets a Listeners box; ShowParty tests for null before filling it.
    out->listeners = listeners ? labelled("Listeners:", "ListenersBox") : nullptr;
    grid->addWidget(new QLabel("IC method calls:", group), row++, 0);
    out->memo = ReadOnlyMemo(group, QString(prefix) + "IcMemo");
    grid->addWidget(out->memo, row++, 0, 1, 2);
    return group;
}

void TCLO_DEBUG_FORM::Open() {
    // Attach first so lines produced from now on are queued; the immediate Flush fills the boxes
    // before the first tick.
    clo_.AttachDebugView(this);
    timer_.start(100);
    Flush();
    show();
    raise();
}

void TCLO_DEBUG_FORM::closeEvent(QCloseEvent* event) {
    clo_.DetachDebugView(this);
    timer_.stop();
    hide();
    // Ignoring the event keeps the widget alive and only hidden, so Open can show the same form
    // again.
    event->ignore();
}

void TCLO_DEBUG_FORM::Line(int party, std::string_view text) {
    std::lock_guard g(mutex_);
    // A full queue drops its oldest line, so a busy CLO cannot grow it past kMaxPending between
    // flushes.
    if (pending_.size() >= kMaxPending) pending_.pop_front();
    pending_.emplace_back(party, std::string(text));
}

void TCLO_DEBUG_FORM::ShowParty(const TBASIC_CLO_CLASS::Snapshot::PartyView& p, PartyBoxes& boxes) {
    boxes.number->setText(QString::fromLatin1(p.call_number));
    // Codes above the table range (38 for QXT types, 20 for DST) show an error text instead of a
    // lookup.
    boxes.type->setText(p.qxt_type > 38 ? QString("ERROR in QXT type")
                                        : Latin(ports::CodeText(ports::CodeTable::QxtTypes, p.qxt_type)));
    boxes.dst->setText(p.dst > 20 ? QString("ERROR in DST type") : Latin(ports::CodeText(ports::CodeTable::Dst, p.dst)));
    char pcm[16];
    std::snprintf(pcm, sizeof pcm, "Chnl %d", int(p.timeslot));
    // 255 means no timeslot, and the box is emptied.
    boxes.pcm->setText(p.timeslot == 255 ? QString() : QString(pcm));
    boxes.dialing->setText(QString::fromLatin1(p.digits));
    if (boxes.listeners) boxes.listeners->setText(QString::number(p.listeners));
}

void TCLO_DEBUG_FORM::Flush() {
    std::deque<std::pair<int, std::string>> lines;
    {
        std::lock_guard g(mutex_);
        // The swap empties the queue in one short critical section; the Qt calls below run without
        // the mutex, so Line never waits on the GUI.
        lines.swap(pending_);
    }
    for (auto& [party, text] : lines) {
        // Party 0 goes to the A memo, 1 to the B memo, and anything else to the events memo with a
        // running line number.
        if (party == 0)
            a_.memo->appendPlainText(QString::fromLatin1(text.c_str()));
        else if (party == 1)
            b_.memo->appendPlainText(QString::fromLatin1(text.c_str()));
        else
            events_->appendPlainText(QString::number(++line_number_) + " " + QString::fromLatin1(text.c_str()));
    }
    // Each tick also refreshes the state, life time and party boxes from a fresh snapshot.
    TBASIC_CLO_CLASS::Snapshot s = clo_.TakeSnapshot();
    state_->setText(Latin(CloStateText(s.state)));
    life_time_->setText(QString::number(s.life_time));
    ShowParty(s.a, a_);
    ShowParty(s.b, b_);
}

TCLOdebugForm::TCLOdebugForm(TBASIC_CLO_CLASS& clo) : TCLO_DEBUG_FORM(clo) {
    setObjectName("CLOdebugForm");
    // The base constructor made a QGridLayout the form's layout, so the cast holds; rowCount
    // places the new row below the base rows.
    auto* grid = static_cast<QGridLayout*>(layout());
    int row = grid->rowCount();
    duration_ = AddLabelledBox(grid, row, "Call duration:", "CallDurationBox");
}

void TCLOdebugForm::Flush() {
    TCLO_DEBUG_FORM::Flush();
    // call_duration is atomic and is read without locking.
    duration_->setText(QString::number(clo_.call_duration.load()));
}

// ---------------------------------------------------------------- settings

TCONNECTION_DEBUG_FORM::TCONNECTION_DEBUG_FORM(SYSTEM_CONFIG* config, TNUMBER_TABLE_CLASS* numbers)
    : config_(config), numbers_(numbers) {
    setObjectName("CONNECTION_DEBUG_FORM");
    setWindowTitle("Connection debug settings");
    auto* top = new QVBoxLayout(this);

    auto* clo = new QGroupBox("CLO", this);
    clo->setObjectName("CloGroup");
    auto* cg = new QGridLayout(clo);
    debug_enable_ = new QCheckBox("Debug forms enable", clo);
    debug_enable_->setObjectName("DebugFormsEnableBox");
    cg->addWidget(debug_enable_, 0, 0, 1, 3);
    cg->addWidget(new QLabel("Close timeout", clo), 1, 0);
    close_timeout_ = new QLineEdit(clo);
    close_timeout_->setObjectName("CloseTimeoutEdit");
    close_timeout_->setMaxLength(3);
    close_timeout_->setValidator(new QIntValidator(0, 999, close_timeout_));
    cg->addWidget(close_timeout_, 1, 1);
    cg->addWidget(new QLabel("sec", clo), 1, 2);
    top->addWidget(clo);

    auto* qxt = new QGroupBox("QXT", this);
    qxt->setObjectName("QxtGroup");
    auto* qg = new QGridLayout(qxt);
    qg->addWidget(new QLabel("Call number", qxt), 0, 0);
    call_number_ = new QLineEdit(qxt);
    call_number_->setObjectName("CallNumberEdit");
    call_number_->setMaxLength(9);
    qg->addWidget(call_number_, 0, 1);
    open_debug_ = new QPushButton("Open debug", qxt);
    open_debug_->setObjectName("OpenDebugButton");
    qg->addWidget(open_debug_, 1, 1);
    top->addWidget(qxt);

    connect(debug_enable_, &QCheckBox::toggled, this, [this](bool on) {
        // loading_ stops the write-back while Load sets the box; a null config is never written.
        if (!loading_ && config_) config_->header.clo_debug_enabled = on ? 1 : 0;
    });
    connect(close_timeout_, &QLineEdit::textChanged, this, [this](const QString& text) {
        bool ok = false;
        int v = text.toInt(&ok);
        // Text that does not parse, such as an empty box, changes nothing; the validator keeps
        // typed values within 0..999.
        if (!loading_ && config_ && ok) config_->header.clo_close_timeout.set(v);
    });
    connect(open_debug_, &QPushButton::clicked, this, [this] { OpenDebug(); });
    // The button and Return in the number box run the same lookup.
    connect(call_number_, &QLineEdit::returnPressed, this, [this] { OpenDebug(); });
    Load();
}

void TCONNECTION_DEBUG_FORM::Load() {
    // loading_ brackets the programmatic updates so the change handlers do not write the loaded
    // values back.
    loading_ = true;
    debug_enable_->setChecked(config_ && config_->header.clo_debug_enabled);
    close_timeout_->setText(config_ ? QString::number(config_->header.clo_close_timeout.get()) : QString());
    loading_ = false;
}

void TCONNECTION_DEBUG_FORM::showEvent(QShowEvent* event) {
    // Reloaded on every show so the boxes reflect changes made elsewhere while the form was
    // hidden.
    Load();
    QWidget::showEvent(event);
}

bool TCONNECTION_DEBUG_FORM::OpenDebug() {
    if (!numbers_) return false;
    QByteArray number = call_number_->text().toLatin1();
    if (number.isEmpty()) return false;
    uint8_t all[kServiceGroups];
    // Every service group is set to 1 so the search is not limited to any group.
    std::memset(all, 1, sizeof all);
    uint32_t position = 0;
    NumberedQxt* found = nullptr;
    // Any miss (no table, an empty box, a number not found, a match that is not a QXT port)
    // returns false without a message.
    if (!numbers_->SearchNumber(number.constData(), position, all, found) || !found) return false;
    auto* port = dynamic_cast<ports::TBASIC_QXT_CLASS*>(found);
    if (!port) return false;
    port->OpenDebugForm();
    return true;
}

// ---------------------------------------------------------------- install

TCLO_DEBUG_FORM* OpenCloDebugForm(TBASIC_CLO_CLASS& clo) {
    auto* form = gui::WindowFor<TCLO_DEBUG_FORM, TCLOdebugForm>(clo);
    // Open attaches, starts the refresh and raises the window on each call, even when the form is
    // already open.
    form->Open();
    return form;
}

void InstallCloWindows() {
    TBASIC_CLO_CLASS::SetDebugWindowHooks(
        [](TBASIC_CLO_CLASS& clo) {
            TBASIC_CLO_CLASS* c = &clo;
            // Only the pointer is captured and it is used later on the GUI thread, so the CLO must
            // still exist when the posted call runs.
            QMetaObject::invokeMethod(qApp, [c] { OpenCloDebugForm(*c); }, Qt::QueuedConnection);
        },
        [](TBASIC_CLO_CLASS& clo) {
            TBASIC_CLO_CLASS* c = &clo;
            QMetaObject::invokeMethod(
                qApp,
                [c] {
                    auto& forms = gui::WindowsOf<TBASIC_CLO_CLASS, TCLO_DEBUG_FORM>();
                    auto it = forms.find(c);
                    // close() goes through closeEvent, which detaches and hides the form rather
                    // than deleting it.
                    if (it != forms.end()) it->second->close();
                },
                Qt::QueuedConnection);
        });
}

TCONNECTION_DEBUG_FORM* ShowConnectionDebugForm(SYSTEM_CONFIG* config, TNUMBER_TABLE_CLASS* numbers) {
    static TCONNECTION_DEBUG_FORM* form = nullptr;
    // Built once; the config and table from the first call are kept and later arguments are
    // ignored.
    if (!form) form = new TCONNECTION_DEBUG_FORM(config, numbers);
    form->show();
    form->raise();
    return form;
}

}  // namespace qx::calls
