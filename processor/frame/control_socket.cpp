#include "processor/frame/control_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx::frame {

namespace {
bool MakeAddress(const std::string& dir, sockaddr_un* addr, std::string* path, std::string* error) {
    *path = (dir.empty() ? std::string(".") : dir) + "/" + kControlSocketName;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path->size() >= sizeof addr->sun_path) {
        if (error) *error = "socket path too long: " + *path;
        return false;
    }
    std::memcpy(addr->sun_path, path->c_str(), path->size() + 1);
    return true;
}
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

bool ControlSocket::Open(const std::string& dir, std::string* error) {
    Close();
    sockaddr_un addr;
    std::string path;
    if (!MakeAddress(dir, &addr, &path, error)) return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error) *error = Errno("socket");
        return false;
    }
    // Only the owner may command the exchange: no access for others from the start.
    mode_t old_mask = ::umask(0177);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EADDRINUSE) {
        int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bool alive = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (!alive) {
            ::unlink(path.c_str());
            rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } else {
            errno = EADDRINUSE;
        }
    }
    int bind_errno = errno;
    ::umask(old_mask);
    if (rc != 0) {
        errno = bind_errno;
        if (error) *error = Errno(("bind " + path).c_str());
        ::close(fd);
        return false;
    }
    ::chmod(path.c_str(), 0600);
    fd_ = fd;
    path_ = path;
    return true;
}

void ControlSocket::ReadAll(const std::function<void(std::string_view)>& on_datagram) {
    if (fd_ < 0) return;
    char buffer[256];
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_TRUNC);
        if (n < 0) return;
        // A truncated datagram is not a command.
        if (static_cast<std::size_t>(n) > sizeof buffer) n = 0;
        on_datagram(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

void ControlSocket::Close() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
    fd_ = -1;
}

bool SendControlDatagram(const std::string& dir, std::string_view text, std::string* error) {
    sockaddr_un addr;
    std::string path;
    if (!MakeAddress(dir, &addr, &path, error)) return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = Errno("socket");
        return false;
    }
    ssize_t n = ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int send_errno = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        errno = send_errno;
        if (error) *error = "no processor listens at " + path + " (" + std::strerror(send_errno) + ")";
        return false;
    }
    return true;
}

}  // namespace qx::frame
