/*
 * Gives the processor a local datagram endpoint for control commands, and gives other programs two
 * ways to reach it. ControlSocket::Open binds the socket file in a directory, replacing a file
 * left by a processor that no longer answers. ReadAll drains every waiting datagram, handing each
 * to a callback with a Reply that answers at the sender's own address. SendControlDatagram sends
 * one datagram and expects nothing back, while AskProcessor first binds an autobound address so
 * the processor can reply, then waits for that answer. All of them build the address through
 * MakeAddress, so they agree on the file name.
 */
#include "processor/frame/control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx::frame {

namespace {
// Joins dir ("." when empty) with the fixed socket name. The path plus its terminating NUL must
// fit in sun_path: with Linux's 108-byte sun_path, a 107-character path fits and a 108-character
// one is refused.
bool MakeAddress(const std::string& dir, sockaddr_un* addr, std::string* path, std::string* error) {
    *path = (dir.empty() ? std::string(".") : dir) + "/" + kControlSocketName;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path->size() >= sizeof addr->sun_path) {
        if (error) *error = "socket path too long: " + *path;
        return false;
    }
    // Copies size()+1 bytes so the NUL comes along; the check above guarantees they fit.
    std::memcpy(addr->sun_path, path->c_str(), path->size() + 1);
    return true;
}
// Reads errno at call time, so callers that make other system calls in between restore errno
// first.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

bool ControlSocket::Open(const std::string& dir, std::string* error) {
    // Reopening releases and unlinks any socket this object already holds.
    Close();
    sockaddr_un addr;
    std::string path;
    if (!MakeAddress(dir, &addr, &path, error)) return false;
    // Nonblocking, so ReadAll's loop ends on a failed recvfrom once the queue is empty instead of
    // waiting.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error) *error = Errno("socket");
        return false;
    }
    // Only the owner may command the exchange: no access for others from the start.
    mode_t old_mask = ::umask(0177);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The name exists, so probe it. A datagram connect succeeds only when a socket is bound to
    // that file. Failure means a dead processor's leftover, which is unlinked and bound again;
    // success restores EADDRINUSE and leaves the live processor alone.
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
    // Saved before umask is restored, so the message below reports the bind failure itself.
    int bind_errno = errno;
    ::umask(old_mask);
    if (rc != 0) {
        errno = bind_errno;
        if (error) *error = Errno(("bind " + path).c_str());
        ::close(fd);
        return false;
    }
    ::chmod(path.c_str(), 0600);
    // Room for a status answer about a full exchange in one datagram.
    int big = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    // Descriptor and path are stored only on success; Close relies on them to know what to close
    // and unlink.
    fd_ = fd;
    path_ = path;
    return true;
}

void ControlSocket::ReadAll(const std::function<void(std::string_view)>& on_datagram) {
    // Adapts a callback that never answers to the overload that offers a Reply.
    ReadAll([&](std::string_view text, const Reply&) { on_datagram(text); });
}

void ControlSocket::ReadAll(const std::function<void(std::string_view, const Reply&)>& on_datagram) {
    if (fd_ < 0) return;
    char buffer[256];
    for (;;) {
        sockaddr_un from{};
        socklen_t from_size = sizeof from;
        // MSG_TRUNC makes recvfrom report the datagram's full length even though at most 256 bytes
        // are copied, which lets the next check see an over-long one. Any failure, including an
        // empty queue, ends the loop.
        ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n < 0) return;
        // A truncated datagram is not a command.
        if (static_cast<std::size_t>(n) > sizeof buffer) n = 0;
        // The sender's address is copied into the closure. An unbound sender, such as
        // SendControlDatagram's socket, arrives with only the family field as its address, so
        // replies to it are skipped.
        Reply reply = [this, from, from_size](std::string_view answer) {
            if (from_size <= static_cast<socklen_t>(sizeof(sa_family_t))) return;  // nobody to answer
            ::sendto(fd_, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&from), from_size);
        };
        // An over-long datagram reaches the callback as empty text: e.g. 300 bytes arrive, n is
        // 300 > 256 and becomes 0.
        on_datagram(std::string_view(buffer, static_cast<std::size_t>(n)), reply);
    }
}

void ControlSocket::Close() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
    // Resetting fd_ makes a second Close, such as the destructor's after an explicit one, do
    // nothing.
    fd_ = -1;
}

// Uses an unbound socket, so the processor sees no address to reply to. A short or failed send
// counts as no listener; errno is saved before close and restored for the caller.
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

bool AskProcessor(const std::string& dir, std::string_view text, std::string* answer, std::string* error,
                  int timeout_ms) {
    sockaddr_un addr;
    std::string path;
    if (!MakeAddress(dir, &addr, &path, error)) return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = Errno("socket");
        return false;
    }
    // An address of our own (an unnamed one in the abstract namespace) to be answered at.
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    // A larger receive buffer lets a large answer datagram fit in the receive queue.
    int big = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // Binding with an address length of only the family field asks Linux to autobind a unique
    // abstract address; the processor's Reply sends to it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof(sa_family_t)) != 0) {
        if (error) *error = Errno("bind");
        ::close(fd);
        return false;
    }
    ssize_t n = ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (n != static_cast<ssize_t>(text.size())) {
        if (error) *error = "no processor listens at " + path + " (" + std::strerror(errno) + ")";
        ::close(fd);
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    // Zero means the timeout passed and a negative value means poll failed; both are reported as
    // no answer.
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready <= 0) {
        if (error) *error = "the processor at " + path + " did not answer";
        ::close(fd);
        return false;
    }
    // A 4 MiB buffer receives an answer up to that size whole; recv's return then shrinks the
    // string to the answer's length.
    std::string buffer(4u << 20, '\0');
    n = ::recv(fd, buffer.data(), buffer.size(), 0);
    int recv_errno = errno;
    ::close(fd);
    if (n < 0) {
        errno = recv_errno;
        if (error) *error = Errno("receive");
        return false;
    }
    buffer.resize(static_cast<std::size_t>(n));
    *answer = std::move(buffer);
    return true;
}

}  // namespace qx::frame
