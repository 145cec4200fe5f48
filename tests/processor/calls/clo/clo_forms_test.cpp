// The CLO's debug window and the "Connection debug settings" window,
// offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <array>

#include "clo_fakes.h"
#include "processor/calls/gui/clo_forms.h"

namespace qx::calls::test {
namespace {

// Searches every descendant label for an exact text match.
bool HasLabel(QWidget& w, const QString& text) {
    for (auto* l : w.findChildren<QLabel*>())
        if (l->text() == text) return true;
    return false;
}

class PortWithWindow : public RecordingPort {
public:
    using RecordingPort::RecordingPort;
    // Counts requests to open the port's window instead of opening one.
    void OpenDebugForm() override { ++opened; }
    int opened = 0;
};

using CloForms = CloFixture;

TEST_F(CloForms, DebugWindowShowsLinesStateAndParties) {
    TCLOclass clo(env_);  // no thread: the window reads what the CLO published
    TCLOdebugForm form(clo);
    EXPECT_EQ(form.objectName(), "CLOdebugForm");
    for (const char* label : {"CLO State:", "CLO life time:", "CLO events:", "Call Number:", "QXT type:", "DST:",
                              "PCM channel:", "Dialing:", "IC method calls:", "Listeners:", "Call duration:"})
        EXPECT_TRUE(HasLabel(form, label)) << label;
    // The CLO has no view until the form is opened.
    EXPECT_EQ(clo.debug_view(), nullptr);
    form.Open();
    EXPECT_EQ(clo.debug_view(), &form);
    // Party -1 goes to the events memo, numbered from 1; party 0 goes to the A memo and party 1 to
    // the B memo.
    form.Line(-1, "CLO Initialize complete");
    form.Line(-1, "CLO closing");
    form.Line(0, "Dialling 12");
    form.Line(1, "IC: Seizure NORMAL");
    // Lines are read only after the flush, so the memos are compared once everything is written.
    form.Flush();
    auto* events = form.findChild<QPlainTextEdit*>("EventsMemo");
    ASSERT_TRUE(events);
    EXPECT_EQ(events->toPlainText(), "1 CLO Initialize complete\n2 CLO closing");
    EXPECT_EQ(form.findChild<QPlainTextEdit*>("AIcMemo")->toPlainText(), "Dialling 12");
    EXPECT_EQ(form.findChild<QPlainTextEdit*>("BIcMemo")->toPlainText(), "IC: Seizure NORMAL");
    EXPECT_EQ(form.findChild<QLineEdit*>("StateBox")->text(), "New");
    EXPECT_EQ(form.findChild<QLineEdit*>("CallDurationBox")->text(), "0");
    EXPECT_EQ(form.findChild<QLineEdit*>("AQxtTypeBox")->text(), "NULL");
    // Closing detaches the form from the CLO, and the CLO stays usable.
    form.close();  // only forgets the window
    EXPECT_EQ(clo.debug_view(), nullptr);
}

TEST_F(CloForms, ConnectionSettingsWriteTheConfigurationAndOpenAPortWindow) {
    // Starts from a disabled state, so the checkbox write below can be seen to change it.
    config_->header.clo_debug_enabled = 0;
    config_->header.clo_close_timeout.set(5);
    TNUMBER_TABLE_CLASS numbers;
    PortWithWindow port(port_env_);
    port.Init(&config_->records[20], 20);
    config_->records[20].call_number.set("123");
    // Only entry 20 is filled; every other entry of the number table stays null.
    std::array<NumberedQxt*, TNUMBER_TABLE_CLASS::kEntries> table{};
    table[20] = &port;
    numbers.InstallNumbers(table.data());

    TCONNECTION_DEBUG_FORM form(config_.get(), &numbers);
    EXPECT_EQ(form.windowTitle(), "Connection debug settings");
    auto* enable = form.findChild<QCheckBox*>("DebugFormsEnableBox");
    auto* timeout = form.findChild<QLineEdit*>("CloseTimeoutEdit");
    auto* number = form.findChild<QLineEdit*>("CallNumberEdit");
    auto* open = form.findChild<QPushButton*>("OpenDebugButton");
    ASSERT_TRUE(enable && timeout && number && open);
    EXPECT_EQ(enable->text(), "Debug forms enable");
    EXPECT_EQ(open->text(), "Open debug");
    EXPECT_EQ(timeout->text(), "5");
    EXPECT_EQ(timeout->maxLength(), 3);
    EXPECT_EQ(number->maxLength(), 9);

    // The checkbox and the timeout field write straight into the configuration, with no separate
    // apply step.
    enable->setChecked(true);
    EXPECT_EQ(config_->header.clo_debug_enabled, 1);
    timeout->setText("12");
    EXPECT_EQ(config_->header.clo_close_timeout.get(), 12);

    // The window shows the file's settings each time it is shown.
    config_->header.clo_close_timeout.set(7);
    form.show();
    EXPECT_EQ(timeout->text(), "7");

    number->setText("12");  // only the start of a number: not found
    open->click();
    EXPECT_EQ(port.opened, 0);
    number->setText("123");
    open->click();
    EXPECT_EQ(port.opened, 1);
    // Pressing return in the number field opens the window just as the button does.
    emit number->returnPressed();
    EXPECT_EQ(port.opened, 2);
}

}  // namespace
}  // namespace qx::calls::test
