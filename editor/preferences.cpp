/*
 * Keeps the editor's preferences in a fixed-size mapped file. Open maps it, repairs a wrong size
 * and resets stale contents. Every setter writes straight into the mapped image and flushes, and
 * each accessor does nothing while the file is not open.
 */
#include "editor/preferences.h"

#include <fmt/format.h>

namespace qx::editor {

bool Preferences::Open(const std::string& path, std::string_view first, std::string* error, std::string* note) {
    // IfMissing lets a first start create the file at kPreferencesSize bytes.
    auto status = file_.Open(path, kPreferencesSize, platform::MappedFile::Create::IfMissing, error);
    if (status == platform::MapStatus::WrongSize) {
        // Only this program uses the file: bring it to its size and keep
        // what it holds (the version check below decides what is kept).
        const long long had = platform::FileSize(path);
        if (!platform::ResizeFile(path, kPreferencesSize, error)) return false;
        // Never forbids creating the file here, since it was just resized and must exist.
        status = file_.Open(path, kPreferencesSize, platform::MappedFile::Create::Never, error);
        // The note is written only when a caller supplied one and the second open succeeded.
        if (note && status == platform::MapStatus::Opened)
            *note = fmt::format("The preferences file {} had {} bytes instead of {}; it was {} to {} bytes.", path, had,
                                kPreferencesSize, had < static_cast<long long>(kPreferencesSize) ? "grown" : "cut",
                                kPreferencesSize);
    }
    if (status != platform::MapStatus::Opened && status != platform::MapStatus::Created) return false;
    // A freshly created file or any other version mismatch discards the recent list and leaves
    // only `first` as entry 0.
    if (!(image().pref_version == kPreferencesVersion)) Reset(first);
    return true;
}

std::string Preferences::Recent(int i) const {
    if (!is_open() || i < 0 || i >= kRecentFiles) return {};
    return image().recent_file[i].str();
}

void Preferences::SetRecent(int i, std::string_view path) {
    if (!is_open() || i < 0 || i >= kRecentFiles) return;
    image().recent_file[i].set(path);
    Flush();
}

void Preferences::InsertAtHead(std::string_view path) {
    if (!is_open()) return;
    auto& r = image().recent_file;
    // Copying from the tail toward the head drops the last entry and shifts the rest down one
    // slot, freeing slot 0; duplicates of the path are not removed.
    for (int i = kRecentFiles - 1; i > 0; --i) r[i] = r[i - 1];
    r[0].set(path);
    Flush();
}

void Preferences::Reset(std::string_view first) {
    if (!is_open()) return;
    image().pref_version.set(kPreferencesVersion);
    image().recent_file[0].set(first);
    for (int i = 1; i < kRecentFiles; ++i) image().recent_file[i].clear();
    Flush();
}

}  // namespace qx::editor
