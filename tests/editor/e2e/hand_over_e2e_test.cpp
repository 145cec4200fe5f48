// End to end: a number changed in QXconfig's windows (offscreen) and saved
// through the File menu reaches a running QXproces. The processor runs on a
// pseudo-terminal against the simulated rack; in the "Linux" setting the
// saved file's "configuration_file_new" copy makes it restart through the
// shipped booter, which moves the copy in. One exchange for the cases.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "editor/main_form.h"
#include "scripted_dialogs.h"
#include "tests/support/rack_exchange.h"
#include "tools/racksim_boards/extension_sim.h"

namespace qx::editor {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::RackExchange;
namespace sim = qx::racksim::boards;

namespace line {
constexpr int A = 0, B = 1;
constexpr int kUsed = 2;
}  // namespace line

class EditorHandOver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ex = std::make_unique<RackExchange>();
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "1", "8"});
        ex->Qxcfg({"set-header", "log_level=2", "clo_close_timeout=1"});
        ASSERT_NO_FATAL_FAILURE(ex->LoadBoards());
        for (int l = 0; l < line::kUsed; ++l) {
            phones[l] = sim::PhoneAt(ex->boards, 0, uint8_t(l));
            ASSERT_TRUE(phones[l]);
        }
        ASSERT_NO_FATAL_FAILURE(ex->StartRack());
        // The real booter starts the processor again after the hand-over; a
        // short supervision tick makes the start-ups quick.
        const std::string path = test::BinaryDir() + "/tools/booter:" + std::getenv("PATH");
        ASSERT_NO_FATAL_FAILURE(ex->StartProcessor({{"PATH", path}, {"QX_TEST_TICK_MS", "200"}}, 40s));
        for (auto& p : phones) ASSERT_TRUE(p->WaitState(sim::port_state::Idle, 20s)) << ex->Log();
        started = true;
    }
    static void TearDownTestSuite() {
        if (!ex) return;
        // A processor the booter started again is not the test's child: ask it to stop.
        if (ex->processor && !ex->processor->Running()) {
            test::Child stop({test::QxctlPath(), "-C", ex->dir.path(), "stop"}, ex->dir.path());
            stop.Wait();
            EXPECT_TRUE(Eventually([] { return !std::filesystem::exists(ex->dir / "TQXCPmainForm.ctl"); }, 30s));
        }
        ex->Stop();
        for (auto& p : phones) p.reset();
        ex.reset();
    }

    void SetUp() override {
        if (!started) GTEST_SKIP() << "the exchange did not start";
        log_from = ex->Log().size();
    }
    void TearDown() override {
        if (!started) return;
        for (auto& p : phones)
            if (p && p->hook_off()) p->OnHook();
    }

    // QXconfig's main window on the processor's own file, in the "Linux" setting.
    void StartEditor() {
        EditorEnvironment env;
        env.dialogs = &dialogs;
        env.preferences_path = ex->dir / "QXpref";
        env.setting = PlatformSetting::Linux;
        env.wait = [](int) {};  // the processor does not rely on the editor's pauses
        form = std::make_unique<TMAIN_FORM>(env);
        dialogs.files.push_back(ex->dir / "configuration_file");
        ASSERT_TRUE(form->Start()) << (dialogs.shown.empty() ? "" : dialogs.shown.front().text);
        form->show();
    }
    void TypeInto(QWidget* window, const char* box, const QString& text) {
        auto* e = window ? window->findChild<QLineEdit*>(QString::fromLatin1(box)) : nullptr;
        ASSERT_TRUE(e) << box;
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, text);
    }
    void Trigger(const char* action) {
        auto* a = form->findChild<QAction*>(QString::fromLatin1(action));
        ASSERT_TRUE(a) << action;
        a->trigger();
    }

    std::string Log() const {
        std::string log = ex->Log();
        return log.substr(std::min(log_from, log.size()));
    }
    // The processor closed for a restart and the booter brought it back to Operating.
    void ExpectRestarted() {
        ASSERT_TRUE(Eventually(
            [&] {
                std::string log = Log();
                auto closing = log.find("CP closing");
                return closing != std::string::npos && log.find("CP Running", closing) != std::string::npos;
            },
            60s))
            << Log();
        ASSERT_TRUE(Eventually([&] { return ex->Label("RegistryLabel") == "Operating"; }, 60s)) << ex->Status();
        for (auto& p : phones) ASSERT_TRUE(p->WaitState(sim::port_state::Idle, 30s)) << Log();
    }

    static inline std::unique_ptr<RackExchange> ex;
    static inline std::shared_ptr<sim::ExtensionSim> phones[line::kUsed];
    static inline bool started = false;
    std::size_t log_from = 0;
    testing::ScriptedDialogs dialogs;
    std::unique_ptr<TMAIN_FORM> form;
};

TEST_F(EditorHandOver, ANumberSavedInTheEditorIsReachedAfterTheBooterMovesTheFileIn) {
    ASSERT_NO_FATAL_FAILURE(StartEditor());
    const int record = PortRecordNumber(0, line::B);
    form->OpenItemWindow(record);
    QWidget* item = *form->children().ItemSlot(record);
    ASSERT_TRUE(item);
    ASSERT_NO_FATAL_FAILURE(TypeInto(item, "CallNumberBox", QStringLiteral("31")));
    ASSERT_NO_FATAL_FAILURE(Trigger("Save1"));
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front().text;
    EXPECT_TRUE(form->session().is_open());

    ASSERT_NO_FATAL_FAILURE(ExpectRestarted());
    EXPECT_NE(Log().find("Booter: #01 configuration_file_new taken over as configuration_file"), std::string::npos)
        << Log();
    EXPECT_FALSE(std::filesystem::exists(ex->dir / "configuration_file_new"));
    auto image = ex->Image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->records[record].call_number.view(), "31");

    ASSERT_TRUE(phones[line::A]->OffHook());
    ASSERT_TRUE(phones[line::A]->WaitTone(sim::tone::Dial, 10s)) << Log();
    ASSERT_TRUE(phones[line::A]->DialDtmf("31"));
    ASSERT_TRUE(phones[line::B]->WaitRinging(10s)) << Log();
    ASSERT_TRUE(phones[line::A]->OnHook());
    EXPECT_TRUE(phones[line::B]->WaitUntil([](const sim::PhoneState& s) { return !s.ringing; }, 10s));
    ex->ExpectCleanLog({}, log_from);

    // The editor follows the file the booter moved in: what it writes now
    // reaches the processor's file, not the one the rename replaced.
    ASSERT_TRUE(Eventually(
        [] {
            QTest::qWait(50);
            return test::ReadText("/proc/self/maps").find("configuration_file (deleted)") == std::string::npos;
        },
        10s));
    const int a = PortRecordNumber(0, line::A);
    form->OpenItemWindow(a);
    ASSERT_NO_FATAL_FAILURE(TypeInto(*form->children().ItemSlot(a), "NameBox", QStringLiteral("Front desk")));
    image = ex->Image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->records[a].description.view(), "Front desk");
    EXPECT_EQ(image->records[record].call_number.view(), "31");
}

}  // namespace
}  // namespace qx::editor
