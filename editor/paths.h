// File names the editor derives from the open configuration's path.
#pragma once

#include <string>
#include <string_view>

namespace qx::editor {

// The platform setting the editor is built for, as the processor's: in the
// "Linux" setting the processor works on "configuration_file".
enum class PlatformSetting { Windows, Linux };
#if defined(QX_PLATFORM_WINDOWS_SETTING)
constexpr PlatformSetting kBuildSetting = PlatformSetting::Windows;
#else
constexpr PlatformSetting kBuildSetting = PlatformSetting::Linux;
#endif

// The system the editor's captions name.
constexpr const char* PlatformName(PlatformSetting s) noexcept {
    return s == PlatformSetting::Linux ? "Linux" : "Windows";
}

// The file the first start offers, and the open dialog's filter.
constexpr const char* FirstConfigurationName(PlatformSetting s) noexcept {
    return s == PlatformSetting::Linux ? "configuration_file" : "qx.mcf";
}
constexpr const char* OpenFilter(PlatformSetting s) noexcept {
    return s == PlatformSetting::Linux ? "QX Configuration |*.mcf configuration_file" : "QX Configuration |*.mcf";
}

// The extension of a path from the first full stop of its last component
// (a leading full stop of a hidden file's name does not count); "" if none.
std::string_view ExtensionOf(std::string_view path) noexcept;

// Replaces the extension of the last path component, so that a full stop in
// a directory name ("./qx.mcf", "site.v2/qx.mcf") never cuts the path.
std::string ReplaceExtension(std::string_view path, std::string_view extension);

// The configuration path of a recent-list entry: its extension becomes
// ".mcf"; a name without any extension ("configuration_file") is kept.
std::string ConfigurationPath(std::string_view path);

// Where the hand-over copy of a configuration goes: "<name>.mnw", or
// "<name>_new" for a name without extension (the processor's own
// "configuration_file" is taken over from "configuration_file_new").
std::string HandOverPath(std::string_view path);

// The ".mbk" backup of a configuration.
std::string BackupPath(std::string_view path);

}  // namespace qx::editor
