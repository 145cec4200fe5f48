/*
 * Runs the life of the open configuration file. ConfigSession maps the file and keeps the
 * preferences' recent list in step. On open, save or exit it closes the file, hands a copy over
 * and reopens entry 0 of that list, and Start must run first because every reopen reads paths from
 * the preferences it opens. When the file at the path is later replaced, FollowReplacedFile moves
 * onto the new file, carrying over only the bytes edited since the hand-over copy.
 */
#include "editor/session.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "config/operations.h"
#include "editor/paths.h"

namespace qx::editor {

namespace fs = std::filesystem;

namespace {
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // A failed comparison, such as one file not existing, counts as different.
    return fs::equivalent(a, b, ec) && !ec;
}

// Copies a whole configuration-sized file through a temporary file, so a
// reader never sees it half written and nobody's mapping is truncated.
bool CopyConfiguration(const std::string& from, const std::string& to, std::string* error) {
    auto image = LoadImage(from, error);
    if (!image) return false;
    return platform::WriteFileAtomically(to, image.get(), sizeof(SYSTEM_CONFIG), error);
}
}  // namespace

ConfigSession::ConfigSession(Dialogs& dialogs, PlatformSetting setting) : dialogs_(dialogs), setting_(setting) {}

ConfigSession::~ConfigSession() {
    file_.Close();
    prefs_.Close();
}

void ConfigSession::SetCaption(const std::string& text) {
    if (hooks.set_caption) hooks.set_caption(text);
}

void ConfigSession::Wait(int ms) {
    // The wait hook, when set, replaces the blocking sleep.
    if (hooks.wait)
        hooks.wait(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string ConfigSession::OpenCaption() const {
    return fmt::format("Configuration for {}  Rev {}  File opened = {}", PlatformName(setting_), kEditorVersion,
                       path());
}

ConfigSession::StartResult ConfigSession::Start(const std::string& preferences_path) {
    std::string note;
    // A non-empty note means the preferences file had the wrong size and was resized; it is shown
    // as a warning, not a failure.
    if (!prefs_.Open(preferences_path, FirstConfigurationName(setting_), nullptr, &note)) {
        dialogs_.Message("", kFatalCaption);
        return StartResult::PreferencesFailed;
    }
    if (!note.empty()) dialogs_.Message(note, kWarningCaption);
    if (hooks.recent_changed) hooks.recent_changed();
    // The first open always goes through the file dialog, preset to entry 0.
    if (OpenConfiguration(0, true)) {
        AskToClearLiveData();
        return StartResult::Opened;
    }
    dialogs_.Message("Could not open configuration file", kFatalCaption);
    // Without a file, entry 0 becomes a placeholder name and the rest of the list is emptied.
    prefs_.Reset("configuration_file");
    if (hooks.recent_changed) hooks.recent_changed();
    return StartResult::NoFile;
}

void ConfigSession::MakeBackup(const std::string& opened) {
    // Backups themselves (.mbk) are never backed up.
    if (ExtensionOf(opened) == ".mbk") return;
    // The source is entry 0 before the recent list is updated. So when another file is opened, the
    // previously used file is the one backed up.
    std::string source = prefs_.Recent(0);
    if (source.empty() || platform::FileSize(source) < 0) return;  // nothing to back up yet
    std::string backup = BackupPath(source);
    // The copy is skipped when the backup path names the source itself.
    if (SameFile(source, backup)) return;
    std::error_code ec;
    fs::copy_file(source, backup, fs::copy_options::overwrite_existing, ec);
    if (ec)
        dialogs_.Message(fmt::format(" Backup file {} could not be written: {} ", backup, ec.message()),
                         kErrorCaption);
}

void ConfigSession::CloseMapping() {
    file_.Close();
    SetCaption(kDesignCaption);
}

bool ConfigSession::OpenConfiguration(int entry, bool with_dialog) {
    if (is_open()) return true;
    std::string path = ConfigurationPath(prefs_.Recent(entry));
    // Without the dialog, a missing file is an error and is never created. A name picked in the
    // dialog may be new and is created.
    ConfigFile::Create create = ConfigFile::Create::Never;
    if (with_dialog) {
        auto chosen = dialogs_.OpenFileName(OpenFilter(setting_), path);
        if (!chosen) return false;
        path = *chosen;
        create = ConfigFile::Create::IfMissing;
    }

    std::string error;
    auto status = file_.Open(path, create, &error);
    using platform::MapStatus;
    if (status == MapStatus::Missing || status == MapStatus::OpenFailed) {
        dialogs_.Message("Configuration file cannot be opened", kFatalCaption);
        return false;
    }
    if (status != MapStatus::Opened && status != MapStatus::Created) {
        dialogs_.Message(fmt::format(" File {} cannot be opened for writing. File does not exist or file is marked "
                                     "read only ",
                                     path),
                         kFatalCaption);
        return false;
    }
    MakeBackup(path);
    SetCaption(OpenCaption());
    // The list changes only when a different path is opened, so reopening entry 0 keeps its order.
    if (path != prefs_.Recent(0)) {
        prefs_.InsertAtHead(path);
        if (hooks.recent_changed) hooks.recent_changed();
    }

    SYSTEM_CONFIG& c = config();
    std::string version = c.header.version.str();
    // Any other version is converted if it is identified as old and the user agrees. Otherwise it
    // is initialised after two confirmations, and refusing both closes the file.
    if (version == kCurrentVersion) return true;
    if (IdentifyVersion(c.header) == FileVersion::Old &&
        dialogs_.AskOkCancel(fmt::format("Found configuration file Rev = {} Convert to Rev 09.01 ? ", version),
                             kWarningCaption3)) {
        ConvertFile(c);
        file_.Flush();
        return true;
    }
    if (dialogs_.AskOkCancel("Configuration need to be initialized. All data will be lost ?", kWarningCaption3) &&
        dialogs_.AskOkCancel("Initialize file. All data will be lost ?", kWarningCaption3)) {
        InitialiseFile(c);
        file_.Flush();
        return true;
    }
    // Refused: nothing of this file stays mapped while no file is open.
    CloseMapping();
    return false;
}

bool ConfigSession::WriteHandOver() {
    std::string source = prefs_.Recent(0);
    std::string target = HandOverPath(source);
    std::string error;
    // On success, the loaded image becomes the baseline for FollowReplacedFile; on failure, the
    // previous baseline stays.
    auto image = LoadImage(source, &error);
    if (image && platform::WriteFileAtomically(target, image.get(), sizeof(SYSTEM_CONFIG), &error)) {
        handed_over_ = std::move(image);
        handed_over_from_ = source;
        return true;
    }
    dialogs_.Message(fmt::format(" Hand-over file {} could not be written: {} ", target, error), kErrorCaption);
    return false;
}

bool ConfigSession::FollowReplacedFile() {
    // Does nothing unless the hand-over copy came from the open path and the file at that path is
    // no longer the one mapped.
    if (!is_open() || !handed_over_ || path() != handed_over_from_ || file_.StillAtPath()) return false;
    const auto* given = reinterpret_cast<const uint8_t*>(handed_over_.get());
    // Only what was edited since the copy: the rest is what the processor has made of it.
    auto carry = [given](const void* old_pages, void* new_pages) {
        const auto* edited = static_cast<const uint8_t*>(old_pages);
        auto* now = static_cast<uint8_t*>(new_pages);
        // The merge goes byte by byte. A byte the editor changed since the copy overrides the new
        // file, and an unchanged byte keeps the new file's value. For example, a byte holding 3 in
        // both the copy and the mapping keeps whatever the new file has.
        for (std::size_t i = 0; i < sizeof(SYSTEM_CONFIG); ++i)
            if (edited[i] != given[i]) now[i] = edited[i];
    };
    std::string error;
    if (!file_.FollowPath(carry, &error)) return false;
    handed_over_.reset();
    handed_over_from_.clear();
    return true;
}

void ConfigSession::CloseConfiguration(std::string_view caption_text) {
    // Following a replaced file comes first, so the flush below writes into the current file.
    FollowReplacedFile();
    // Child windows close and the caption changes even when no file is open.
    if (hooks.close_children) hooks.close_children();
    SetCaption(std::string(caption_text));
    if (!is_open()) return;
    std::string path = file_.path();
    bool flushed = file_.Flush();
    file_.Close();
    if (!flushed)
        dialogs_.Message(fmt::format(" File {} could not be written to disk ", path), kErrorCaption);
    Wait(500);
    Wait(2500);
    // The hand-over copy is made from entry 0 after the file is flushed and closed.
    WriteHandOver();
}

bool ConfigSession::OpenFile() {
    CloseConfiguration("Configuration opening file");
    return OpenConfiguration(0, true);
}

bool ConfigSession::SaveFile() {
    CloseConfiguration("Configuration saving file");
    Wait(500);
    return OpenConfiguration(0, false);
}

bool ConfigSession::SaveFileAs() {
    CloseConfiguration("Configuration saving file as");
    std::string source = prefs_.Recent(0);
    // The dialog is preset to the file just closed; cancelling simply reopens it.
    if (auto chosen = dialogs_.SaveFileName(kSaveAsFilter, source)) {
        std::string target = ReplaceExtension(*chosen, ".mcf");
        std::string error;
        // Onto itself there is nothing to copy; copying would destroy it.
        bool copied = SameFile(source, target) || CopyConfiguration(source, target, &error);
        if (!copied)
            dialogs_.Message(fmt::format(" File {} could not be saved: {} ", target, error), kErrorCaption);
        else if (target != source) {
            prefs_.InsertAtHead(target);
            if (hooks.recent_changed) hooks.recent_changed();
        }
    }
    return OpenConfiguration(0, false);
}

bool ConfigSession::MakeNewFile() {
    CloseConfiguration("Configuration saving file");
    Wait(500);
    WriteHandOver();
    return OpenConfiguration(0, false);
}

bool ConfigSession::OpenRecent(int k) {
    // An invalid or empty entry closes nothing and reports whether a file is still open.
    if (k < 0 || k >= kRecentFiles || prefs_.Recent(k).empty()) return is_open();
    CloseConfiguration("Configuration opening previous file");
    Wait(1500);
    return OpenConfiguration(k, false);
}

void ConfigSession::Exit() { CloseConfiguration("Configuration terminating - please wait"); }

bool ConfigSession::ClearFile() {
    if (!is_open()) return false;
    if (!dialogs_.AskOkCancel(" Initialize file ? ", kWarningCaption)) return false;
    // The file is initialised in place, then closed and reopened so the cleared data goes through
    // the usual close and hand-over.
    InitialiseFile(config());
    CloseConfiguration("QX Configuration  Closing file");
    return OpenConfiguration(0, false);
}

bool ConfigSession::ChangeAllToHV935(std::vector<int>* changed) {
    if (!is_open()) return false;
    if (!dialogs_.AskOkCancel("Do You really like to schange all analogue extenions into HV935 digital extensions ? ",
                              kWarningCaption))
        return false;
    SYSTEM_CONFIG& c = config();
    for (int k = 0; k < kPortRecords; ++k) {
        QXT_RECORD& r = c.records[k];
        if (r.qxt_type != qxt_type::AnalogueExtension) continue;
        r.qxt_type = qxt_type::DigitalTelephone;
        // Each converted record gets display mode 4, and the indexes of changed records are
        // collected when requested.
        r.as<ExtensionBody>().display_mode = 4;
        if (changed) changed->push_back(k);
    }
    c.header.reload_request = 1;
    file_.Flush();
    return true;
}

void ConfigSession::StopProcessor() {
    if (!is_open()) return;
    config().header.stop_request = 1;
    file_.Flush();
}

void ConfigSession::CancelAllWakeups() {
    if (!is_open()) return;
    for (int k = 0; k < kPortRecords; ++k) {
        QXT_RECORD& r = config().records[k];
        if (r.qxt_type == qxt_type::AnalogueExtension) r.as<ExtensionBody>().wakeup_active = 0;
    }
    file_.Flush();
}

void ConfigSession::AskToClearLiveData() {
    if (!is_open()) return;
    SYSTEM_CONFIG& c = config();
    // Both helpers take a member pointer, so one scan serves the wake-up and the do-not-disturb
    // flags. Only records of the extension family are read or cleared.
    auto any = [&](uint8_t ExtensionBody::*field) {
        for (int k = 0; k < kPortRecords; ++k)
            if (IsExtensionFamily(c.records[k].qxt_type) && c.records[k].as<ExtensionBody>().*field) return true;
        return false;
    };
    auto clear = [&](uint8_t ExtensionBody::*field) {
        for (int k = 0; k < kPortRecords; ++k)
            if (IsExtensionFamily(c.records[k].qxt_type)) c.records[k].as<ExtensionBody>().*field = 0;
        file_.Flush();
    };
    // Each question is asked only when some extension has that flag set, and each answer clears
    // only its own flag.
    if (any(&ExtensionBody::wakeup_active) &&
        dialogs_.AskOkCancel("File contains wake-up data. Do You like to clear all wake-ups ?", kWarningCaption3))
        clear(&ExtensionBody::wakeup_active);
    if (any(&ExtensionBody::dnd_active) &&
        dialogs_.AskOkCancel("File contains 'do not disturb' data. Do You like to clear all 'do not disturb's ?",
                             kWarningCaption3))
        clear(&ExtensionBody::dnd_active);
}

}  // namespace qx::editor
