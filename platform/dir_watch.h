// Change notification on one directory (inotify): file names created,
// deleted or renamed, and files written, in the directory itself only.
// A fired notification stays fired until Rearm(), like the one-shot
// notifications the registry polls.
#pragma once

#include <string>

namespace qx::platform {

class DirectoryWatch {
public:
    DirectoryWatch() = default;
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Starts watching `dir`; false and `error` when it cannot.
    bool Start(const std::string& dir, std::string* error = nullptr);
    void Stop() noexcept;
    bool active() const noexcept { return fd_ >= 0; }

    // True when something changed since the last Rearm(), waiting at most
    // `timeout_ms` for it. False at once when not watching.
    bool Wait(int timeout_ms) noexcept;
    // Forgets the changes seen so far; later ones fire again.
    void Rearm() noexcept;

private:
    int fd_ = -1;
};

// Tells one version of a file from another (device, inode, size, time of
// the last write); empty when the file does not exist.
std::string FileIdentity(const std::string& path);
// Deletes a file; false and `error` when it could not.
bool RemoveFile(const std::string& path, std::string* error = nullptr);

}  // namespace qx::platform
