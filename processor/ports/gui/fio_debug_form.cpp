/*
 * Adds the trunk-family boxes to the basic port debug window: one group for what the last line
 * status reported and one for what the port last commanded towards the line. The groups go below
 * the rows the base constructor laid out, and their own 250 ms timer refreshes them from a
 * snapshot the port hands over. Opening is queued onto the application object's thread, which
 * finds or makes the port's one window, opens it, and fills these boxes at once.
 * InstallFioDebugForms must run before any port asks for its window.
 */
#include "processor/ports/gui/fio_debug_form.h"

#include <QApplication>
#include <QGridLayout>
#include <QMetaObject>

#include "config/codes.h"
#include "processor/ports/code_tables.h"
#include "processor/ports/gui/form_widgets.h"

namespace qx::ports {

using gui::AddLabelledBox;
using gui::Latin;

namespace {

// Makes a titled, named group box under `parent` and returns its new grid through `grid`; the box
// owns that grid.
QGroupBox* Group(QWidget* parent, const char* title, const char* name, QGridLayout** grid) {
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(name);
    *grid = new QGridLayout(box);
    return box;
}

// Unset flags all read " - ", so only the set ones stand out.
const char* Flag(bool on, const char* text) { return on ? text : " - "; }

}  // namespace

TFIO_QXT_DEBUG_FORM::TFIO_QXT_DEBUG_FORM(TFIO_QXT_CLASS& qxt) : TBASIC_QXT_DEBUG_FORM(qxt), fio_(qxt) {
    // Relies on the base constructor having made a QGridLayout this widget's layout; with its 11
    // rows (0 to 10), the line-status group lands on row 11 and the command group on row 12.
    auto* grid = qobject_cast<QGridLayout*>(layout());
    int row = grid->rowCount();

    QGridLayout* from = nullptr;
    QGroupBox* from_box = Group(this, "From line status display", "FromLineStatusDisplay", &from);
    // Each group has its own grid, so its row count starts at 0 (and restarts for the second
    // group).
    int r = 0;
    line_ = AddLabelledBox(from, r, "Line:", "Line_Box");
    cpd_ = AddLabelledBox(from, r, "CPD:", "CPD_Box");
    block_ = AddLabelledBox(from, r, "Block:", "Block_Box");
    em_in_ = AddLabelledBox(from, r, "E&M in:", "EMin_Box");
    meter_ = AddLabelledBox(from, r, "Meter:", "Meter_Box");
    ring_ = AddLabelledBox(from, r, "Ring:", "Ring_Box");
    line_digits_ = AddLabelledBox(from, r, "Digits:", "LineDigits_Box");
    grid->addWidget(from_box, row++, 0, 1, 2);

    QGridLayout* to = nullptr;
    QGroupBox* to_box = Group(this, "To line command display", "ToLineCommandDisplay", &to);
    r = 0;
    tone_ = AddLabelledBox(to, r, "Tone:", "Tone_Box");
    red_ = AddLabelledBox(to, r, "Red:", "Red_Box");
    yellow_ = AddLabelledBox(to, r, "Yellow:", "Yellow_Box");
    hook_ = AddLabelledBox(to, r, "Hook:", "Hook_Box");
    em_relay_ = AddLabelledBox(to, r, "EM relay:", "EMrelay_Box");
    sent_digits_ = AddLabelledBox(to, r, "Digits:", "SentDigits_Box");
    grid->addWidget(to_box, row++, 0, 1, 2);

    // Longer digit strings are cut to their first 50 characters when set.
    for (QLineEdit* digits : {line_digits_, sent_digits_}) digits->setMaxLength(50);

    // This timer runs from construction, unlike the base timer started by Open; UpdateFioBoxes
    // returns at once while the window is hidden.
    connect(&fio_timer_, &QTimer::timeout, this, &TFIO_QXT_DEBUG_FORM::UpdateFioBoxes);
    fio_timer_.start(250);
}

void TFIO_QXT_DEBUG_FORM::UpdateFioBoxes() {
    if (!isVisible()) return;  // a closed window leaves the port alone
    TFIO_QXT_CLASS::FioSnapshot s;
    if (!fio_.TryTakeFioSnapshot(&s)) return;  // busy: the next tick shows it
    line_->setText(Latin(LineFeedText(s.line_feed)));
    cpd_->setText(Latin(CpdText(s.cpd_result)));
    block_->setText(Flag(s.block_switch, "Block"));
    em_in_->setText(Flag(s.em_input, "Current"));
    meter_->setText(Flag(s.meter_pulse, "Meter pulse"));
    ring_->setText(Flag(s.ringing, "Ringing"));
    line_digits_->setText(QString::fromLatin1(s.line_digits));
    tone_->setText(Latin(CodeText(CodeTable::Tones, s.tone)));
    red_->setText(Latin(CodeText(CodeTable::LedModes, s.red)));
    yellow_->setText(Latin(CodeText(CodeTable::LedModes, s.yellow)));
    // Bit 0 of line_control is the hook and bit 1 the E&M relay; a value of 3 shows "Hook off" and
    // "E&M closed".
    hook_->setText(s.line_control & 1 ? "Hook off" : "Hook on");
    em_relay_->setText(s.line_control & 2 ? "E&M closed" : "E&M open");
    sent_digits_->setText(QString::fromLatin1(s.sent_digits));
}

TFIO_QXT_DEBUG_FORM* OpenFioDebugForm(TFIO_QXT_CLASS& qxt) {
    // Both branches store into the same per-port map, so a port keeps a single window, whichever
    // class was made for it on first use.
    TFIO_QXT_DEBUG_FORM* form = qxt.GetQxtType() == qxt_type::Trunk
                                    ? gui::WindowFor<TFIO_QXT_DEBUG_FORM, TAATNK_QXT_DEBUG_FORM>(qxt)
                                    : gui::WindowFor<TFIO_QXT_DEBUG_FORM>(qxt);
    form->Open();
    // Open fills only the base boxes, so the family boxes are filled here rather than waiting up
    // to 250 ms for the first tick.
    form->UpdateFioBoxes();
    return form;
}

void InstallFioDebugForms() {
    TFIO_QXT_CLASS::SetFioDebugOpener([](TBASIC_QXT_CLASS& qxt) {
        auto* q = static_cast<TFIO_QXT_CLASS*>(&qxt);
        // Queued to qApp so the window is built on its thread, whatever thread the port asks from.
        QMetaObject::invokeMethod(qApp, [q] { OpenFioDebugForm(*q); }, Qt::QueuedConnection);
    });
}

}  // namespace qx::ports
