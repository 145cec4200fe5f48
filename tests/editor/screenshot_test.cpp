// Pictures of the main window and the directory for a look by eye; taken
// only when QX_SCREENSHOTS names a folder.
#include <QDir>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QTableWidget>

#include <cstdlib>

#include "window_fixture.h"

namespace qx::editor {
namespace {

class ScreenshotTest : public testing::WindowTest {};

// The test skips without QX_SCREENSHOTS. Otherwise it names six records, adds three services at
// positions 0 to 2, opens the image and saves the main window, the directory, its filter form, the
// call selector and the copy form. processEvents runs before each grab so the newly shown or
// resized window is laid out in the picture.
TEST_F(ScreenshotTest, MainWindowAndDirectory) {
    const char* out = std::getenv("QX_SCREENSHOTS");
    if (!out) GTEST_SKIP() << "set QX_SCREENSHOTS to a folder to take the pictures";
    QDir().mkpath(QString::fromLocal8Bit(out));
    auto image = testing::SampleImage(16);
    image->header.installation_id = "Harbour office, building 2";
    const char* names[] = {"Reception", "Gate house", "Workshop", "Canteen", "Store room", "Office 12"};
    // Only the first six records get descriptions; the rest keep what SampleImage gave them.
    for (int i = 0; i < 6; ++i) image->records[i].description = names[i];
    CreateService(*image, 0, qxt_type::Conference);
    CreateService(*image, 1, qxt_type::PagingCall);
    CreateService(*image, 2, qxt_type::DoNotDisturb);
    StartOn(*image);
    form->resize(1000, 700);
    QApplication::processEvents();
    ASSERT_TRUE(form->grab().save(QString::fromLocal8Bit(out) + "/main_window.png"));
    ASSERT_TRUE(Directory()->grab().save(QString::fromLocal8Bit(out) + "/directory.png"));
    // The filter form is only grabbed after this menu click has shown it.
    Directory()->DirectoryFilterMenuClick();
    QApplication::processEvents();
    ASSERT_TRUE(Directory()->filter_form()->grab().save(QString::fromLocal8Bit(out) + "/filter.png"));
    form->ShowSystemCallSelector();
    QApplication::processEvents();
    ASSERT_TRUE(form->children().selector->grab().save(QString::fromLocal8Bit(out) + "/selector.png"));
    // Making cell (0,0) current gives ExtCopyClick a chosen row before the copy form is grabbed.
    Directory()->grid()->setCurrentCell(0, 0);
    Directory()->ExtCopyClick();
    QApplication::processEvents();
    ASSERT_TRUE(Directory()->copy_form()->grab().save(QString::fromLocal8Bit(out) + "/copy.png"));
}

}  // namespace
}  // namespace qx::editor
