// The release of the QX5000 programs, shown by every program's --version and
// used for the package's version.
#pragma once

#include <string>
#include <string_view>

#include "config/layout.h"

namespace qx {

constexpr const char* kReleaseVersion = "09.14";

// "<program> 09.14 (configuration file 09.01)".
inline std::string VersionText(std::string_view program) {
    return std::string(program) + " " + kReleaseVersion + " (configuration file " + kCurrentVersion + ")\n";
}

}  // namespace qx
