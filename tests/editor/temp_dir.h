// A fresh temporary working directory per test; the test process works in it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qx::editor::testing {

class TempWorkDir {
public:
    // mkdtemp fills the XXXXXX in place, so it needs writable storage. The switch of the working
    // directory makes tests' relative paths land in the new directory.
    TempWorkDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qx-editor-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    // The error_code overloads keep the destructor from throwing. Restoring owner permissions
    // first lets remove_all delete a directory whose permissions a test changed.
    ~TempWorkDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_, old_;
};

inline std::string ReadAll(const std::filesystem::path& p) {
    // A missing file gives an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qx::editor::testing
