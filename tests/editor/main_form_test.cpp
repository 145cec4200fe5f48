/*
 * Tests the main window: first start with and without preferences, menu captions, opening, saving
 * and exporting files with their backup and hand-over copies, version conversion, clearing, recent
 * files, commands without menu items, the caption and about box per platform setting, and closing.
 * Scripted dialogs drive each run. dialogs.files queues the paths the file dialog returns,
 * dialogs.answers the replies to questions, and dialogs.shown records each message, while waited
 * sums the waits the form requests. Most tests use StartOn, which opens a sample image as qx.mcf.
 */
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QTableWidget>

#include <filesystem>

#include "window_fixture.h"

namespace qx::editor {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::SampleImage;
using testing::WriteImage;

class MainFormTest : public testing::WindowTest {};

TEST_F(MainFormTest, FirstStartWithoutPreferencesOffersQxMcf) {
    setting = PlatformSetting::Windows;
    MakeForm();
    // No file is queued, so Start returns false. The dialog still offered qx.mcf, showed the
    // failure message, and wrote a 5100-byte preferences file.
    EXPECT_FALSE(form->Start());  // the dialog is cancelled: the program ends
    EXPECT_EQ(dialogs.presets.at(0), "qx.mcf");
    EXPECT_EQ(dialogs.shown.back().text, "Could not open configuration file");
    EXPECT_EQ(fs::file_size("QXpref"), 5100u);
    EXPECT_EQ(form->windowTitle(), "QX5000 Configuration");
}

TEST_F(MainFormTest, FirstStartCreatesAndInitialisesTheFile) {
    setting = PlatformSetting::Windows;
    MakeForm();
    // Queuing qx.mcf lets Start create the file. It gets file version 09.01, while the caption
    // shows program Rev 09.14.
    dialogs.files.push_back("qx.mcf");
    ASSERT_TRUE(form->Start());
    form->show();
    EXPECT_EQ(form->windowTitle(), "Configuration for Windows  Rev 09.14  File opened = qx.mcf");
    ASSERT_TRUE(Directory());  // shown with the window
    EXPECT_EQ(Config().header.version.view(), "09.01");
    // The recent list has one entry: File0 shows it and File1 is hidden.
    EXPECT_TRUE(Action("File0")->isVisible());
    EXPECT_EQ(Action("File0")->text(), "qx.mcf");
    EXPECT_FALSE(Action("File1")->isVisible());
}

TEST_F(MainFormTest, MenusCarryTheirCaptions) {
    StartOn(*SampleImage(2));
    const std::pair<const char*, const char*> items[] = {
        {"Open1", "&Open"},
        {"Save1", "&Save"},
        {"SaveAs1", "Save &As"},
        {"MakeNewFile", "Export \"_new\" file"},
        {"Exit1", "E&xit"},
        {"AddSystemCall", "Add s&ystem call"},
        {"Directory1", "&Directory"},
        {"Servicegroups", "&Service groups"},
        {"RackEditor", "19'' &rack editor"},
        {"ClassicEditor", "&Classic editor"},
        {"Preferences1", "&Preferences"},
        {"RenumberExtensions", "&Renumber extensions"},
        {"ToHV935Menu", "Change all extension to HV935"},
        {"ResetEditMenu", "&Clear file"},
        {"About1", "&About"},
        {"ViewPhysical", "View Physical"},
        {"ViewDirectory", "View Directory"},
        {"Password1", "Password"},
    };
    // Only actions that exist are compared. The menu bar holds exactly four menus.
    for (auto [name, text] : items)
        if (QAction* a = Action(name)) {
            EXPECT_EQ(a->text(), text) << name;
        }
    // The HV935 action is hidden, yet CommandsWithoutMenuItems still triggers it.
    EXPECT_FALSE(Action("ToHV935Menu")->isVisible());
    QStringList menus;
    for (QAction* a : form->menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&Tools", "&About"}));
}

TEST_F(MainFormTest, OpenAnotherFileBacksUpAndReopensTheDirectory) {
    StartOn(*SampleImage(2));
    // A guarded pointer to the first directory window, so its deletion can be seen.
    QPointer<TNUMBER_TABLE_FORM> first = Directory();
    fs::create_directory("site.d");
    WriteImage("site.d/site.mcf", *SampleImage(5));
    dialogs.files.push_back("site.d/site.mcf");
    Trigger("Open1");
    // Deferred deletes are flushed so the old directory window is actually destroyed.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());  // closed with the old file
    ASSERT_TRUE(Directory());
    EXPECT_EQ(Directory()->model().rows().size(), 5u);
    EXPECT_TRUE(form->windowTitle().endsWith("  File opened = site.d/site.mcf")) << form->windowTitle().toStdString();
    EXPECT_EQ(Action("File0")->text(), "site.d/site.mcf");
    EXPECT_EQ(Action("File1")->text(), "qx.mcf");
    // Opening another file leaves qx.mbk and qx.mnw as byte copies of qx.mcf, and the recent list
    // puts the new path first.
    EXPECT_EQ(ReadAll("qx.mbk"), ReadAll("qx.mcf"));
    EXPECT_EQ(ReadAll("qx.mnw"), ReadAll("qx.mcf"));
}

TEST_F(MainFormTest, SaveWritesTheHandOverCopyAndReopens) {
    StartOn(*SampleImage(2));
    Config().records[0].description = "Saved";
    Trigger("Save1");
    // The save waits 3500 in total and leaves the file open with a directory. The hand-over copy
    // qx.mnw equals the saved qx.mcf.
    EXPECT_EQ(waited, 3500);
    ASSERT_TRUE(form->session().is_open());
    ASSERT_TRUE(Directory());
    std::string mcf = ReadAll("qx.mcf");
    EXPECT_NE(mcf.find("Saved"), std::string::npos);
    EXPECT_EQ(ReadAll("qx.mnw"), mcf);
}

TEST_F(MainFormTest, SaveAsAndExportNew) {
    StartOn(*SampleImage(2));
    // The chosen name ends in .mbk, but the session path becomes copy.mcf, and the old name moves
    // to File1.
    dialogs.files.push_back("copy.mbk");
    Trigger("SaveAs1");
    EXPECT_EQ(form->session().path(), "copy.mcf");
    EXPECT_EQ(Action("File1")->text(), "qx.mcf");
    Config().records[0].call_number = "4321";
    // Export writes copy.mnw from the current records, including the changed call number, equal to
    // copy.mcf.
    Trigger("MakeNewFile");
    EXPECT_NE(ReadAll("copy.mnw").find("4321"), std::string::npos);
    EXPECT_EQ(ReadAll("copy.mnw"), ReadAll("copy.mcf"));
    EXPECT_TRUE(Directory());
}

TEST_F(MainFormTest, FailedSaveAsShowsTheError) {
    setting = PlatformSetting::Windows;
    StartOn(*SampleImage(2));
    // The folder does not exist, so the save fails with a message. The session keeps qx.mcf and
    // gains no new recent entry.
    dialogs.files.push_back("missing/dir/x.mcf");
    Trigger("SaveAs1");
    EXPECT_TRUE(dialogs.ShowedContaining("could not be saved"));
    EXPECT_EQ(form->session().path(), "qx.mcf");
    EXPECT_FALSE(Action("File1")->isVisible());
}

TEST_F(MainFormTest, ConvertsAn0701File) {
    StartOn(*SampleImage(2));
    auto old = SampleImage(2);
    old->header.version = "07.01";
    // An old file holding a virtual record of type 32. Once conversion is accepted, the version
    // reads 09.01 and the type reads 38.
    old->records[VirtualRecordNumber(3)].qxt_type = 32;
    WriteImage("old.mcf", *old);
    dialogs.files.push_back("old.mcf");
    Trigger("Open1");
    EXPECT_EQ(dialogs.shown.at(0).text, "Found configuration file Rev = 07.01 Convert to Rev 09.01 ? ");
    EXPECT_EQ(Config().header.version.view(), "09.01");
    EXPECT_EQ(Config().records[VirtualRecordNumber(3)].qxt_type, 38);
    EXPECT_TRUE(Directory());
}

TEST_F(MainFormTest, RefusedInitialisationLeavesNoFileAndNoDirectory) {
    StartOn(*SampleImage(2));
    auto odd = SampleImage(2);
    odd->header.version = "01.00";
    WriteImage("odd.mcf", *odd);
    dialogs.files.push_back("odd.mcf");
    // The first answer accepts and the second refuses to initialise the odd-version file. Nothing
    // stays open, the caption returns to its default, and the file name is absent from the
    // process's mappings.
    dialogs.answers = {true, false};
    Trigger("Open1");
    EXPECT_FALSE(form->session().is_open());
    EXPECT_FALSE(Directory());
    EXPECT_EQ(form->windowTitle(), "QX5000 Configuration");
    EXPECT_EQ(ReadAll("/proc/self/maps").find("odd.mcf"), std::string::npos);
}

TEST_F(MainFormTest, ClearFileInitialisesAndReopens) {
    StartOn(*SampleImage(4));
    ASSERT_EQ(Directory()->model().rows().size(), 4u);
    // Clear file asks before initialising. The reopened directory then has no rows.
    Trigger("ResetEditMenu");
    EXPECT_EQ(dialogs.shown.at(0).text, " Initialize file ? ");
    ASSERT_TRUE(Directory());
    EXPECT_EQ(Directory()->model().rows().size(), 0u);
}

TEST_F(MainFormTest, RecentItemOpensItsFile) {
    StartOn(*SampleImage(2));
    WriteImage("b.mcf", *SampleImage(3));
    dialogs.files.push_back("b.mcf");
    Trigger("Open1");
    ASSERT_EQ(Action("File1")->text(), "qx.mcf");
    // waited is reset so only the reopen counts: 3000 plus 1500.
    waited = 0;
    Trigger("File1");
    EXPECT_EQ(waited, 3000 + 1500);
    EXPECT_EQ(form->session().path(), "qx.mcf");
    // The recent list swaps, putting qx.mcf first and b.mcf second.
    EXPECT_EQ(Action("File0")->text(), "qx.mcf");
    EXPECT_EQ(Action("File1")->text(), "b.mcf");
}

TEST_F(MainFormTest, CommandsWithoutMenuItems) {
    auto image = SampleImage(2);
    image->records[0].as<ExtensionBody>().wakeup_active = 1;
    WriteImage("qx.mcf", *image);
    MakeForm();
    dialogs.files.push_back("qx.mcf");
    dialogs.answers = {false};  // keep the wake-up at start-up
    ASSERT_TRUE(form->Start());
    form->show();
    // Cancel all wake-ups clears the flag, and the stop command sets stop_request. The HV935
    // command changes record 0 to type 12, which the directory grid's third column names.
    Trigger("Cancelallwakeups");
    EXPECT_EQ(Config().records[0].as<ExtensionBody>().wakeup_active, 0);
    Trigger("QXprocessstop");
    EXPECT_EQ(Config().header.stop_request, 1);
    Trigger("ToHV935Menu");
    EXPECT_EQ(Config().records[0].qxt_type, 12);
    EXPECT_EQ(Directory()->grid()->item(0, 2)->text(), "Halvik 935 digital telephone");
}

// The caption and the about box name the system of the build's setting.
TEST_F(MainFormTest, CaptionAndAboutBoxNameThePlatformSetting) {
    auto image = SampleImage(1);
    image->header.installation_id = "Harbour office";
    image->header.serial_number = "SN-77";
    const struct {
        PlatformSetting setting;
        const char *caption, *product_line;
    } cases[] = {
        {PlatformSetting::Windows, "Configuration for Windows  Rev 09.14  File opened = qx.mcf",
         "Configuration for system running Windows"},
        {PlatformSetting::Linux, "Configuration for Linux  Rev 09.14  File opened = qx.mcf",
         "Configuration for system running Linux"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PlatformName(c.setting));
        // The form is reset for each case so StartOn builds it again under the new setting.
        form.reset();
        setting = c.setting;
        StartOn(*image);
        EXPECT_EQ(form->windowTitle(), c.caption);
        Trigger("About1");
        auto* box = form->findChild<QDialog*>("AboutBox");
        ASSERT_TRUE(box);
        QStringList texts;
        for (auto* l : box->findChildren<QLabel*>()) texts << l->text();
        // Each expected text must match one whole label of the about box.
        for (const char* t : {"Version: 09.14", "File system: 09.01", c.product_line, "Harbour office", "SN-77"})
            EXPECT_TRUE(texts.contains(t)) << t << " in " << texts.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(MainFormTest, CloseClosesEveryChildWindow) {
    StartOn(*SampleImage(2));
    // Item windows are replaced by plain widgets, so port_windows[0] can be tracked without
    // building a real item window.
    form->children().make_item_window = [](int) { return new QWidget; };
    form->OpenItemWindow(0);
    QPointer<QWidget> item = form->children().port_windows[0];
    ASSERT_TRUE(item);
    Trigger("About1");
    Trigger("AddSystemCall");
    QPointer<QWidget> about = form->children().about, selector = form->children().selector;
    ASSERT_TRUE(about && selector);
    // Closing the configuration and then flushing deferred deletes removes the item window, the
    // about box, the selector and the directory.
    form->session().CloseConfiguration("Configuration saving file");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(item.isNull());
    EXPECT_TRUE(about.isNull());
    EXPECT_TRUE(selector.isNull());
    EXPECT_FALSE(Directory());
}

TEST_F(MainFormTest, ExitClosesTheFileAndTheWindow) {
    StartOn(*SampleImage(2));
    Config().records[1].description = "Last edit";
    // Exit saves the edit into qx.mnw, closes the session, hides the form and leaves the
    // terminating caption.
    Trigger("Exit1");
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->session().is_open());
    EXPECT_EQ(form->windowTitle(), "Configuration terminating - please wait");
    EXPECT_NE(ReadAll("qx.mnw").find("Last edit"), std::string::npos);
}

}  // namespace
}  // namespace qx::editor
