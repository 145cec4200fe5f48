// The preferences window and the renumber dialog, driven through their
// controls on a configuration file in a temporary directory.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstring>

#include "editor/board_forms.h"
#include "editor/system_parameter_form.h"
#include "window_fixture.h"

namespace qx::editor {
namespace {

using testing::SampleImage;

// Reaches the preferences window and the renumber dialog of a started main window through their
// object names, and checks each effect in the mapped image.
class SystemParameterTest : public testing::WindowTest {
protected:
    QWidget* Preferences() {
        Trigger("Preferences1");
        // This is null when the action did not create the window.
        return form->children().preferences;
    }
    template <class T>
    T* Control(const char* name) {
        QWidget* p = form->children().preferences;
        T* w = p ? p->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        // A missing control is a non-fatal failure and gives null. Type checks for that before
        // using the control.
        EXPECT_TRUE(w) << name;
        return w;
    }
    void Type(const char* name, const QString& text) {
        QLineEdit* box = Control<QLineEdit>(name);
        if (!box) return;
        box->setFocus();
        // Selecting everything first makes the typed keys replace the old text instead of being
        // appended to it.
        box->selectAll();
        QTest::keyClicks(box, text);
    }
    // Answers the renumber dialog with a first number (or cancels it).
    void Renumber(const QString& first, bool ok = true) {
        // The renumber dialog is modal and runs its own event loop, so the reply is posted before
        // the action is triggered. It then runs inside that loop. A failed ASSERT in the lambda
        // leaves only the lambda.
        QTimer::singleShot(0, [first, ok] {
            auto* dialog = qobject_cast<TRENUMBER_FORM*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->windowTitle(), "Renumber dialog");
            auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("FirstExtensionBox"));
            QTest::keyClicks(box, first);
            dialog->findChild<QPushButton*>(ok ? QStringLiteral("OKButton") : QStringLiteral("CancelButton"))->click();
        });
        Trigger("RenumberExtensions");
    }
    std::unique_ptr<SYSTEM_CONFIG> Snapshot() {
        auto copy = NewImage();
        // The image is copied byte for byte, so Unchanged notices any write, even one to a field
        // no test names.
        std::memcpy(copy.get(), &Config(), sizeof(SYSTEM_CONFIG));
        return copy;
    }
    bool Unchanged(const SYSTEM_CONFIG& before) { return std::memcmp(&before, &Config(), sizeof before) == 0; }
};

TEST_F(SystemParameterTest, ShowsTheHeaderFields) {
    auto image = SampleImage(0);
    image->header.installation_id = "Harbour";
    image->header.serial_number = "4711";
    image->header.next_call_number = 345;
    image->header.pccp_port = "Com3";
    // The expected display values follow from these fields: log level 1 shows "Operating", mode
    // file 4 shows Mode4.mcf, day_mode 0 checks Night, and rtc_source 1 checks RTC.
    image->header.log_level = 1;
    image->header.loaded_mode_file = 4;
    image->header.day_mode = 0;
    image->header.rtc_source = 1;
    StartOn(*image);
    auto before = Snapshot();
    ASSERT_TRUE(Preferences());
    EXPECT_EQ(form->children().preferences->windowTitle(), "Preferences editor");
    EXPECT_EQ(Control<QLineEdit>("InstallationIdentifierBox")->text(), "Harbour");
    EXPECT_EQ(Control<QLineEdit>("SerialNumberBox")->text(), "4711");
    EXPECT_EQ(Control<QLineEdit>("LastNumberBox")->text(), "345");
    EXPECT_EQ(Control<QComboBox>("COMbox1")->currentText(), "Com3");
    EXPECT_EQ(Control<QComboBox>("DebugLevelBox")->currentText(), "Operating");
    EXPECT_EQ(Control<QLabel>("ModeFileNumber")->text(), "Last file loaded: Mode4.mcf");
    EXPECT_TRUE(Control<QRadioButton>("NightButton")->isChecked());
    EXPECT_TRUE(Control<QRadioButton>("RTC_Button")->isChecked());
    EXPECT_TRUE(Unchanged(*before));  // showing writes nothing
}

TEST_F(SystemParameterTest, EveryControlWritesItsField) {
    StartOn(*SampleImage(0));
    ASSERT_TRUE(Preferences());
    const SystemHeader& h = Config().header;
    Type("InstallationIdentifierBox", QString(120, QLatin1Char('x')));
    // 120 typed characters keep 99. The 13-digit serial number below keeps 9.
    EXPECT_EQ(h.installation_id.view(), std::string(99, 'x'));
    Type("SerialNumberBox", QStringLiteral("1234567890123"));
    EXPECT_EQ(h.serial_number.view(), "123456789");
    Type("LastNumberBox", QStringLiteral("250.7"));
    EXPECT_EQ(h.next_call_number.get(), 250);
    Type("LastNumberBox", QStringLiteral("abc"));
    EXPECT_EQ(h.next_call_number.get(), 0);
    // Numbers no call number can hold store 0, as texts that are no number.
    for (const char* text : {"99999999999", "9999999999999999999", "-12"}) {
        Type("LastNumberBox", QStringLiteral("77"));
        Type("LastNumberBox", QString::fromLatin1(text));
        EXPECT_EQ(h.next_call_number.get(), 0) << text;
    }

    auto* com = Control<QComboBox>("COMbox1");
    com->setCurrentIndex(1);
    // setCurrentIndex alone does not emit textActivated, which Qt sends only on user choice, so
    // the signal is sent by hand.
    emit com->textActivated(com->currentText());
    EXPECT_EQ(h.pccp_port.view(), "Com2");

    auto* level = Control<QComboBox>("DebugLevelBox");
    level->setCurrentText(QStringLiteral("Debug"));
    EXPECT_EQ(h.log_level, 2);
    // A text that is no item leaves the level at 2.
    level->setEditText(QStringLiteral("Verbose"));
    EXPECT_EQ(h.log_level, 2);
    level->setCurrentText(QStringLiteral("None"));
    EXPECT_EQ(h.log_level, 0);

    struct Tick {
        const char* name;
        const uint8_t* field;
    };
    for (Tick t : {Tick{"CPwatchdogEnableBox", &h.cp_watchdog_enabled}, Tick{"ExtErrorAlarmEnable", &h.ext_error_alarm},
                   Tick{"PCCP_Box1", &h.use_pccp_v2}, Tick{"LimitLengthOfDescription_Box", &h.limit_description_16}}) {
        auto* box = Control<QCheckBox>(t.name);
        // Each box is toggled twice, which checks both directions and restores its starting state.
        box->setChecked(!box->isChecked());
        EXPECT_EQ(*t.field, box->isChecked() ? 1 : 0) << t.name;
        box->setChecked(!box->isChecked());
        EXPECT_EQ(*t.field, box->isChecked() ? 1 : 0) << t.name;
    }
    Control<QRadioButton>("NightButton")->setChecked(true);
    EXPECT_EQ(h.day_mode, 0);
    Control<QRadioButton>("DayButton")->setChecked(true);
    EXPECT_EQ(h.day_mode, 1);
    Control<QRadioButton>("RTC_Button")->setChecked(true);
    EXPECT_EQ(h.rtc_source, 1);
    Control<QRadioButton>("OS_Button")->setChecked(true);
    EXPECT_EQ(h.rtc_source, 0);
}

TEST_F(SystemParameterTest, ModeFileControls) {
    auto image = SampleImage(0);
    image->header.loaded_mode_file = 2;
    StartOn(*image);
    ASSERT_TRUE(Preferences());
    auto* label = Control<QLabel>("ModeFileNumber");
    auto* reset = Control<QPushButton>("ModeReset");
    EXPECT_EQ(reset->text(), "Last file reset");
    // The reset stores 0xFF, and the label then reads as no file loaded.
    reset->click();
    EXPECT_EQ(static_cast<uint8_t>(Config().header.loaded_mode_file), 0xFF);
    EXPECT_EQ(label->text(), "No mode file loaded");
    Control<QCheckBox>("ModeFileSelectedBox")->setChecked(true);
    EXPECT_EQ(Config().header.is_mode_file, 1);
    // Ticking the mode-file box hides the label and the reset button. Unticking it shows the label
    // again.
    EXPECT_TRUE(label->isHidden());
    EXPECT_TRUE(reset->isHidden());
    Control<QCheckBox>("ModeFileSelectedBox")->setChecked(false);
    EXPECT_FALSE(label->isHidden());
}

TEST_F(SystemParameterTest, RenumberingNumbersTheExtensionsInRecordOrder) {
    auto image = SampleImage(16);
    CreateBoardAt(*image, board_type::AEXT8, 0, 1, 8);
    CreateBoardAt(*image, board_type::FIO2, 0, 2, 2);
    // The reload request is zeroed so that renumbering must set it.
    image->header.reload_request = 0;
    StartOn(*image);
    Trigger("RackEditor");
    OpenBoardWindow(*form, 1);
    auto* board = qobject_cast<TBOARD_FORM*>(form->children().board_windows[1].data());
    ASSERT_TRUE(board);
    Renumber(QStringLiteral("100"));
    // Record 32 is the first extension of the board in window 1. After the 16 records numbered 100
    // to 115, it gets 116.
    EXPECT_EQ(board->CallNumberBox(0)->text(), "116");  // an open board window shows the new numbers
    const SYSTEM_CONFIG& c = Config();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(c.records[i].call_number.view(), std::to_string(100 + i));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c.records[32 + i].call_number.view(), std::to_string(116 + i));
    EXPECT_EQ(c.records[64].call_number.view(), "00");
    // The last number given is 123, and the next free number is one past it.
    EXPECT_EQ(c.header.next_call_number.get(), 124);
    EXPECT_EQ(c.header.reload_request, 1);
    EXPECT_EQ(Directory()->model().record(0).call_number.view(), "100");
}

TEST_F(SystemParameterTest, RenumberingThatWouldGiveTenDigitsOrNothingIsRefused) {
    StartOn(*SampleImage(16));
    auto before = Snapshot();
    // Texts that give no positive number are ignored without any message, as the empty list after
    // the cancel shows.
    for (const char* first : {"0", "-4", "abc", ""}) {
        Renumber(QString::fromLatin1(first));
        EXPECT_TRUE(Unchanged(*before)) << first;
    }
    Renumber(QStringLiteral("100"), false);  // cancelled
    EXPECT_TRUE(Unchanged(*before));
    EXPECT_TRUE(dialogs.shown.empty());
    // Sixteen extensions from 999999990 would end at 1000000005, which has ten digits. So that
    // first number and the larger one are each refused with a message.
    for (const char* first : {"999999990", "99999999999"}) {
        Renumber(QString::fromLatin1(first));
        EXPECT_TRUE(Unchanged(*before)) << first;
    }
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_NE(dialogs.shown[0].text.find("Nothing was changed"), std::string::npos);
    // The last one that fits is taken.
    Renumber(QStringLiteral("999999984"));
    EXPECT_EQ(Config().records[15].call_number.view(), "999999999");
}

}  // namespace
}  // namespace qx::editor
