// The fuzzers are built without the processor's frame: log lines go nowhere.
#include <cstdarg>
#include <string_view>

namespace qx::frame {
bool WriteLog(std::string_view, int) { return false; }
bool LogF(int, const char*, ...) { return false; }
}  // namespace qx::frame
