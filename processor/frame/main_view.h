// What the start-up and the commands need of the main window. Calls may come
// from any thread. Without a window (headless) a StatusStore keeps the labels
// and message boxes go to standard error and the log.
#pragma once

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>

namespace qx::frame {

enum class Label { Registry, Power, Conversations, Total, LastActive, Time, ModeFile, TrunkMode };
constexpr int kLabelCount = 8;
constexpr std::array<const char*, kLabelCount> kLabelNames = {
    "RegistryLabel", "PowerLabel", "ConversationsLabel", "TotalLabel",
    "LastActiveLabel", "TimeLabel", "ModeFileLabel", "TrunkModeLabel"};
constexpr std::array<const char*, kLabelCount> kLabelInitialTexts = {
    "Start up", "Power off", "0", "0", "none", "TimeLabel", "no mode file loaded", "TrunkModeLabel"};

class MainView {
public:
    virtual ~MainView() = default;
    virtual void SetLabel(Label label, std::string_view text) = 0;
    virtual void SetCaption(std::string_view caption) = 0;
    virtual void SetDebugMenuVisible(bool visible) = 0;
    // A message box with an OK button (start-up failures, menus).
    virtual void ShowMessage(std::string_view text, std::string_view caption) = 0;
};

class StatusStore : public MainView {
public:
    StatusStore();
    ~StatusStore() override;
    // Keeps `path` up to date with the caption and labels ("Name: text" lines),
    // replaced whole on each change so that a reader never sees half of it.
    // A writer thread does the writing: labels change on the call path, which
    // must not wait for the file system.
    void DumpTo(std::string path);
    void SetLabel(Label label, std::string_view text) override;
    void SetCaption(std::string_view caption) override;
    void SetDebugMenuVisible(bool visible) override;
    void ShowMessage(std::string_view text, std::string_view caption) override;

    std::string label(Label l) const;
    std::string caption() const;
    bool debug_menu_visible() const;
    std::string last_message() const;

private:
    void DumpLocked();
    void WriterLoop();
    void WriteFile(const std::string& path, const std::string& text);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread writer_;
    bool dirty_ = false, stopping_ = false;
    std::string dump_path_;
    std::array<std::string, kLabelCount> labels_;
    std::string caption_ = "QX Processor";
    bool debug_menu_visible_ = true;
    std::string last_message_;
};

}  // namespace qx::frame
