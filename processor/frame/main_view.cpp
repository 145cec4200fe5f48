#include "processor/frame/main_view.h"

#include <cstdio>

#include "processor/frame/log.h"

namespace qx::frame {

StatusStore::StatusStore() {
    for (int i = 0; i < kLabelCount; ++i) labels_[i] = kLabelInitialTexts[i];
}

void StatusStore::SetLabel(Label label, std::string_view text) {
    std::lock_guard g(mutex_);
    labels_[static_cast<int>(label)] = text;
}

void StatusStore::SetCaption(std::string_view caption) {
    std::lock_guard g(mutex_);
    caption_ = caption;
}

void StatusStore::SetDebugMenuVisible(bool visible) {
    std::lock_guard g(mutex_);
    debug_menu_visible_ = visible;
}

void StatusStore::ShowMessage(std::string_view text, std::string_view caption) {
    {
        std::lock_guard g(mutex_);
        last_message_ = text;
    }
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    WriteLog(text, 1);
}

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
