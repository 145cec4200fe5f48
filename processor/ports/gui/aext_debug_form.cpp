/*
 * Builds the extension port's debug window on top of the basic port window: boxes for tone,
 * ringing type and indicator, four status lines, and a simulation panel of keys. Each key composes
 * a line-status message (flags, key, a zero byte) and shows it in the panel. While AE_CONN is
 * checked, the message is addressed to the port and passed to ReceiveHDLC as if the board had sent
 * it. A 250 ms timer refreshes the boxes from a snapshot, and InstallAextDebugForms registers an
 * opener that queues window opening onto the GUI thread.
 */
#include "processor/ports/gui/aext_debug_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QMetaObject>

#include "processor/ports/gui/form_widgets.h"

namespace qx::ports {

using gui::AddLabelledBox;
using gui::Latin;
using gui::NamedLabel;

TAEXT_QXT_DEBUG_FORM::TAEXT_QXT_DEBUG_FORM(TAEXT_QXT_CLASS& qxt) : TBASIC_QXT_DEBUG_FORM(qxt), ext_(qxt) {
    auto* grid = qobject_cast<QGridLayout*>(layout());
    // The new rows go below the rows the base window already laid out.
    int row = grid->rowCount();
    tone_ = AddLabelledBox(grid, row, "Tone:", "Tone_Box");
    ringing_ = AddLabelledBox(grid, row, "Ringing type:", "Ringing_Box");
    indicator_ = AddLabelledBox(grid, row, "Indicator:", "Indicator_Box");
    grid->addWidget(wake_up_ = NamedLabel(this, "WakeUpLabel"), row++, 0, 1, 2);
    grid->addWidget(dnd_ = NamedLabel(this, "DndLabel"), row++, 0, 1, 2);
    grid->addWidget(music_ = NamedLabel(this, "MusicLabel"), row++, 0, 1, 2);
    grid->addWidget(direct_in_ = NamedLabel(this, "DirectInLabel"), row++, 0, 1, 2);

    auto* panel = new QGroupBox("Simulation panel", this);
    panel->setObjectName("SimulationPanel");
    auto* keys = new QGridLayout(panel);
    auto button = [&](const char* text, const char* name, int r, int c) {
        auto* b = new QPushButton(text, panel);
        b->setObjectName(name);
        keys->addWidget(b, r, c);
        return b;
    };
    auto* hook_on = button("HookOn", "HookOnButton", 0, 0);
    auto* hook_off = button("HookOff", "HookOffButton", 0, 1);
    dtmf_ = button("DTMF", "DtmfButton", 0, 2);
    no_dtmf_ = button("No DTMF", "NoDtmfButton", 0, 3);
    dtmf_->setCheckable(true);
    no_dtmf_->setCheckable(true);
    // The exclusive group keeps exactly one mode checked; DTMF starts checked, so flag bit 1 is
    // clear until "No DTMF" is chosen.
    dtmf_->setChecked(true);
    auto* mode = new QButtonGroup(panel);
    mode->setExclusive(true);
    mode->addButton(dtmf_);
    mode->addButton(no_dtmf_);
    for (int k = 0; k <= 9; ++k) {
        char text[2] = {char('0' + k), 0};
        char name[16];
        std::snprintf(name, sizeof name, "Key%dButton", k);
        // Digits form a phone pad: for k=5 the row is 1+4/3=2 and the column is 4%3=1; key 0 goes
        // to row 4, column 1, between R and AE_CONN.
        auto* b = button(text, name, 1 + (k == 0 ? 3 : (k - 1) / 3), k == 0 ? 1 : (k - 1) % 3);
        connect(b, &QPushButton::clicked, this, [this, k] { Compose(true, uint8_t('0' + k)); });
    }
    auto* recall = button("R", "RecallButton", 4, 0);
    connect_ = button("AE_CONN", "AeConnButton", 4, 2);
    connect_->setCheckable(true);
    connect(hook_on, &QPushButton::clicked, this, [this] {
        // The hook buttons only change the hook state carried by later messages, and send a
        // message with no key.
        hook_off_ = false;
        Compose(false, 0);
    });
    connect(hook_off, &QPushButton::clicked, this, [this] {
        hook_off_ = true;
        Compose(false, 0);
    });
    // Recall is sent as key value 27 with the key flag set.
    connect(recall, &QPushButton::clicked, this, [this] { Compose(true, 27); });
    sim_line_ = NamedLabel(panel, "SimMessageLabel");
    keys->addWidget(sim_line_, 5, 0, 1, 4);
    grid->addWidget(panel, row++, 0, 1, 2);

    connect(&ext_timer_, &QTimer::timeout, this, &TAEXT_QXT_DEBUG_FORM::UpdateExtBoxes);
    ext_timer_.start(250);
}

void TAEXT_QXT_DEBUG_FORM::Compose(bool with_key, uint8_t key) {
    // Bit 2 is hook off, bit 1 is no DTMF and bit 0 is a key present. For example, hook off in
    // DTMF mode with key 5 gives flags 5 and key byte 0x35.
    uint8_t flags = 0;
    if (hook_off_) flags |= 4;
    if (no_dtmf_->isChecked()) flags |= 2;
    if (with_key) flags |= 1;
    MsgBuilder b(aext_op::LineStatus);
    b.Byte(flags).Byte(with_key ? key : 0).Byte(0);
    composed_ = b.message();
    char line[kHdlcLineMax + 1];
    FormatHdlcLine("SIM: ", composed_, false, line, sizeof line);
    sim_line_->setText(QString::fromLatin1(line));
    if (connect_->isChecked()) {
        // A copy is taken so composed_ keeps the unaddressed form; bytes 2 and 3 get the port's
        // board and task, truncated to 8 bits.
        HdlcMessage m = composed_;
        int32_t board, task;
        ext_.GetAddress(&board, &task);
        m.bytes[2] = uint8_t(board);
        m.bytes[3] = uint8_t(task);
        ext_.ReceiveHDLC(m);
    }
}

void TAEXT_QXT_DEBUG_FORM::UpdateExtBoxes() {
    TAEXT_QXT_CLASS::ExtSnapshot s;
    if (!ext_.TryTakeExtSnapshot(&s)) return;  // busy: the next tick shows it
    tone_->setText(Latin(CodeText(CodeTable::Tones, s.tone)));
    ringing_->setText(Latin(CodeText(CodeTable::RingingTypes, s.ringing_type)));
    indicator_->setText(Latin(CodeText(CodeTable::LedModes, s.indicator)));
    wake_up_->setText(QString::fromLatin1(s.wake_up));
    dnd_->setText(QString::fromLatin1(s.dnd));
    music_->setText(QString::fromLatin1(s.music));
    direct_in_->setText(s.direct_in ? "Direct in enabled" : "Direct in disabled");
}

TAEXT_QXT_DEBUG_FORM* OpenAextDebugForm(TAEXT_QXT_CLASS& qxt) {
    auto* form = gui::WindowFor<TAEXT_QXT_DEBUG_FORM>(qxt);
    form->Open();
    // Fills the boxes at once instead of waiting for the first timer tick.
    form->UpdateExtBoxes();
    return form;
}

void InstallAextDebugForms() {
    TAEXT_QXT_CLASS::SetExtDebugOpener([](TBASIC_QXT_CLASS& qxt) {
        auto* q = static_cast<TAEXT_QXT_CLASS*>(&qxt);
        // Queued on qApp so the window is created on the GUI thread, whatever thread calls the
        // opener.
        QMetaObject::invokeMethod(qApp, [q] { OpenAextDebugForm(*q); }, Qt::QueuedConnection);
    });
}

}  // namespace qx::ports
