// The pictures of the rack editors: the front panel of each board type and
// of the power supply, drawn as vectors so that they stay sharp at any size.
#pragma once

#include <QWidget>

class QPainter;

namespace qx::editor {

// The panel proportions every picture is drawn in (width : height).
constexpr double kPanelWidth = 48, kPanelHeight = 216;

// Draws a board's front panel (board type, line count) centred in `area`.
void PaintBoard(QPainter& p, const QRectF& area, int board_type, int line_count);
// Draws the power supply's front panel centred in `area`.
void PaintPowerSupply(QPainter& p, const QRectF& area);

// One slot picture: paints its board and tells of double clicks.
class TBoardImage : public QWidget {
    Q_OBJECT
public:
    // `board` is the board index, or -1 for a power supply.
    TBoardImage(int board, QWidget* parent = nullptr);
    int board() const noexcept { return board_; }
    void Show(int board_type, int line_count);
    int board_type() const noexcept { return type_; }
    int line_count() const noexcept { return lines_; }
    QSize sizeHint() const override { return {52, 234}; }
    QSize minimumSizeHint() const override { return {26, 117}; }

signals:
    void doubleClicked(int board);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int board_;
    int type_ = 0, lines_ = 0;
};

}  // namespace qx::editor
