// Shared, writable mapping of a whole file of a known size. Two processes
// that map one file this way see each other's writes at once.
//
// A file is never mapped past its end (that raises SIGBUS on Linux) and an
// existing file is never grown, shrunk or truncated: another process may
// have it mapped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace qx::platform {

enum class MapStatus {
    Opened,      // an existing file of the expected size
    Created,     // the file was missing: created and grown to the size with zeros
    Missing,     // the file was missing and creating it was not asked for
    WrongSize,   // the file exists with another size; it was not touched
    OpenFailed,  // open/create failed (permissions, a directory, ...)
    MapFailed,   // mmap failed
};

const char* MapStatusText(MapStatus s) noexcept;

class MappedFile {
public:
    enum class Create { IfMissing, Never };

    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Opens and maps `path`, which must hold exactly `size` bytes. On failure
    // the object stays closed, `error` (when given) says why, and the file
    // is as it was (a file this call created is removed again).
    MapStatus Open(const std::string& path, std::size_t size, Create create, std::string* error = nullptr);

    bool is_open() const noexcept { return data_ != nullptr; }
    void* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    const std::string& path() const noexcept { return path_; }

    // Whether the path still names the mapped file; false once another file
    // was renamed over it (or it was removed).
    bool StillAtPath() const noexcept;
    // Maps the file the path names now, of the same size, in place of the
    // old one at the same address, so that pointers into the mapping stay
    // valid. `carry(old_pages, new_pages)` runs first, with both mapped.
    // False, with the old mapping kept, when that file cannot be mapped.
    bool FollowPath(const std::function<void(const void*, void*)>& carry, std::string* error = nullptr);

    // Writes the mapped pages to the file and waits for it.
    bool Flush() noexcept;
    void Close() noexcept;

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    int fd_ = -1;
    std::string path_;
};

// Reads a whole file that must be exactly `size` bytes into `buffer`.
bool ReadExactFile(const std::string& path, void* buffer, std::size_t size, std::string* error = nullptr);

// Writes `data` to `path` through a temporary file in the same directory that
// is synced and renamed into place, so that a reader never sees a half-written
// file and a process mapping the old file keeps its pages.
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size, std::string* error = nullptr);

// Grows (with zero bytes) or cuts a regular file to `size` bytes. Only for
// files no other process maps.
bool ResizeFile(const std::string& path, std::size_t size, std::string* error = nullptr);

// Size of a regular file, or -1 when it does not exist or cannot be read.
long long FileSize(const std::string& path) noexcept;

}  // namespace qx::platform
