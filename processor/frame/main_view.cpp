/*
 * StatusStore is the windowless MainView: it keeps the caption, the labels, the debug-menu flag
 * and the last message under one mutex, so setters and getters may run on any thread. Once DumpTo
 * has a path, each setter that changes dumped state marks the store dirty and wakes a writer
 * thread. That thread builds the text under the lock and writes it after releasing the lock, so
 * setters never wait for the file system. The destructor sets stopping_ and joins the thread,
 * which first writes any change still marked dirty.
 */
#include "processor/frame/main_view.h"

#include <cstdio>
#include <string>

#include "processor/frame/log.h"

namespace qx::frame {

StatusStore::StatusStore() {
    // Label values index labels_ in enum order, matching kLabelNames and kLabelInitialTexts.
    for (int i = 0; i < kLabelCount; ++i) labels_[i] = kLabelInitialTexts[i];
}

StatusStore::~StatusStore() {
    {
        std::lock_guard g(mutex_);
        // Set under the lock so the writer's wait predicate cannot miss it between its check and
        // its sleep.
        stopping_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void StatusStore::DumpTo(std::string path) {
    {
        std::lock_guard g(mutex_);
        dump_path_ = std::move(path);
        // An empty path only clears dump_path_; later setters then stop marking the store dirty.
        if (dump_path_.empty()) return;
        // The thread starts once, on the first non-empty path; later calls only switch the path.
        if (!writer_.joinable()) writer_ = std::thread([this] { WriterLoop(); });
        // The current state goes to the new path at once, not only on the next change.
        DumpLocked();
    }
}

void StatusStore::DumpLocked() {
    if (dump_path_.empty()) return;
    // A flag, not a count: five changes before the writer wakes give one write of the latest
    // state.
    dirty_ = true;
    changed_.notify_all();
}

// Writes the latest labels whenever they changed; changes that come while a
// file is written are taken together into the next one. The last state is
// written before the store goes.
void StatusStore::WriterLoop() {
    std::unique_lock g(mutex_);
    for (;;) {
        changed_.wait(g, [this] { return dirty_ || stopping_; });
        if (dirty_) {
            dirty_ = false;
            std::string text = "Caption: " + caption_ + "\n";
            for (int i = 0; i < kLabelCount; ++i) text += std::string(kLabelNames[i]) + ": " + labels_[i] + "\n";
            // Copied because DumpTo may change dump_path_ while the file is written unlocked.
            const std::string path = dump_path_;
            g.unlock();
            WriteFile(path, text);
            g.lock();
            // Looping back tests dirty_ before stopping_, so a change made during this write is
            // still written at shutdown.
            continue;
        }
        if (stopping_) return;
    }
}

void StatusStore::WriteFile(const std::string& path, const std::string& text) {
    // Writing a side file and renaming it over path replaces the file whole; readers see the old
    // or the new text.
    std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose counts too, since buffered data may fail only on flush; on any failure path keeps its
    // old contents.
    ok = std::fclose(f) == 0 && ok;
    if (ok) std::rename(temp.c_str(), path.c_str());
}

void StatusStore::SetLabel(Label label, std::string_view text) {
    std::lock_guard g(mutex_);
    // Same text: no dirty mark, no file write.
    if (labels_[static_cast<int>(label)] == text) return;
    labels_[static_cast<int>(label)] = text;
    DumpLocked();
}

void StatusStore::SetCaption(std::string_view caption) {
    std::lock_guard g(mutex_);
    // Unlike SetLabel, an unchanged caption still triggers a write.
    caption_ = caption;
    DumpLocked();
}

void StatusStore::SetDebugMenuVisible(bool visible) {
    std::lock_guard g(mutex_);
    // Not part of the dump, so no write is triggered.
    debug_menu_visible_ = visible;
}

void StatusStore::ShowMessage(std::string_view text, std::string_view caption) {
    {
        std::lock_guard g(mutex_);
        last_message_ = text;
    }
    // Printed and logged outside the lock; only the text is kept, the caption goes to standard
    // error only.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    WriteLog(text, 1);
}

// Each getter returns a copy taken under the lock.
std::string StatusStore::label(Label l) const {
    std::lock_guard g(mutex_);
    return labels_[static_cast<int>(l)];
}
std::string StatusStore::caption() const {
    std::lock_guard g(mutex_);
    return caption_;
}
bool StatusStore::debug_menu_visible() const {
    std::lock_guard g(mutex_);
    return debug_menu_visible_;
}
std::string StatusStore::last_message() const {
    std::lock_guard g(mutex_);
    return last_message_;
}

}  // namespace qx::frame
