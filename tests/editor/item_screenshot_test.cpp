// Pictures of item windows and the service group editor for a look by eye;
// taken only when QX_SCREENSHOTS names a folder.
#include <QDir>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QTabWidget>

#include <cstdlib>

#include "config/operations.h"
#include "editor/item_form.h"
#include "window_fixture.h"

namespace qx::editor {
namespace {

// Fixture that saves PNG grabs of windows into the folder named by out_.
class ItemScreenshotTest : public testing::WindowTest {
protected:
    // When the window sits in an MDI sub-window, that frame is grabbed with its caption. It is
    // grown to at least its size hint, and events are processed so the layout settles before the
    // grab. A failed save fails the test under the given name.
    void Save(QWidget* w, const char* name) {
        ASSERT_TRUE(w) << name;
        QWidget* frame = qobject_cast<QMdiSubWindow*>(w->parentWidget());
        if (!frame) frame = w;
        frame->resize(frame->sizeHint().expandedTo(frame->size()));
        QApplication::processEvents();
        ASSERT_TRUE(frame->grab().save(QString::fromLocal8Bit(out_) + "/" + name + ".png")) << name;
    }
    // Opens the record's window, or brings it forward, and returns what its slot holds.
    QWidget* Item(int record) {
        form->OpenItemWindow(record);
        return form->children().ItemSlot(record)->data();
    }
    // Folder from QX_SCREENSHOTS, read at the start of each test before any Save.
    const char* out_ = nullptr;
};

TEST_F(ItemScreenshotTest, ItemWindowsAndServiceGroups) {
    out_ = std::getenv("QX_SCREENSHOTS");
    if (!out_) GTEST_SKIP() << "set QX_SCREENSHOTS to a folder to take the pictures";
    QDir().mkpath(QString::fromLocal8Bit(out_));
    // Builds a trunk at record 1, plus a ringing group and a paging service in the first two
    // virtual slots. Service groups 1..6 are named so the group editor shows text.
    auto image = testing::SampleImage(8);
    ASSERT_EQ(CreatePort(*image, qxt_type::Trunk, 0, 0, 1), OpResult::Ok);
    ASSERT_EQ(CreateService(*image, 0, qxt_type::RingingGroup), OpResult::Ok);
    ASSERT_EQ(CreateService(*image, 1, qxt_type::PagingCall), OpResult::Ok);
    const char* names[] = {"Reception", "Kitchen", "Workshop", "Canteen", "Store room", "Office 12"};
    for (int g = 1; g < 7; ++g) image->header.service_group_name[g] = names[g - 1];
    image->records[0].description = "Reception desk";
    StartOn(*image);
    form->resize(1200, 900);

    Save(Item(0), "item_extension");
    Save(Item(1), "item_trunk");
    // Item(1) returns the trunk window already open, so its third page is selected and the same
    // window grabbed again.
    Item(1)->findChild<QTabWidget*>("PageControl1")->setCurrentIndex(2);
    Save(Item(1), "item_trunk_incoming");
    Save(Item(VirtualRecordNumber(0)), "item_ringing_group");
    Save(Item(VirtualRecordNumber(1)), "item_paging");
    Trigger("Servicegroups");
    Save(form->children().service_groups, "service_groups");
    auto* paging = qobject_cast<ItemWindow*>(Item(VirtualRecordNumber(1)));
    ASSERT_TRUE(paging);
    // The paging window's paged group editor is opened directly and grabbed.
    Save(paging->OpenGroups(GroupWindow::Paged), "paged_groups");
    form->resize(1400, 1000);
    Save(form.get(), "item_windows_in_main");
}

// Every window class once, on a record of its type.
TEST_F(ItemScreenshotTest, EveryItemWindow) {
    out_ = std::getenv("QX_SCREENSHOTS");
    if (!out_) GTEST_SKIP() << "set QX_SCREENSHOTS to a folder to take the pictures";
    QDir().mkpath(QString::fromLocal8Bit(out_));
    auto image = testing::SampleImage(8);
    const int ports[] = {qxt_type::Trunk, qxt_type::AudioInOut, qxt_type::Relay, qxt_type::IntercomStation,
                         qxt_type::DigitalTelephone, qxt_type::TalkBack};
    for (int i = 0; i < 6; ++i) ASSERT_EQ(CreatePort(*image, ports[i], 0, 0, i + 1), OpResult::Ok);
    for (int t = qxt_type::PriorityCall; t <= qxt_type::Conference; ++t)
        ASSERT_EQ(CreateService(*image, t - qxt_type::PriorityCall, t), OpResult::Ok);
    StartOn(*image);
    form->resize(1400, 1000);
    // Port records from 8 up to kPortRecords are skipped because SampleImage(8) fills only the
    // first 8. Null types have no window. Each window is closed after its grab.
    for (int record = 0; record < kPortRecords + kVirtualRecords; ++record) {
        int type = Config().records[record].qxt_type;
        if (record >= 8 && record < kPortRecords) continue;
        if (type == qxt_type::Null || type == qxt_type::NullVirtual) continue;
        const ItemFormTable* table = ItemFormFor(type);
        ASSERT_TRUE(table);
        Save(Item(record), (std::string("all_") + table->form_name).c_str());
        form->CloseItemWindow(record);
    }
}

}  // namespace
}  // namespace qx::editor
