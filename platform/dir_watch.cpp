/*
 * DirectoryWatch wraps a non-blocking inotify descriptor. Start replaces any earlier watch, Wait
 * polls for queued events, and Rearm reads and discards every queued event, so the next Wait fires
 * only on new ones. FileIdentity and RemoveFile are thin stat and unlink helpers.
 */
#include "platform/dir_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qx::platform {

DirectoryWatch::~DirectoryWatch() { Stop(); }

bool DirectoryWatch::Start(const std::string& dir, std::string* error) {
    Stop();
    // IN_NONBLOCK lets Rearm's read loop end when the queue is empty instead of blocking.
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::string("inotify_init1: ") + std::strerror(errno);
        return false;
    }
    // IN_ONLYDIR makes inotify_add_watch fail when the path is not a directory.
    constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                               IN_ONLYDIR;
    if (::inotify_add_watch(fd, dir.c_str(), kMask) < 0) {
        if (error) *error = "cannot watch " + dir + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void DirectoryWatch::Stop() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool DirectoryWatch::Wait(int timeout_ms) noexcept {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & POLLIN);
}

void DirectoryWatch::Rearm() noexcept {
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[4096];
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
}

std::string FileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    char text[128];
    // Nanoseconds are zero-padded to nine digits, so for example device 8, inode 12, size 100 and
    // mtime 5 s plus 7 ns give "8:12:100:5.000000007".
    std::snprintf(text, sizeof text, "%llu:%llu:%lld:%lld.%09ld", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec);
    return text;
}

bool RemoveFile(const std::string& path, std::string* error) {
    if (::unlink(path.c_str()) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
}

}  // namespace qx::platform
