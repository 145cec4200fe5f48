// A main window on a temporary working directory, its dialogs answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>

#include <memory>

#include "config_files.h"
#include "editor/main_form.h"
#include "editor/number_table_form.h"
#include "scripted_dialogs.h"
#include "temp_dir.h"

namespace qx::editor::testing {

class WindowTest : public ::testing::Test {
protected:
    void MakeForm() {
        EditorEnvironment env;
        env.dialogs = &dialogs;
        env.wait = [this](int ms) { waited += ms; };
        env.setting = setting;
        form = std::make_unique<TMAIN_FORM>(env);
    }
    // A started, shown main window on qx.mcf holding `image`.
    void StartOn(const SYSTEM_CONFIG& image, const std::string& name = "qx.mcf") {
        WriteImage(name, image);
        MakeForm();
        dialogs.files.push_back(name);
        ASSERT_TRUE(form->Start());
        form->show();
        dialogs.shown.clear();
    }
    QAction* Action(const char* name) const {
        auto* a = form->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_TRUE(a) << name;
        return a;
    }
    void Trigger(const char* name) {
        if (QAction* a = Action(name)) a->trigger();
    }
    TNUMBER_TABLE_FORM* Directory() const { return form->directory(); }
    // Keeps the directory from taking the refresh request while a test looks at it.
    void HoldDirectoryRefresh() {
        ASSERT_TRUE(Directory());
        auto* t = Directory()->findChild<QTimer*>(QStringLiteral("RefreshTimer"));
        ASSERT_TRUE(t);
        t->stop();
    }
    SYSTEM_CONFIG& Config() const { return form->session().config(); }

    TempWorkDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<TMAIN_FORM> form;
    int waited = 0;
    PlatformSetting setting = kBuildSetting;
};

}  // namespace qx::editor::testing
