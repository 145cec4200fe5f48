// The processor's build-time platform setting, "Windows" or "Linux". main()
// hands it to the logic as a value, so both settings can be tested.
#pragma once

#include <string_view>

namespace qx::frame {

enum class PlatformSetting { Windows, Linux };

#if defined(QX_PLATFORM_WINDOWS_SETTING)
constexpr PlatformSetting kBuildPlatform = PlatformSetting::Windows;
#else
constexpr PlatformSetting kBuildPlatform = PlatformSetting::Linux;
#endif

constexpr const char* kProgramVersion = "09.14";
constexpr const char* kFileVersion = "09.01";

constexpr std::string_view ConfigFileName(PlatformSetting s) {
    return s == PlatformSetting::Linux ? "configuration_file" : "qx.mcf";
}
constexpr std::string_view LogFileName(PlatformSetting s) {
    return s == PlatformSetting::Linux ? "system_log.txt" : "QX_Process_Log.txt";
}
constexpr std::string_view BooterName(PlatformSetting s) {
    return s == PlatformSetting::Linux ? "booter.exe" : "QX_Booter";
}
constexpr std::string_view PlatformName(PlatformSetting s) { return s == PlatformSetting::Linux ? "Linux" : "Windows"; }

}  // namespace qx::frame
