/*
 * Draws the rack editor's board and power-supply front panels as vector shapes in the fixed
 * kPanelWidth × kPanelHeight coordinate space, then lets a widget show one of them at its own
 * size. PaintBoard and PaintPowerSupply save the painter, map panel coordinates onto the target
 * area with FitPanel and pick a drawing routine. Each board routine starts from Panel, which lays
 * down the gradient body and screws, and adds LEDs, jacks, sockets and labels on top. TBoardImage
 * keeps the type and line count last given to Show, sets its tooltip from them and repaints
 * through PaintBoard, or through PaintPowerSupply when its board index is negative.
 */
#include "editor/board_pictures.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "config/codes.h"

namespace qx::editor {

namespace {

// The panel colours of the board families.
const QColor kExtensionColour(0x2f, 0x5f, 0x9e), kTrunkColour(0x2e, 0x7d, 0x4f), kProcessorColour(0x8a, 0x5a, 0x2b),
    kUnknownColour(0x9e, 0x2f, 0x2f), kPowerColour(0x5c, 0x62, 0x6a), kSlotColour(0x26, 0x29, 0x2d);

// Text fitted to a width, drawn centred on a line at `y`.
void Label(QPainter& p, const QString& text, double y, double size, bool bold = true, QColor colour = Qt::white) {
    QFont f = p.font();
    f.setPointSizeF(size);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    // Shrink until the text fits the panel.
    for (int i = 0; i < 8; ++i) {
        QFontMetricsF m(f);
        // Up to eight passes at 0.88 each, leaving 3 units of margin per side; text still too wide
        // after the eighth pass is drawn at the size reached, about 0.36 of the requested one.
        if (m.horizontalAdvance(text) <= kPanelWidth - 6) break;
        f.setPointSizeF(f.pointSizeF() * 0.88);
    }
    p.setFont(f);
    p.setPen(colour);
    // The box is twice the size tall and centred on y, so y is the text's middle line: size 7.5 at
    // y 20 spans 12.5 to 27.5.
    p.drawText(QRectF(0, y - size, kPanelWidth, size * 2), Qt::AlignCenter, text);
}

void Screws(QPainter& p) {
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 0.6));
    p.setBrush(QColor(0xc8, 0xc8, 0xc8));
    // One screw 6 units below the top and one 6 above the bottom on the centre line; the slots are
    // drawn after both heads so they lie on top.
    for (double y : {6.0, kPanelHeight - 6})
        p.drawEllipse(QPointF(kPanelWidth / 2, y), 2.6, 2.6);
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 0.8));
    for (double y : {6.0, kPanelHeight - 6}) p.drawLine(QPointF(kPanelWidth / 2 - 1.8, y), QPointF(kPanelWidth / 2 + 1.8, y));
}

void Panel(QPainter& p, QColor colour) {
    // The gradient runs left to right, lighter at the left edge and darker at the right; the body
    // is inset 1.5 units so its 1-unit outline stays inside the panel area.
    QLinearGradient g(0, 0, kPanelWidth, 0);
    g.setColorAt(0, colour.lighter(125));
    g.setColorAt(0.5, colour);
    g.setColorAt(1, colour.darker(125));
    p.setPen(QPen(colour.darker(170), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1.5, 1.5, kPanelWidth - 3, kPanelHeight - 3), 3, 3);
    Screws(p);
}

void Led(QPainter& p, QPointF at, QColor colour) {
    p.setPen(QPen(colour.darker(200), 0.5));
    p.setBrush(colour);
    p.drawEllipse(at, 2.2, 2.2);
}

// A modular jack: one line of a trunk or an extension.
void Jack(QPainter& p, QRectF r) {
    p.setPen(QPen(QColor(0x10, 0x10, 0x10), 0.6));
    p.setBrush(QColor(0xe8, 0xe8, 0xe0));
    p.drawRoundedRect(r, 1, 1);
    p.setBrush(QColor(0x20, 0x20, 0x20));
    // The dark opening covers the middle half of the jack's width and runs from 30 to 80 percent
    // of its height.
    p.drawRect(QRectF(r.x() + r.width() * 0.25, r.y() + r.height() * 0.3, r.width() * 0.5, r.height() * 0.5));
}

// Audio sockets are round, relays square and amber.
void AudioSocket(QPainter& p, QPointF at, double radius) {
    p.setPen(QPen(QColor(0x10, 0x10, 0x10), 0.6));
    p.setBrush(QColor(0xd0, 0xd0, 0xd0));
    p.drawEllipse(at, radius, radius);
    p.setBrush(Qt::black);
    p.drawEllipse(at, radius * 0.4, radius * 0.4);
}

void Relay(QPainter& p, QRectF r) {
    p.setPen(QPen(QColor(0x40, 0x30, 0x00), 0.5));
    p.setBrush(QColor(0xf0, 0xb0, 0x30));
    p.drawRect(r);
}

// `count` ports in two columns from `top`, each drawn by `draw`.
template <class Draw>
double Columns(int count, double top, double pitch, Draw draw) {
    // Ports fill left then right, row by row, and rows rounds up: 5 ports give 3 rows, the last
    // holding only a left port.
    const int rows = (count + 1) / 2;
    for (int i = 0; i < count; ++i) {
        int col = i % 2, row = i / 2;
        // The columns start at x 8 and 26 and are 14 wide; each port takes 78 percent of the pitch
        // so that neighbours keep a gap.
        draw(QRectF(col == 0 ? 8 : 26, top + row * pitch, 14, pitch * 0.78));
    }
    // The y just below the last row, used to stack the next section: 5 ports from top 44 at pitch
    // 14 give 86.
    return top + rows * pitch;
}

void EmptySlot(QPainter& p) {
    // An empty slot draws no Panel body or screws, only a dark fill over the whole area, two rails
    // and a dashed centre line broken around the label.
    p.setPen(Qt::NoPen);
    p.setBrush(kSlotColour);
    p.drawRect(QRectF(0, 0, kPanelWidth, kPanelHeight));
    p.setPen(QPen(QColor(0x55, 0x5a, 0x60), 1.2));
    for (double x : {6.0, kPanelWidth - 6}) p.drawLine(QPointF(x, 4), QPointF(x, kPanelHeight - 4));
    p.setPen(QPen(QColor(0x70, 0x75, 0x7b), 1, Qt::DashLine));
    p.drawLine(QPointF(kPanelWidth / 2, 20), QPointF(kPanelWidth / 2, kPanelHeight / 2 - 10));
    p.drawLine(QPointF(kPanelWidth / 2, kPanelHeight / 2 + 10), QPointF(kPanelWidth / 2, kPanelHeight - 20));
    Label(p, QStringLiteral("empty"), kPanelHeight / 2, 6, false, QColor(0xa0, 0xa4, 0xa8));
}

void ExtensionBoard(QPainter& p, const QString& name, int lines) {
    Panel(p, kExtensionColour);
    Label(p, name, 20, 7.5);
    Led(p, QPointF(14, 34), QColor(0x40, 0xe0, 0x40));
    Led(p, QPointF(34, 34), QColor(0xf0, 0xc0, 0x20));
    // The pitch shrinks only when the jack rows would pass 150 units; up to 26 lines it stays 11,
    // and max(1, …) keeps zero lines from dividing by zero.
    const double pitch = std::min(11.0, 150.0 / std::max(1, (lines + 1) / 2));
    Columns(lines, 44, pitch, [&](QRectF r) { Jack(p, r); });
    Label(p, QStringLiteral("%1").arg(lines), kPanelHeight - 26, 10);
    Label(p, QStringLiteral("lines"), kPanelHeight - 15, 5.5, false);
}

void TrunkBoard(QPainter& p, const QString& name, int trunks, int audios, int relays, bool master) {
    Panel(p, kTrunkColour);
    Label(p, name, 20, 7.5);
    Led(p, QPointF(14, 34), QColor(0x40, 0xe0, 0x40));
    // The second LED is bright blue on the master board and a dark green otherwise.
    Led(p, QPointF(34, 34), master ? QColor(0x40, 0xa0, 0xff) : QColor(0x30, 0x40, 0x30));
    // Sections stack downward through y: jacks, their caption 5 units below, audio sockets, then
    // relays; for FIO4 with 4 lines the jacks end at 72, the sockets sit at 92, y becomes 102 and
    // the ten relays end at 144.
    double y = Columns(trunks, 44, 14, [&](QRectF r) { Jack(p, r); });
    Label(p, QStringLiteral("%1 lines").arg(trunks), y + 5, 5.5, false);
    y += 14;
    // Sockets alternate between x 15 and x 33 on a single line at y + 6.
    for (int i = 0; i < audios; ++i) AudioSocket(p, QPointF(i % 2 == 0 ? 15 : 33, y + 6), 5);
    if (audios) y += 16;
    // Relays use an 8-unit pitch and are narrowed by 2 units on each side of their column.
    if (relays) y = Columns(relays, y, 8, [&](QRectF r) { Relay(p, r.adjusted(2, 0, -2, 0)); }) + 2;
    if (master) {
        p.setPen(QPen(Qt::white, 0.8));
        p.setBrush(QColor(0x20, 0x50, 0xa0));
        // The PCM badge has a fixed place 40 units above the bottom, whatever height the sections
        // above reached.
        p.drawRoundedRect(QRectF(8, kPanelHeight - 40, kPanelWidth - 16, 16), 3, 3);
        Label(p, QStringLiteral("PCM"), kPanelHeight - 32, 6.5);
    }
}

void ProcessorBoard(QPainter& p, const QString& name) {
    Panel(p, kProcessorColour);
    Label(p, name, 20, 9);
    Led(p, QPointF(14, 36), QColor(0x40, 0xe0, 0x40));
    Led(p, QPointF(24, 36), QColor(0xf0, 0xc0, 0x20));
    Led(p, QPointF(34, 36), QColor(0xe0, 0x40, 0x40));
    // The serial connector to the PC.
    QPainterPath dsub;
    // A trapezoid 20 units wide at the top narrowing to 16 at the bottom.
    dsub.moveTo(14, 60);
    dsub.lineTo(34, 60);
    dsub.lineTo(32, 96);
    dsub.lineTo(16, 96);
    dsub.closeSubpath();
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 0.8));
    p.setBrush(QColor(0xb8, 0xb8, 0xb8));
    p.drawPath(dsub);
    p.setBrush(Qt::black);
    // Two staggered pin rows: five at x 20.5 and four at x 27.5, offset by half a pitch.
    for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(20.5, 65 + i * 7), 0.9, 0.9);
    for (int i = 0; i < 4; ++i) p.drawEllipse(QPointF(27.5, 68.5 + i * 7), 0.9, 0.9);
    Label(p, QStringLiteral("PCCP"), 106, 5.5, false);
}

void UnknownBoard(QPainter& p, int type) {
    Panel(p, kUnknownColour);
    Label(p, QStringLiteral("?"), 60, 16);
    // The unrecognised type number is printed under the question mark.
    Label(p, QStringLiteral("type %1").arg(type), 90, 6, false);
}

}  // namespace

namespace {
// Maps the panel's coordinates onto the largest centred area of its shape.
void FitPanel(QPainter& p, const QRectF& area) {
    // The smaller ratio keeps the 48 : 216 shape: a 52 × 234 widget has a 50 × 232 inset area, so
    // scale is 50/48 ≈ 1.042, the panel becomes 50 × 225 and is shifted to (1, 4.5).
    const double scale = std::min(area.width() / kPanelWidth, area.height() / kPanelHeight);
    p.translate(area.center().x() - kPanelWidth * scale / 2, area.center().y() - kPanelHeight * scale / 2);
    p.scale(scale, scale);
}
}  // namespace

void PaintBoard(QPainter& p, const QRectF& area, int type, int lines) {
    // save and restore bracket the transform and render hints so the caller's painter comes back
    // unchanged.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    FitPanel(p, area);
    switch (type) {
        case board_type::NoBoard: EmptySlot(p); break;
        case board_type::AEXT8: ExtensionBoard(p, QStringLiteral("AEXT8"), 8); break;
        // AEXT16 draws its line count clamped to 0–24; AEXT8 always draws 8 whatever count is
        // passed.
        case board_type::AEXT16: ExtensionBoard(p, QStringLiteral("AEXT16"), std::clamp(lines, 0, 24)); break;
        case board_type::FIO2: TrunkBoard(p, QStringLiteral("FIO2"), 2, 0, 0, false); break;
        case board_type::FIO2_MASTER: TrunkBoard(p, QStringLiteral("FIO2 M"), 2, 0, 0, true); break;
        case board_type::FIO4:
            // Two lines: trunks and audio only; four lines add the relays.
            TrunkBoard(p, QStringLiteral("FIO4"), lines == 4 ? 4 : 2, 2, lines == 4 ? 10 : 0, false);
            break;
        case board_type::CP: ProcessorBoard(p, QStringLiteral("CP")); break;
        case board_type::CP2: ProcessorBoard(p, QStringLiteral("CP2")); break;
        // An unrecognised type still draws, as a red panel showing its number.
        default: UnknownBoard(p, type); break;
    }
    p.restore();
}

void PaintPowerSupply(QPainter& p, const QRectF& area) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    FitPanel(p, area);
    // Fitted as in PaintBoard; the power supply has one picture and no type.
    Panel(p, kPowerColour);
    Label(p, QStringLiteral("POWER"), 20, 7);
    Led(p, QPointF(kPanelWidth / 2, 34), QColor(0x40, 0xe0, 0x40));
    // The fan grille.
    const QPointF fan(kPanelWidth / 2, 80);
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
    p.setBrush(QColor(0x3a, 0x3e, 0x44));
    p.drawEllipse(fan, 17, 17);
    p.setPen(QPen(QColor(0x90, 0x95, 0x9b), 0.8));
    p.setBrush(Qt::NoBrush);
    // Three rings and a cross over the dark fan disc form the grille.
    for (double r : {5.0, 10.0, 15.0}) p.drawEllipse(fan, r, r);
    p.drawLine(fan - QPointF(17, 0), fan + QPointF(17, 0));
    p.drawLine(fan - QPointF(0, 17), fan + QPointF(0, 17));
    // The mains switch.
    p.setPen(QPen(Qt::black, 0.8));
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.drawRoundedRect(QRectF(15, 130, 18, 28), 2, 2);
    p.setBrush(QColor(0xd0, 0x30, 0x30));
    p.drawRect(QRectF(17, 132, 14, 12));
    Label(p, QStringLiteral("I / O"), 166, 5, false);
    Label(p, QStringLiteral("230 V"), kPanelHeight - 24, 5.5, false);
    p.restore();
}

TBoardImage::TBoardImage(int board, QWidget* parent) : QWidget(parent), board_(board) {
    // One size for every slot: a panel scaled to its cell would come out a
    // few pixels taller wherever the layout rounds a column one pixel wider.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TBoardImage::Show(int type, int lines) {
    type_ = type;
    lines_ = lines;
    if (board_ < 0) {
        // A negative board index marks the power supply, which has no type name.
        setToolTip(QStringLiteral("Power"));
    } else {
        auto name = BoardTypeName(type);
        // The name is passed as data plus length, so no terminating null is needed; a type without
        // a name shows kBoardTypeError.
        setToolTip(QString::fromLatin1(name ? name->data() : kBoardTypeError.data(),
                                       qsizetype(name ? name->size() : kBoardTypeError.size())));
    }
    // update schedules a repaint instead of drawing at once, so several Show calls before the next
    // paint cost one repaint.
    update();
}

void TBoardImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The picture is inset one pixel on each side, leaving room for the focus frame.
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (board_ < 0)
        PaintPowerSupply(p, area);
    else
        PaintBoard(p, area, type_, lines_);
    // The frame is drawn last so that it lies over the panel.
    if (hasFocus()) {
        p.setPen(QPen(palette().highlight(), 2));
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

void TBoardImage::mouseDoubleClickEvent(QMouseEvent* event) {
    // Double clicks with other buttons are ignored; the signal carries the board index, -1 for the
    // power supply.
    if (event->button() == Qt::LeftButton) emit doubleClicked(board_);
}

}  // namespace qx::editor
