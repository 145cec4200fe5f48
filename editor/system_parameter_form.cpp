/*
 * The preferences window mirrors the open file's header. Load copies every header field into its
 * widget while loading_ is set, and each widget's change signal writes the new value straight back
 * into the header through Store. Store drops writes while loading or when no file is open. Load
 * runs at construction and on every show, and ShowModeFile refreshes the mode-file label and reset
 * button after each load, tick or reset. RenumberMenuClick runs the renumber dialog modally,
 * renumbers the open file's extensions, then reloads the board windows and the directory.
 */
#include "editor/system_parameter_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "editor/boards.h"
#include "editor/main_form.h"
#include "editor/number_table_form.h"

namespace qx::editor {

namespace {

// The explicit length means a view without a terminating null is read only up to its size.
QString Q(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

std::string Latin1(const QString& text) {
    QByteArray b = text.toLatin1();
    return std::string(b.constData(), std::size_t(b.size()));
}

// The index in this table is the stored log_level (0, 1 or 2); Load and the debug-level handler
// both depend on this order and on there being three entries.
const char* const kLevels[] = {"None", "Operating", "Debug"};

// Returns the widget it named, so creating, naming and assigning a member fit in one expression.
template <class T>
T* Named(T* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

}  // namespace

// The header is fetched through the session on each write, so the value lands in whatever file is
// open at that moment. The loading_ guard stops the toggled and currentTextChanged signals that
// Load's setters emit from writing back.
template <class Write>
void TSYSTEM_PARAMETER_EDITOR_FORM::Store(Write write) {
    if (loading_ || !main_.session().is_open()) return;
    write(main_.session().config().header);
}

TSYSTEM_PARAMETER_EDITOR_FORM::TSYSTEM_PARAMETER_EDITOR_FORM(TMAIN_FORM& main) : main_(main) {
    setObjectName(QStringLiteral("SYSTEM_PARAMETER_EDITOR_FORM"));
    setWindowTitle(QStringLiteral("Preferences editor"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    installation_ = Named(new QLineEdit(this), "InstallationIdentifierBox");
    // The limit comes from the field type's kMaxLength, so typing cannot exceed what set() is
    // given room for.
    installation_->setMaxLength(int(decltype(SystemHeader::installation_id)::kMaxLength));
    installation_->setMinimumWidth(260);
    form->addRow(QStringLiteral("Installation identifier"), installation_);
    serial_ = Named(new QLineEdit(this), "SerialNumberBox");
    serial_->setMaxLength(int(decltype(SystemHeader::serial_number)::kMaxLength));
    form->addRow(QStringLiteral("Serial number"), serial_);
    last_number_ = Named(new QLineEdit(this), "LastNumberBox");
    last_number_->setMaxLength(19);
    form->addRow(QStringLiteral("Last extension number"), last_number_);
    com_ = Named(new QComboBox(this), "COMbox1");
    com_->addItems({QStringLiteral("Com1"), QStringLiteral("Com2"), QStringLiteral("Com3"), QStringLiteral("Com4")});
    form->addRow(QStringLiteral("PCCP Port"), com_);
    debug_level_ = Named(new QComboBox(this), "DebugLevelBox");
    // Editable but NoInsert: typed text is never added as an item, and Load can show an
    // out-of-range level as a number in the edit text.
    debug_level_->setEditable(true);
    debug_level_->setInsertPolicy(QComboBox::NoInsert);
    for (const char* l : kLevels) debug_level_->addItem(QString::fromLatin1(l));
    debug_level_->lineEdit()->setMaxLength(20);
    form->addRow(QStringLiteral("Error log level"), debug_level_);

    watchdog_ = Named(new QCheckBox(QStringLiteral("CP Watchdog Enabled"), this), "CPwatchdogEnableBox");
    ext_alarm_ = Named(new QCheckBox(QStringLiteral("Alarm when extension error"), this), "ExtErrorAlarmEnable");
    pccp_v2_ = Named(new QCheckBox(QStringLiteral("Use PCCP V2"), this), "PCCP_Box1");
    for (QCheckBox* b : {watchdog_, ext_alarm_, pccp_v2_}) layout->addWidget(b);

    auto* mode_box = new QGroupBox(QStringLiteral("Mode file"), this);
    auto* mode_layout = new QHBoxLayout(mode_box);
    mode_file_ = Named(new QCheckBox(QStringLiteral("This file is a mode file"), mode_box), "ModeFileSelectedBox");
    mode_number_ = Named(new QLabel(mode_box), "ModeFileNumber");
    mode_reset_ = Named(new QPushButton(QStringLiteral("Last file reset"), mode_box), "ModeReset");
    mode_layout->addWidget(mode_file_);
    mode_layout->addWidget(mode_number_, 1);
    mode_layout->addWidget(mode_reset_);
    layout->addWidget(mode_box);

    // Both buttons share one group box as parent, so Qt keeps them mutually exclusive: checking
    // one unchecks the other and emits toggled(false) on it.
    auto radio_pair = [&](const QString& title, QRadioButton*& a, const char* a_name, const QString& a_text,
                          QRadioButton*& b, const char* b_name, const QString& b_text) {
        auto* box = new QGroupBox(title, this);
        auto* l = new QHBoxLayout(box);
        a = Named(new QRadioButton(a_text, box), a_name);
        b = Named(new QRadioButton(b_text, box), b_name);
        l->addWidget(a);
        l->addWidget(b);
        return box;
    };
    auto* row = new QHBoxLayout;
    row->addWidget(radio_pair(QStringLiteral("Day / night"), day_, "DayButton", QStringLiteral("Day mode is active"),
                              night_, "NightButton", QStringLiteral("Night mode is active")));
    row->addWidget(radio_pair(QStringLiteral("Time source"), os_, "OS_Button", QStringLiteral("Windows or Linux"), rtc_,
                              "RTC_Button", QStringLiteral("RTC of FIO4")));
    auto* description = new QGroupBox(QStringLiteral("Description"), this);
    auto* dl = new QHBoxLayout(description);
    limit_16_ = Named(new QCheckBox(QStringLiteral("Max. 16 digits"), description), "LimitLengthOfDescription_Box");
    dl->addWidget(limit_16_);
    row->addWidget(description);
    layout->addLayout(row);
    layout->addStretch(1);

    // textEdited fires only for user edits, not for Load's setText, so every keystroke is stored
    // at once.
    connect(installation_, &QLineEdit::textEdited, this,
            [this](const QString& t) { Store([&](SystemHeader& h) { h.installation_id.set(Latin1(t)); }); });
    connect(serial_, &QLineEdit::textEdited, this,
            [this](const QString& t) { Store([&](SystemHeader& h) { h.serial_number.set(Latin1(t)); }); });
    connect(last_number_, &QLineEdit::textEdited, this, [this](const QString& t) {
        // A text that is no number stores 0, and so does a number that no
        // call number can hold (it would overflow the field).
        auto n = ReadEntryNumber(Latin1(t));
        // The bound is one above kLargestCallNumber, so that value still stores; a negative number
        // or anything higher stores 0.
        const bool fits = n && *n >= 0 && *n <= kLargestCallNumber + 1;
        // The tooltip appears only for a number out of range; text that is no number clears it but
        // still stores 0.
        last_number_->setToolTip(n && !fits ? QStringLiteral("Call numbers have at most 9 digits") : QString());
        Store([&](SystemHeader& h) { h.next_call_number = fits ? int32_t(*n) : 0; });
    });
    // textActivated fires only when the user picks an item, so Load's setCurrentIndex stores
    // nothing; the item text itself, such as "Com2", is what gets stored.
    connect(com_, &QComboBox::textActivated, this,
            [this](const QString& t) { Store([&](SystemHeader& h) { h.pccp_port.set(Latin1(t)); }); });
    // Also fires while the user types. Only text equal to one of the three names stores that
    // name's index, so other text leaves the header's level unchanged.
    connect(debug_level_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        for (int level = 0; level < 3; ++level)
            if (t == QLatin1String(kLevels[level])) Store([&](SystemHeader& h) { h.log_level = uint8_t(level); });
    });
    // Binds a checkable button to a byte field of the header through a pointer to member, storing
    // 1 when checked and 0 when not.
    auto tick = [this](QAbstractButton* box, uint8_t SystemHeader::*field) {
        connect(box, &QAbstractButton::toggled, this, [this, field](bool on) {
            Store([&](SystemHeader& h) { h.*field = on ? 1 : 0; });
        });
    };
    tick(watchdog_, &SystemHeader::cp_watchdog_enabled);
    tick(ext_alarm_, &SystemHeader::ext_error_alarm);
    tick(pccp_v2_, &SystemHeader::use_pccp_v2);
    tick(mode_file_, &SystemHeader::is_mode_file);
    tick(limit_16_, &SystemHeader::limit_description_16);
    // Only day_ and rtc_ are bound: checking night_ or os_ unchecks the partner, and that
    // toggled(false) stores 0.
    tick(day_, &SystemHeader::day_mode);
    tick(rtc_, &SystemHeader::rtc_source);
    // Hides the last-loaded label and the reset button while the box is ticked.
    connect(mode_file_, &QCheckBox::toggled, this, [this] { ShowModeFile(); });
    connect(mode_reset_, &QPushButton::clicked, this, [this] {
        // -1 is the value ShowModeFile shows as "No mode file loaded".
        Store([&](SystemHeader& h) { h.loaded_mode_file = -1; });
        ShowModeFile();
    });
    // With no file open this returns at once, and the widgets stay empty until showEvent loads
    // them.
    Load();
}

void TSYSTEM_PARAMETER_EDITOR_FORM::showEvent(QShowEvent* event) {
    // Reloads on every show so the window reflects the file that is open now, including changes
    // made elsewhere.
    Load();
    QWidget::showEvent(event);
}

void TSYSTEM_PARAMETER_EDITOR_FORM::ShowModeFile() {
    if (!main_.session().is_open()) return;
    const SystemHeader& h = main_.session().config().header;
    // The %1d is a printf width, so a loaded_mode_file of 3 shows "Last file loaded: Mode3.mcf".
    mode_number_->setText(h.loaded_mode_file == -1 ? QStringLiteral("No mode file loaded")
                                                   : QString::asprintf("Last file loaded: Mode%1d.mcf", int(h.loaded_mode_file)));
    const bool hide = mode_file_->isChecked();
    mode_number_->setVisible(!hide);
    mode_reset_->setVisible(!hide);
}

void TSYSTEM_PARAMETER_EDITOR_FORM::Load() {
    if (!main_.session().is_open()) return;
    const SystemHeader& h = main_.session().config().header;
    loading_ = true;
    installation_->setText(Q(h.installation_id.view()));
    serial_->setText(Q(h.serial_number.view()));
    last_number_->setText(QString::number(h.next_call_number.get()));
    const QString port = Q(h.pccp_port.view());
    int at = com_->findText(port);
    if (at < 0) {
        // A port the list does not hold is shown as it is.
        com_->addItem(port);
        at = com_->count() - 1;
    }
    com_->setCurrentIndex(at);
    debug_level_->setCurrentIndex(h.log_level < 3 ? h.log_level : -1);
    if (h.log_level >= 3) debug_level_->setEditText(QString::number(h.log_level));
    watchdog_->setChecked(h.cp_watchdog_enabled != 0);
    ext_alarm_->setChecked(h.ext_error_alarm != 0);
    pccp_v2_->setChecked(h.use_pccp_v2 != 0);
    mode_file_->setChecked(h.is_mode_file != 0);
    limit_16_->setChecked(h.limit_description_16 != 0);
    (h.day_mode ? day_ : night_)->setChecked(true);
    (h.rtc_source ? rtc_ : os_)->setChecked(true);
    // Cleared before ShowModeFile, which reads the header and not the widgets' pending state.
    loading_ = false;
    ShowModeFile();
}

// The dialog only collects the text; RenumberMenuClick parses and checks it.
TRENUMBER_FORM::TRENUMBER_FORM(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("RENUMBER_FORM"));
    setWindowTitle(QStringLiteral("Renumber dialog"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("First extension number:"), this));
    first_ = Named(new QLineEdit(this), "FirstExtensionBox");
    first_->setMaxLength(19);
    layout->addWidget(first_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString TRENUMBER_FORM::FirstNumber() const { return first_->text(); }

void RenumberMenuClick(TMAIN_FORM& main) {
    if (!main.session().is_open()) return;
    TRENUMBER_FORM dialog(&main);
    if (dialog.exec() != QDialog::Accepted) return;
    // exec runs a nested event loop in which the file can be closed, so openness is checked again
    // before config() is used.
    if (!main.session().is_open()) return;
    auto first = ReadEntryNumber(Latin1(dialog.FirstNumber()));
    // Text that is no number, and a first number of zero or less, end the command silently.
    if (!first || *first <= 0) return;
    int count = 0;
    SYSTEM_CONFIG& c = main.session().config();
    // On TooLarge, count is shown with the first number, and the windows are not reloaded.
    if (RenumberExtensions(c, *first, &count) == RenumberResult::TooLarge) {
        main.dialogs().Message(
            fmt::format("Renumbering {} extensions from {} would need call numbers of more than 9 digits. "
                        "Nothing was changed.",
                        count, *first),
            kErrorCaption);
        return;
    }
    // On success the board windows and the directory reload so that they show the new numbers.
    main.ReloadBoardWindows();
    if (auto* d = main.directory()) d->ApplyReloadClick();
}

}  // namespace qx::editor
