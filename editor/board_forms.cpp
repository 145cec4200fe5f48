/*
 * Builds and runs the editor's window for one board: one row per individual, each with a label, a
 * port type box, a call number box and an open button, all read from and written straight into the
 * shared configuration image. OpenBoardWindow keeps at most one window per board, in the main
 * form's board_windows slot, and brings an existing one forward instead of making another. Edits
 * go through the configuration operations and then raise header request bytes (directory_refresh,
 * numbers_changed, reload_request) so the other side picks them up. Each handler first checks that
 * the session is still open, because the window can outlive the file.
 */
#include "editor/board_forms.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "config/operations.h"
#include "config/requests.h"
#include "editor/boards.h"
#include "editor/main_form.h"
#include "editor/number_table_form.h"

namespace qx::editor {

namespace {
// Passes the explicit length, so the view does not need a terminating null.
QString Q(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
}  // namespace

// Nothing is created when no file is open, when the board index is outside 0..kBoards-1, or when
// the board type has no window kind. The QPointer slot empties itself when its window is
// destroyed, so a closed board window is built afresh on the next call.
void OpenBoardWindow(TMAIN_FORM& main, int board) {
    if (!main.session().is_open() || board < 0 || board >= kBoards) return;
    QPointer<QWidget>& slot = main.children().board_windows[board];
    if (slot) {
        // The form sits inside an MDI frame, and the frame is what must become the active
        // subwindow.
        if (auto* frame = qobject_cast<QMdiSubWindow*>(slot->parentWidget())) main.mdi_area()->setActiveSubWindow(frame);
        slot->raise();
        return;
    }
    // This check has to come before construction, because the constructor dereferences
    // BoardWindowOf's result without testing it.
    if (!BoardWindowOf(main.session().config().boards[board].board_type)) return;
    auto* w = new TBOARD_FORM(main, board);
    slot = w;
    main.AddChild(w);
}

void CloseBoardWindow(TMAIN_FORM& main, int board) {
    if (board >= 0 && board < kBoards) CloseChildWindow(main.children().board_windows[board]);
}

TBOARD_FORM::TBOARD_FORM(TMAIN_FORM& main, int board)
    : main_(main), board_(board), kind_(*BoardWindowOf(main.session().config().boards[board].board_type)) {
    const SYSTEM_CONFIG& c = main_.session().config();
    const BOARD_RECORD& b = c.boards[board];
    setObjectName(QString::fromLatin1(kind_.class_name));
    // The flat board index splits into rack and slot by division and remainder by kSlotsPerRack.
    setWindowTitle(Q(BoardWindowCaption(b, board / kSlotsPerRack, board % kSlotsPerRack)));

    auto* grid = new QGridLayout(this);
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(1, 1);
    // Grid lines run ahead of row numbers: a bold heading takes its own line each time a row's
    // section text differs from the previous one. Because section starts empty, a first row whose
    // section is empty gets no heading.
    int line = 0;
    const char* section = "";
    // Rows at or beyond EnabledRows(b) keep their label and type box disabled. LoadRow then also
    // disables their number box and open button, because it tests the type box's enabled state.
    const int enabled = EnabledRows(b);
    rows_.resize(std::size_t(kind_.rows));
    for (int row = 0; row < kind_.rows; ++row) {
        RowLabel label = BoardRowLabel(kind_.board_type, row);
        if (QLatin1String(label.section) != QLatin1String(section)) {
            section = label.section;
            auto* heading = new QLabel(QString::fromLatin1(section), this);
            QFont f = heading->font();
            f.setBold(true);
            heading->setFont(f);
            grid->addWidget(heading, line++, 0, 1, 4);
        }
        Row& r = rows_[std::size_t(row)];
        const QString n = QString::number(row + 1);
        r.label = new QLabel(QString::number(label.number), this);
        r.label->setObjectName(QStringLiteral("RowLabel") + n);
        r.label->installEventFilter(this);
        r.type = new QComboBox(this);
        r.type->setObjectName(QStringLiteral("TypeBox") + n);
        r.type->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        r.number = new QLineEdit(this);
        r.number->setObjectName(QStringLiteral("CallNumberBox") + n);
        r.number->setMaxLength(kCallNumberMaxLength);
        // The width fits eleven digit widths plus padding.
        r.number->setFixedWidth(r.number->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 11 + 12);
        r.open = new QPushButton(QStringLiteral(">"), this);
        r.open->setObjectName(QStringLiteral("OpenButton") + n);
        r.open->setFixedWidth(r.open->fontMetrics().horizontalAdvance(QStringLiteral(">")) + 20);
        grid->addWidget(r.label, line, 0);
        grid->addWidget(r.type, line, 1);
        grid->addWidget(r.number, line, 2);
        grid->addWidget(r.open, line, 3);
        ++line;
        for (QWidget* w : {static_cast<QWidget*>(r.label), static_cast<QWidget*>(r.type)}) w->setEnabled(row < enabled);
        // activated fires only on a user's choice, not on setCurrentIndex, so loading a row does
        // not call TypeChosen.
        connect(r.type, &QComboBox::activated, this, [this, row](int index) { TypeChosen(row, index); });
        connect(r.number, &QLineEdit::textEdited, this, [this, row](const QString& t) { CallNumberEdited(row, t); });
        connect(r.open, &QPushButton::clicked, this, [this, row] { OpenRow(row); });
    }
    // On an FIO2 master, the number of power supplies is stored in the body of individual 4's
    // record. Combo index 0 or 1 is stored as 1 or 2.
    if (kind_.board_type == board_type::FIO2_MASTER) {
        auto* label = new QLabel(QStringLiteral("Power supplies"), this);
        power_ = new QComboBox(this);
        power_->setObjectName(QStringLiteral("PowerSupplyBox"));
        power_->addItems({QStringLiteral("1"), QStringLiteral("2")});
        grid->addWidget(label, line, 0, 1, 2);
        grid->addWidget(power_, line, 2, 1, 2);
        connect(power_, &QComboBox::activated, this, [this](int index) {
            if (!main_.session().is_open()) return;
            QXT_RECORD& r = *PortRecordAt(main_.session().config(), board_, 4);
            r.as<SystemIndividualBody>().power_supply_number = index + 1;
        });
    }
    Load();
}

QSize TBOARD_FORM::sizeHint() const {
    // Wide enough for the whole caption beside the frame's icon and buttons.
    QSize hint = QWidget::sizeHint();
    const int caption = fontMetrics().horizontalAdvance(windowTitle()) +
                        4 * style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    hint.setWidth(std::max(hint.width(), caption));
    return hint;
}

bool TBOARD_FORM::ExtensionBoard() const {
    return kind_.board_type == board_type::AEXT8 || kind_.board_type == board_type::AEXT16;
}

void TBOARD_FORM::Load() {
    if (!main_.session().is_open()) return;
    for (int row = 0; row < rows(); ++row) LoadRow(row);
    if (power_) {
        const QXT_RECORD& r = *PortRecordAt(main_.session().config(), board_, 4);
        QSignalBlocker block(power_);
        // Only a stored value of exactly 2 shows as 2; any other value shows as 1.
        power_->setCurrentIndex(r.as<SystemIndividualBody>().power_supply_number == 2 ? 1 : 0);
    }
}

void TBOARD_FORM::LoadRow(int row) {
    const QXT_RECORD& r = *PortRecordAt(main_.session().config(), board_, row);
    Row& w = rows_[std::size_t(row)];
    // The blockers keep clear, addItem and setText from reaching the handlers that write back into
    // the image.
    QSignalBlocker block_type(w.type), block_number(w.number);
    w.type->clear();
    int current = -1;
    for (const PortChoice& choice : kind_.offered) {
        // current takes the item's position before the item is added, so it matches the index the
        // item is about to get.
        if (choice.type == r.qxt_type) current = w.type->count();
        w.type->addItem(QString::fromLatin1(choice.text), int(choice.type));
    }
    // A type the list does not offer (the digital telephone) is shown as it is.
    if (current < 0) {
        current = w.type->count();
        w.type->addItem(Q(PortChoiceText(kind_.board_type, r.qxt_type)), int(r.qxt_type));
    }
    w.type->setCurrentIndex(current);
    w.number->setText(r.qxt_type == qxt_type::Null ? QString() : Q(r.call_number.view()));
    // A Null port shows an empty call number, and its number box and open button stay disabled.
    const bool used = w.type->isEnabled() && r.qxt_type != qxt_type::Null;
    w.number->setEnabled(used);
    w.open->setEnabled(used);
}

void TBOARD_FORM::TypeChosen(int row, int index) {
    if (!main_.session().is_open() || row < 0 || row >= rows()) return;
    SYSTEM_CONFIG& c = main_.session().config();
    Row& w = rows_[std::size_t(row)];
    // The directory refresh is raised even when the same type was chosen again and the method
    // returns at the next check.
    RaiseRequest(c.header.directory_refresh);
    const int type = w.type->itemData(index).toInt();
    const int record = PortRecordNumber(board_, row);
    if (c.records[record].qxt_type == type) return;
    // The port's item window is closed before the change, so it never edits a record of the old
    // type.
    main_.CloseItemWindow(record);
    const int rack = board_ / kSlotsPerRack, slot = board_ % kSlotsPerRack;
    BoardChangeResult r = ChangePortType(c, rack, slot, row, type);
    // A refused change has written nothing. LoadRow puts the combo back to the type that is still
    // stored.
    if (r.change == BoardChange::Refused) {
        main_.dialogs().Message(fmt::format("Individual {} cannot become {}: {}. Nothing was changed.", row + 1,
                                            PortChoiceText(kind_.board_type, type), OpResultText(r.reason)),
                                kErrorCaption);
        LoadRow(row);
        return;
    }
    // The running processor has to build a port object of the new type.
    RaiseRequest(c.header.reload_request);
    LoadRow(row);
    if (auto* d = main_.directory()) d->ApplyReloadClick();
}

// Each keystroke writes the whole text into the record at once. The edit's maximum length bounds
// what is entered, and numbers_changed tells the other side to rescan numbers.
void TBOARD_FORM::CallNumberEdited(int row, const QString& text) {
    if (!main_.session().is_open() || row < 0 || row >= rows()) return;
    SYSTEM_CONFIG& c = main_.session().config();
    QXT_RECORD& r = *PortRecordAt(c, board_, row);
    const QByteArray bytes = text.toLatin1();
    r.call_number.set(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    RaiseRequest(c.header.numbers_changed);
    RaiseRequest(c.header.directory_refresh);
}

void TBOARD_FORM::OpenRow(int row) {
    if (!main_.session().is_open() || row < 0 || row >= rows()) return;
    const int record = PortRecordNumber(board_, row);
    const int type = main_.session().config().records[record].qxt_type;
    // Null ports have no window. Any type outside the listed ones is reported on stderr with the
    // board and the zero-based individual, and no window opens.
    switch (type) {
        case qxt_type::Null: return;
        case qxt_type::AnalogueExtension:
        case qxt_type::TalkBack:
        case qxt_type::Trunk:
        case qxt_type::AudioInOut:
        case qxt_type::IntercomStation:
        case qxt_type::DigitalTelephone:
        case qxt_type::Relay: main_.OpenItemWindow(record); return;
        default:
            std::fprintf(stderr, "%s: #02 SYSTEM_CONFIG error in QXT types.  Board %d Individual %d\n", kind_.unit,
                         board_, row);
    }
}

void TBOARD_FORM::closeEvent(QCloseEvent* event) {
    // Closing the window asks for a directory refresh, so the directory shows the board's final
    // state.
    if (main_.session().is_open()) RaiseRequest(main_.session().config().header.directory_refresh);
    QWidget::closeEvent(event);
}

bool TBOARD_FORM::eventFilter(QObject* watched, QEvent* event) {
    // A double-click on a row label acts like that row's open button and is consumed. Every other
    // event goes on to the base filter.
    if (event->type() == QEvent::MouseButtonDblClick)
        for (int row = 0; row < rows(); ++row)
            if (watched == rows_[std::size_t(row)].label) {
                OpenRow(row);
                return true;
            }
    return QWidget::eventFilter(watched, event);
}

}  // namespace qx::editor
