// The port debug window offscreen: lines written from another thread, the
// boxes, the header option, and the record's flag on open and close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <thread>

#include "port_fakes.h"
#include "processor/ports/gui/qxt_debug_form.h"

namespace qx::ports::test {
namespace {

// Fixture: one port over a fresh configuration, a capturing link and a manual scheduler,
// initialised on record 40 with qxt_type 4, dst 1, call number "12", board address 1 and task
// number 9, the values the boxes are later expected to show.
class DebugFormTest : public ::testing::Test {
protected:
    DebugFormTest() {
        env.config = config.get();
        env.link = &link;
        env.scheduler = &scheduler;
        QXT_RECORD& r = config->records[40];
        r.qxt_type = 4;
        r.dst = 1;
        r.call_number = "12";
        r.port().board_address = 1;
        r.port().task_number = 9;
        port.Init(&r, 40);
    }
    template <class T>
    T* Find(QWidget* w, const char* name) {
        return w->findChild<T*>(name);
    }

    // Members are built in declaration order, so config exists before the constructor body
    // dereferences it.
    TestLog log;
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    CaptureLink link;
    ManualScheduler scheduler;
    PortEnv env;
    TBASIC_QXT_CLASS port{env};
    FakeClo clo;
};

TEST_F(DebugFormTest, ShowsLinesAndBoxesAndKeepsTheRecordFlag) {
    TBASIC_QXT_DEBUG_FORM* form = OpenQxtDebugForm(port);
    EXPECT_EQ(form->windowTitle(), "Basic QXT debug form");
    EXPECT_EQ(config->records[40].debug_window_open, 1);
    // The port's calls run on another thread; the test expects their lines in the memos only after
    // the scheduler runs and Flush is called on this thread.
    std::thread other([&] {
        port.UpdateBlockState(false);
        HdlcMessage m = MsgBuilder(0x13).Byte(4).message();
        port.ReceiveHDLC(m);
    });
    other.join();
    scheduler.RunAll();
    form->Flush();
    EXPECT_EQ(Find<QPlainTextEdit>(form, "IcMemo")->toPlainText(), "CLO: UpdateBlockState = Unblock");
    EXPECT_EQ(Find<QPlainTextEdit>(form, "HdlcMemo")->toPlainText(), "RX: 13 ,04 ,");
    EXPECT_EQ(Find<QLineEdit>(form, "QXT_Type_Box")->text(), "Analogue extension");
    EXPECT_EQ(Find<QLineEdit>(form, "DST_Box")->text(), "EXTENSION");
    EXPECT_EQ(Find<QLineEdit>(form, "Board_Box")->text(), "1");
    EXPECT_EQ(Find<QLineEdit>(form, "Task_Box")->text(), "9");
    EXPECT_EQ(Find<QLineEdit>(form, "CallNumber_Box")->text(), "12");
    EXPECT_EQ(Find<QLineEdit>(form, "State_Box")->text(), "Blocked");
    EXPECT_EQ(Find<QLineEdit>(form, "PCM_Box")->text(), "No PCM");

    // With the header option checked, the expected TX line starts with 01 and 09, the fixture's
    // board address and task number, and ends with the message's own bytes 12 and 01.
    Find<QCheckBox>(form, "IncludeHeader")->setChecked(true);
    port.GoIdle();
    port.pcmChannel = 5;
    port.rxOn = true;
    port.TransmitHDLC(MsgBuilder(0x12).Byte(1).message());
    form->Flush();
    EXPECT_TRUE(Find<QPlainTextEdit>(form, "HdlcMemo")->toPlainText().endsWith("TX: 01 ,09 ,00 ,00 ,07 ,12 ,01 ,"));
    EXPECT_EQ(Find<QLineEdit>(form, "PCM_Box")->text(), "Chnl 5 -TX +RX");
    EXPECT_EQ(Find<QLineEdit>(form, "State_Box")->text(), "Idle");

    // After closing, the record flag is cleared and the port has no view, so the timer event adds
    // no line and the IC memo keeps only its first line.
    form->close();
    EXPECT_EQ(config->records[40].debug_window_open, 0);
    EXPECT_EQ(port.debug_view(), nullptr);
    port.TimerExpired();
    scheduler.RunAll();
    form->Flush();
    EXPECT_EQ(Find<QPlainTextEdit>(form, "IcMemo")->toPlainText(), "CLO: UpdateBlockState = Unblock");
    // Reopening gives back the same window object and attaches it to the port again.
    EXPECT_EQ(OpenQxtDebugForm(port), form);  // the same window again
    EXPECT_EQ(port.debug_view(), form);
    form->close();
}

// A thousand lines are queued before one Flush; the memo ends with exactly kMaxPending blocks, so
// pending lines past that bound never reach it.
TEST_F(DebugFormTest, PendingLinesAreBounded) {
    TBASIC_QXT_DEBUG_FORM form(port);
    form.Open();
    for (int i = 0; i < 1000; ++i) form.IcLine("x");
    form.Flush();
    EXPECT_EQ(Find<QPlainTextEdit>(&form, "IcMemo")->document()->blockCount(),
              int(TBASIC_QXT_DEBUG_FORM::kMaxPending));
}

}  // namespace
}  // namespace qx::ports::test
