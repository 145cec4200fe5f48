// End to end: a configuration made only through QXconfig's windows, driven
// through their controls, is byte for byte the one the qxcfg tool makes
// with the same steps.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "editor/board_forms.h"
#include "editor/board_pictures.h"
#include "editor/rack_editor_form.h"
#include "window_fixture.h"

namespace qx::editor {
namespace {

const std::string kQxcfg = std::string(QX_TEST_BINARY_DIR) + "/tools/qxcfg/qxcfg";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Qxcfg(const std::string& args) {
    const std::string command = kQxcfg + " -f ref.mcf " + args + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The offset and header field of the first difference, for the message.
std::string FirstDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return "sizes differ";
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "first difference at byte " + std::to_string(i) + ": " + std::to_string(uint8_t(a[i])) + " vs " +
                   std::to_string(uint8_t(b[i]));
    return "identical";
}

class WindowsVersusQxcfgTest : public testing::WindowTest {
protected:
    template <class W>
    W* Find(QObject* parent, const QString& name) {
        W* w = parent ? parent->findChild<W*>(name) : nullptr;
        EXPECT_TRUE(w) << name.toStdString();
        return w;
    }
    void BoardMenu(QWidget* editor, const char* image, const char* item) {
        auto* picture = Find<TBoardImage>(editor, QString::fromLatin1(image));
        ASSERT_TRUE(picture);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), picture->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(picture, &event);
        auto* action = Find<QAction>(editor, QString::fromLatin1(item));
        ASSERT_TRUE(action);
        action->trigger();
    }
    void TypeInto(QLineEdit* box, const QString& text) {
        ASSERT_TRUE(box);
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
    }
};

TEST_F(WindowsVersusQxcfgTest, TheSameStepsGiveTheSameFile) {
    // The editor: a new file, initialised on the two questions.
    MakeForm();
    dialogs.files.push_back("site.mcf");
    ASSERT_TRUE(form->Start());
    form->show();

    // The rack editor puts an AEXT16 of 16 lines into rack 1 slot 1 and a
    // FIO4 of 4 lines into slot 2.
    Trigger("RackEditor");
    QWidget* rack = form->children().rack_editor;
    ASSERT_TRUE(rack);
    BoardMenu(rack, "BoardImage1101", "InsertAEXT16_16");
    BoardMenu(rack, "BoardImage1102", "InsertFIO4_4");

    // The board window makes its third row an intercom station.
    QTest::mouseDClick(Find<QWidget>(rack, QStringLiteral("BoardImage1101")), Qt::LeftButton);
    QWidget* board = form->children().board_windows[0];
    ASSERT_TRUE(board);
    auto* row3 = Find<QComboBox>(board, QStringLiteral("TypeBox3"));
    ASSERT_TRUE(row3);
    const int intercom = row3->findText(QStringLiteral("Halvik 811/821 Intercom station"));
    row3->setCurrentIndex(intercom);
    emit row3->activated(intercom);

    // A ringing group from the system call selector, its members set in its
    // item window opened from the directory.
    Trigger("AddSystemCall");
    Find<QPushButton>(form->children().selector, QStringLiteral("RingingGroupButton"))->click();
    form->children().selector->close();
    TNUMBER_TABLE_FORM* directory = Directory();
    ASSERT_TRUE(directory);
    directory->SelectRecord(VirtualRecordNumber(0));
    Find<QAction>(directory, QStringLiteral("PropertiesMenu"))->trigger();
    QWidget* group = form->children().service_windows[0];
    ASSERT_TRUE(group) << "the ringing group's window";
    TypeInto(Find<QLineEdit>(group, QStringLiteral("Call1")), QStringLiteral("10"));
    TypeInto(Find<QLineEdit>(group, QStringLiteral("Call2")), QStringLiteral("11"));

    // The preferences set the serial port and the log level.
    Trigger("Preferences1");
    QWidget* prefs = form->children().preferences;
    ASSERT_TRUE(prefs);
    auto* com = Find<QComboBox>(prefs, QStringLiteral("COMbox1"));
    com->setCurrentIndex(com->findText(QStringLiteral("Com2")));
    emit com->textActivated(com->currentText());
    Find<QComboBox>(prefs, QStringLiteral("DebugLevelBox"))->setCurrentText(QStringLiteral("Debug"));

    Trigger("Exit1");
    form.reset();

    // The tool, step by step; the request bytes the editor's windows raise
    // along the way are set last.
    Qxcfg("init");
    Qxcfg("add-board AEXT16 1 1 16");
    Qxcfg("add-board FIO4 1 2 4");
    Qxcfg("set-port-type 1 1 3 intercom");
    Qxcfg("add-service ringing-group members[1]=10 members[2]=11");
    Qxcfg("set-header pccp_port=Com2 log_level=2");
    Qxcfg("set-header numbers_changed=1 reload_request=1 directory_refresh=1");

    const std::string made = ReadFile("site.mcf"), expected = ReadFile("ref.mcf");
    ASSERT_EQ(made.size(), kConfigFileSize);
    EXPECT_TRUE(made == expected) << FirstDifference(made, expected);
    // The hand-over copy the editor left for the processor is the same file.
    EXPECT_TRUE(ReadFile("site.mnw") == made);
}

}  // namespace
}  // namespace qx::editor
