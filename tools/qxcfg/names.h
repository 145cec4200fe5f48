// Board, port and service types as a technician types them: by code, by a
// short name or by the display name, in any case and spelling of separators.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qxcfg {

// Lower-case letters and digits only: "FIO2_MASTER" and "fio2-master" meet.
std::string Normalise(std::string_view s);

// A whole decimal number, or nullopt.
std::optional<long long> ParseNumber(std::string_view s);

// The code a name stands for, or nullopt. Codes are returned as given,
// whether or not a table holds them; the verb decides what it accepts.
std::optional<int> ParseBoardType(std::string_view s);
std::optional<int> ParsePortType(std::string_view s);
std::optional<int> ParseServiceType(std::string_view s);

// "extension", "ringing-group", ...: the short name of a code, or "".
std::string_view PortTypeShortName(int code);
std::string_view ServiceTypeShortName(int code);

}  // namespace qxcfg
