// The configuration file mapped into memory: what both programs hold while
// they work on qx.mcf, and the read-only load of mode and hand-over files.
#pragma once

#include <memory>
#include <string>

#include "config/layout.h"
#include "platform/mapped_file.h"

namespace qx {

class ConfigFile {
public:
    using Create = platform::MappedFile::Create;

    // Maps `path` read-write and shared. A missing file is created with
    // 850020 zero bytes when `create` allows it; a file of any other size is
    // refused and left unchanged.
    platform::MapStatus Open(const std::string& path, Create create, std::string* error = nullptr) {
        return file_.Open(path, kConfigFileSize, create, error);
    }
    bool is_open() const noexcept { return file_.is_open(); }
    SYSTEM_CONFIG& config() const noexcept { return *static_cast<SYSTEM_CONFIG*>(file_.data()); }
    SYSTEM_CONFIG* operator->() const noexcept { return &config(); }
    const std::string& path() const noexcept { return file_.path(); }
    bool Flush() noexcept { return file_.Flush(); }
    bool StillAtPath() const noexcept { return file_.StillAtPath(); }
    bool FollowPath(const std::function<void(const void*, void*)>& carry, std::string* error = nullptr) {
        return file_.FollowPath(carry, error);
    }
    void Close() noexcept { file_.Close(); }

private:
    platform::MappedFile file_;
};

// A private copy of a configuration image (mode files, hand-over files,
// images built in memory). Heap-allocated: 850020 bytes.
std::unique_ptr<SYSTEM_CONFIG> NewImage();
// Reads a file of exactly 850020 bytes; nullptr (and `error`) otherwise.
std::unique_ptr<SYSTEM_CONFIG> LoadImage(const std::string& path, std::string* error = nullptr);

}  // namespace qx
