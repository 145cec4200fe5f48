// The editor's preferences file QXpref: its version and the five most
// recently used configuration files, most recent first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/fields.h"
#include "platform/mapped_file.h"

namespace qx::editor {

constexpr int kRecentFiles = 5;
constexpr std::size_t kPreferencesSize = 5100;
constexpr const char* kPreferencesVersion = "01.00";
constexpr const char* kPreferencesFileName = "QXpref";

#pragma pack(push, 1)
struct PreferencesImage {
    Text<6> pref_version;                  // 0
    uint8_t reserved_6[94];                // 6
    Text<1000> recent_file[kRecentFiles];  // 100 + 1000 * i
};
#pragma pack(pop)
static_assert(sizeof(PreferencesImage) == kPreferencesSize);

class Preferences {
public:
    // Maps the file, creating it when missing, and gives it version "01.00"
    // with `first` as the only entry when its version is not "01.00". A file
    // of another size is grown or cut to 5100 bytes first; `note` then says so.
    bool Open(const std::string& path, std::string_view first = "qx.mcf", std::string* error = nullptr,
              std::string* note = nullptr);
    bool is_open() const noexcept { return file_.is_open(); }
    void Close() noexcept { file_.Close(); }

    std::string Recent(int i) const;
    void SetRecent(int i, std::string_view path);
    // Entries 0..3 move to 1..4 (the oldest is dropped); `path` becomes entry 0.
    void InsertAtHead(std::string_view path);
    // Version "01.00", entry 0 `first`, entries 1..4 empty.
    void Reset(std::string_view first);

    const PreferencesImage& image() const noexcept { return *static_cast<PreferencesImage*>(file_.data()); }

private:
    PreferencesImage& image() noexcept { return *static_cast<PreferencesImage*>(file_.data()); }
    void Flush() noexcept { file_.Flush(); }

    platform::MappedFile file_;
};

}  // namespace qx::editor
