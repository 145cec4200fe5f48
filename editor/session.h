// The editor's file management: the one configuration file that is open,
// the recent list, backups, the hand-over copy and the commands of the main
// window that work on the file. The main window calls these and only adds
// its child windows around them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"
#include "editor/dialogs.h"
#include "editor/paths.h"
#include "editor/preferences.h"

namespace qx::editor {

constexpr const char* kEditorVersion = "09.14";
constexpr const char* kDesignCaption = "QX5000 Configuration";
constexpr const char* kSaveAsFilter = "QX Configuration file|*.mcf|QX Backup file|*.mbk";

constexpr const char* kFatalCaption = "  FATAL ERROR  ";
constexpr const char* kWarningCaption = "  WARNING  ";
constexpr const char* kWarningCaption3 = "  WARNING   ";  // the version and live-data questions
constexpr const char* kErrorCaption = "  ERROR  ";

struct SessionHooks {
    std::function<void()> close_children;                  // before a file is closed
    std::function<void(const std::string&)> set_caption;   // the main window's caption
    std::function<void()> recent_changed;                  // refresh File0..File4
    std::function<void(int ms)> wait;                      // the pauses for a running processor
};

class ConfigSession {
public:
    explicit ConfigSession(Dialogs& dialogs, PlatformSetting setting = kBuildSetting);
    ~ConfigSession();

    SessionHooks hooks;

    enum class StartResult { Opened, PreferencesFailed, NoFile };
    // Maps the preferences, opens entry 0 with the dialog and asks about
    // the wake-up and do-not-disturb flags.
    StartResult Start(const std::string& preferences_path);

    bool OpenConfiguration(int entry, bool with_dialog);
    void CloseConfiguration(std::string_view caption_text);

    bool is_open() const noexcept { return file_.is_open(); }
    SYSTEM_CONFIG& config() const noexcept { return file_.config(); }
    const std::string& path() const noexcept { return file_.path(); }
    Preferences& preferences() noexcept { return prefs_; }
    std::string OpenCaption() const;

    // The menu commands; each returns whether a file is open afterwards,
    // which is when the main window shows the directory again.
    bool OpenFile();
    bool SaveFile();
    bool SaveFileAs();
    bool MakeNewFile();
    bool OpenRecent(int k);
    void Exit();
    // Clear file; true when the file was initialised and opened again.
    bool ClearFile();
    // True when extensions were changed (the directory then reloads);
    // `changed` receives their record numbers.
    bool ChangeAllToHV935(std::vector<int>* changed = nullptr);
    void StopProcessor();
    void CancelAllWakeups();
    void AskToClearLiveData();
    // After a booter moved this file's hand-over copy in (renaming it over
    // the open file), maps the file the path names now, carrying over what
    // was edited since the copy. True when it did; the windows then show
    // the file again.
    bool FollowReplacedFile();

private:
    void SetCaption(const std::string& text);
    void Wait(int ms);
    void CloseMapping();
    void MakeBackup(const std::string& opened);
    bool WriteHandOver();

    Dialogs& dialogs_;
    const PlatformSetting setting_;
    Preferences prefs_;
    ConfigFile file_;
    // The last hand-over copy written and the file it was made of.
    std::unique_ptr<SYSTEM_CONFIG> handed_over_;
    std::string handed_over_from_;
};

}  // namespace qx::editor
