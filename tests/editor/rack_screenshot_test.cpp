// Pictures of the rack editor, board windows and the preferences, each in
// its frame with its caption, for a look by eye; taken only when QX_SCREENSHOTS names a folder.
#include <QDir>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPixmap>

#include <cstdlib>

#include "editor/board_pictures.h"
#include "window_fixture.h"

namespace qx::editor {
namespace {

class RackScreenshotTest : public testing::WindowTest {};

// The test skips unless QX_SCREENSHOTS is set. It then fills a sample image with boards and
// stations, opens it and saves one PNG per window into that folder. Each ASSERT stops the run at
// the first window that is missing or whose picture cannot be written, so the later pictures are
// not taken.
TEST_F(RackScreenshotTest, RackEditorBoardWindowAndPreferences) {
    const char* out = std::getenv("QX_SCREENSHOTS");
    if (!out) GTEST_SKIP() << "set QX_SCREENSHOTS to a folder to take the pictures";
    const QString dir = QString::fromLocal8Bit(out);
    // mkpath creates every missing parent folder and also succeeds when the folder already exists,
    // so repeated runs overwrite the pictures in the same folder.
    QDir().mkpath(dir);
    auto image = testing::SampleImage(24);
    CreateBoardAt(*image, board_type::AEXT16, 0, 1, 16);
    CreateBoardAt(*image, board_type::AEXT16, 0, 2, 8);
    CreateBoardAt(*image, board_type::AEXT8, 0, 3, 8);
    CreateBoardAt(*image, board_type::FIO4, 0, 4, 4);
    CreateBoardAt(*image, board_type::FIO4, 0, 5, 2);
    CreateBoardAt(*image, board_type::FIO2, 0, 6, 2);
    CreateBoardAt(*image, board_type::FIO2_MASTER, 1, 0, 2);
    CreateBoardAt(*image, board_type::CP2, 1, 17, 0);
    CreateIntercomStation(*image, 0, 0, 2);
    CreateDigitalTelephone(*image, 0, 0, 3);
    ClearPort(*image, 0, 0, 5);
    image->header.installation_id = "Harbour office, building 2";
    image->header.serial_number = "QX-4711";
    StartOn(*image);
    form->resize(1400, 900);

    Trigger("RackEditor");
    QWidget* rack = form->children().rack_editor;
    ASSERT_TRUE(rack);
    // Grabbing the parent takes the widget together with its frame; the extra 10 by 40 pixels
    // beyond the size hint leave room for that frame and its caption.
    rack->parentWidget()->resize(rack->sizeHint() + QSize(10, 40));
    // Lets the resize and layout take effect before the grab; without this the picture can still
    // show the old size.
    QApplication::processEvents();
    ASSERT_TRUE(rack->parentWidget()->grab().save(dir + "/rack_editor.png"));

    // Every picture large, to see that they stay sharp.
    QPixmap big(9 * 150, 680);
    // A new QPixmap has undefined contents, so it is filled first to keep the gaps between the
    // pictures white.
    big.fill(Qt::white);
    {
        QPainter p(&big);
        // Each pair holds the two values passed to PaintBoard; a negative first value draws the
        // power supply instead.
        const int types[][2] = {{0, 0}, {2, 8}, {11, 8}, {11, 24}, {3, 2}, {4, 2}, {12, 4}, {10, 0}, {-1, 0}};
        for (int i = 0; i < 9; ++i) {
            // There are nine columns of 150 pixels, each inset by 4 on every side. For example, i
            // = 2 covers x from 304 to 446 and y from 4 to 676 of the 680-pixel height.
            QRectF area(i * 150 + 4, 4, 142, 672);
            if (types[i][0] < 0)
                PaintPowerSupply(p, area);
            else
                PaintBoard(p, area, types[i][0], types[i][1]);
        }
    }
    ASSERT_TRUE(big.save(dir + "/board_pictures_large.png"));

    // Double-clicking a board picture, found by object name, opens a board window; the loop below
    // then needs windows at indices 0, 1, 4 and 18.
    for (const char* slot : {"BoardImage1101", "BoardImage1102", "BoardImage1105", "BoardImage1201"})
        QTest::mouseDClick(rack->findChild<QWidget*>(QString::fromLatin1(slot)), Qt::LeftButton);
    for (int board : {0, 1, 4, 18}) {
        QWidget* w = form->children().board_windows[std::size_t(board)];
        ASSERT_TRUE(w);
        w->parentWidget()->resize(w->sizeHint() + QSize(10, 40));
    }
    QApplication::processEvents();
    ASSERT_TRUE(form->children().board_windows[0]->parentWidget()->grab().save(dir + "/board_window_aext16.png"));
    ASSERT_TRUE(form->children().board_windows[4]->parentWidget()->grab().save(dir + "/board_window_fio4.png"));
    ASSERT_TRUE(form->children().board_windows[1]->parentWidget()->grab().save(dir + "/board_window_aext16_16.png"));
    ASSERT_TRUE(form->children().board_windows[18]->parentWidget()->grab().save(dir + "/board_window_fio2m.png"));

    // The preferences and the classic editor follow the same order: trigger the action, check the
    // window, fit its frame, run events, then grab.
    Trigger("Preferences1");
    QWidget* prefs = form->children().preferences;
    ASSERT_TRUE(prefs);
    prefs->parentWidget()->resize(prefs->sizeHint() + QSize(10, 40));
    QApplication::processEvents();
    ASSERT_TRUE(prefs->parentWidget()->grab().save(dir + "/preferences.png"));
    Trigger("ClassicEditor");
    QWidget* classic = form->children().classic_editor;
    ASSERT_TRUE(classic);
    classic->parentWidget()->resize(classic->sizeHint() + QSize(10, 40));
    QApplication::processEvents();
    ASSERT_TRUE(classic->parentWidget()->grab().save(dir + "/classic_editor.png"));
}

}  // namespace
}  // namespace qx::editor
