/*
 * Derives sibling file names from a configuration path by locating the extension's full stop only
 * within the last '/'-separated component. ConfigurationPath and HandOverPath treat a name without
 * extension specially, while BackupPath always appends or replaces.
 */
#include "editor/paths.h"

namespace qx::editor {

namespace {
// Position of the full stop that starts the extension, or npos.
std::size_t ExtensionStart(std::string_view path) noexcept {
    // Example: "site.v2/qx.mcf" has its last '/' at 7, so the search starts at 8 and finds the dot
    // at 10, giving ".mcf".
    std::size_t name = path.rfind('/');
    name = name == std::string_view::npos ? 0 : name + 1;
    std::size_t from = name;
    if (from < path.size() && path[from] == '.') ++from;  // ".hidden" has no extension
    // The first dot wins, so "a.tar.gz" yields ".tar.gz".
    std::size_t dot = path.find('.', from);
    return dot;
}
}  // namespace

std::string_view ExtensionOf(std::string_view path) noexcept {
    std::size_t dot = ExtensionStart(path);
    return dot == std::string_view::npos ? std::string_view{} : path.substr(dot);
}

std::string ReplaceExtension(std::string_view path, std::string_view extension) {
    std::size_t dot = ExtensionStart(path);
    // When dot is npos, substr keeps the whole path, so the extension is appended:
    // "configuration_file" becomes "configuration_file.mbk".
    std::string out(path.substr(0, dot));
    out += extension;
    return out;
}

std::string ConfigurationPath(std::string_view path) {
    if (ExtensionStart(path) == std::string_view::npos) return std::string(path);
    return ReplaceExtension(path, ".mcf");
}

std::string HandOverPath(std::string_view path) {
    if (ExtensionStart(path) == std::string_view::npos) return std::string(path) + "_new";
    return ReplaceExtension(path, ".mnw");
}

std::string BackupPath(std::string_view path) { return ReplaceExtension(path, ".mbk"); }

}  // namespace qx::editor
