/*
 * Drives a serial line in raw mode with non-blocking I/O, where each blocking step is a poll on
 * the line together with an eventfd, so another thread can cut any wait short. Read and Write turn
 * a millisecond timeout into an absolute monotonic deadline and loop over poll until the bytes are
 * through, the deadline passes, the eventfd is signalled or an error occurs. Interrupt makes the
 * eventfd readable, and it stays so until ClearInterrupt drains it, so every wait in between ends
 * at once with Interrupted. Open must succeed before the other calls do anything; Close releases
 * both descriptors.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace qx::platform {

namespace {

// The monotonic clock keeps deadlines unaffected by changes to the wall clock.
int64_t NowMs() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Open takes 0 as an unsupported rate.
speed_t BaudConstant(int baud) noexcept {
    switch (baud) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        default: return 0;
    }
}

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

}  // namespace

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& device, int baud, std::string* error) {
    Close();
    speed_t speed = BaudConstant(baud);
    if (speed == 0) {
        SetError(error, "unsupported baud rate " + std::to_string(baud));
        return false;
    }
    // O_NONBLOCK keeps open from waiting on the line and makes read and write return at once,
    // leaving all waiting to poll; O_NOCTTY keeps the device from becoming the controlling
    // terminal.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, device + ": " + std::strerror(errno));
        return false;
    }
    // Reports errno with the failed step and closes the descriptor; the eventfd does not exist yet
    // on any of these paths.
    auto fail = [&](const char* what) {
        SetError(error, device + ": " + what + ": " + std::strerror(errno));
        ::close(fd);
        return false;
    };
    if (!::isatty(fd)) {
        errno = ENOTTY;
        return fail("not a serial device");
    }
    // Another process holding the line would garble every frame.
    if (::ioctl(fd, TIOCEXCL) != 0) return fail("cannot get exclusive use");

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return fail("cannot read the line settings");
    ::cfmakeraw(&tio);
    // On top of cfmakeraw, forces 8 data bits, one stop bit, no parity and no hardware flow
    // control; CLOCAL ignores the modem lines and CREAD enables the receiver.
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // Without software flow control, XON and XOFF bytes pass through as data.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    // VMIN and VTIME of 0 make read return whatever is buffered at once; all timing comes from
    // poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail("cannot set the line to raw 8N1");
    // Linux raises DTR and RTS at open; the link keeps both off. A
    // pseudo-terminal has no modem lines: nothing to do there.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        return fail("cannot switch DTR and RTS off");
    ::tcflush(fd, TCIOFLUSH);

    // The eventfd starts at zero, not signalled. fd_ and wake_fd_ are set only after every step
    // succeeded, so a failed Open leaves the port closed.
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) return fail("cannot create the wake-up event");
    fd_ = fd;
    wake_fd_ = wake;
    return true;
}

SerialPort::Status SerialPort::Wait(short events, int64_t deadline_ms) noexcept {
    for (;;) {
        // A negative deadline polls with -1 (no limit); otherwise the time left is recomputed on
        // each pass, so EINTR retries do not stretch the wait. A deadline 1000 ms ahead with 400
        // ms gone polls for 600.
        int timeout = -1;
        if (deadline_ms >= 0) {
            int64_t left = deadline_ms - NowMs();
            if (left <= 0) return Status::Timeout;
            timeout = int(left);
        }
        pollfd fds[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
        int n = ::poll(fds, 2, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::Error;
        }
        if (n == 0) return Status::Timeout;
        // The wake-up event is checked first, so Interrupted wins even when the line is ready too.
        if (fds[1].revents & POLLIN) return Status::Interrupted;
        // A descriptor poll cannot watch would come back at once, for ever.
        if (fds[0].revents & POLLNVAL) return Status::Error;
        // Hang-up and error count as ready so that the caller's read or write reports them;
        // anything else loops again.
        if (fds[0].revents & (events | POLLHUP | POLLERR)) return Status::Ok;
    }
}

SerialPort::Status SerialPort::Read(uint8_t* buffer, std::size_t size, int timeout_ms, std::size_t* done) noexcept {
    std::size_t got = 0;
    // Zeroed first so it holds a valid count on every return, including an early Error.
    if (done) *done = 0;
    if (fd_ < 0) return Status::Error;
    // kForever becomes -1, which Wait takes as no deadline; a timeout of 0 gives a deadline
    // already reached, so a non-empty read returns Timeout at once.
    const int64_t deadline = timeout_ms == kForever ? -1 : NowMs() + timeout_ms;
    while (got < size) {
        Status s = Wait(POLLIN, deadline);
        if (s != Status::Ok) {
            if (done) *done = got;
            return s;
        }
        ssize_t n = ::read(fd_, buffer + got, size - got);
        if (n > 0) {
            got += std::size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        } else {
            // POLLHUP with nothing to read: the other end of a pseudo-terminal
            // is closed. Wait a little instead of spinning, then try again.
            if (n == 0 || errno == EIO) {
                pollfd w{wake_fd_, POLLIN, 0};
                // Waits at most 50 ms, cut to what is left of the deadline, while still watching
                // the wake-up event; 20 ms left gives a 20 ms wait.
                int wait = deadline < 0 ? 50 : int(std::min<int64_t>(50, std::max<int64_t>(0, deadline - NowMs())));
                if (::poll(&w, 1, wait) > 0) {
                    if (done) *done = got;
                    return Status::Interrupted;
                }
                if (deadline >= 0 && NowMs() >= deadline) {
                    if (done) *done = got;
                    return Status::Timeout;
                }
                continue;
            }
            if (done) *done = got;
            return Status::Error;
        }
    }
    if (done) *done = got;
    return Status::Ok;
}

SerialPort::Status SerialPort::Write(const uint8_t* data, std::size_t size, int timeout_ms) noexcept {
    if (fd_ < 0) return Status::Error;
    // Write is tried first, and POLLOUT is awaited only when the driver takes nothing (EAGAIN or a
    // zero write).
    const int64_t deadline = timeout_ms == kForever ? -1 : NowMs() + timeout_ms;
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::write(fd_, data + sent, size - sent);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return Status::Error;
        Status s = Wait(POLLOUT, deadline);
        if (s != Status::Ok) return s;
    }
    return Status::Ok;
}

SerialPort::Status SerialPort::Drain(int timeout_ms) noexcept {
    if (fd_ < 0) return Status::Error;
    // The deadline is always finite: a negative timeout_ms returns Timeout at the first check that
    // finds bytes queued.
    const int64_t deadline = NowMs() + timeout_ms;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return Status::Error;
        if (queued <= 0) return Status::Ok;
        int64_t left = deadline - NowMs();
        if (left <= 0) return Status::Timeout;
        // Poll the queue every millisecond; the wake-up event ends the wait.
        pollfd w{wake_fd_, POLLIN, 0};
        if (::poll(&w, 1, int(std::min<int64_t>(left, 1))) > 0) return Status::Interrupted;
    }
}

bool SerialPort::Pause(int ms) noexcept {
    // Without an open port there is no event to wait on, so it returns false at once.
    if (wake_fd_ < 0) return false;
    const int64_t deadline = NowMs() + ms;
    for (;;) {
        int64_t left = deadline - NowMs();
        if (left <= 0) return true;
        pollfd w{wake_fd_, POLLIN, 0};
        // EINTR loops with the time left recomputed; other poll errors end the pause as if it had
        // run out.
        int n = ::poll(&w, 1, int(left));
        if (n > 0) return false;
        if (n < 0 && errno != EINTR) return true;
    }
}

int SerialPort::OutputQueued() const noexcept {
    int queued = 0;
    // INT_MAX for a closed or failing port means a caller waiting for an empty queue never takes
    // that port for drained.
    if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &queued) != 0) return std::numeric_limits<int>::max();
    return queued;
}

void SerialPort::PurgeReceive() noexcept {
    // TCIFLUSH drops bytes received but not read; PurgeTransmit's TCOFLUSH drops bytes written but
    // not sent.
    if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

void SerialPort::PurgeTransmit() noexcept {
    if (fd_ >= 0) ::tcflush(fd_, TCOFLUSH);
}

void SerialPort::Interrupt() noexcept {
    if (wake_fd_ < 0) return;
    uint64_t one = 1;
    // Each call adds 1 to the eventfd counter; one read in ClearInterrupt resets it to zero
    // however many calls came before.
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void SerialPort::ClearInterrupt() noexcept {
    if (wake_fd_ < 0) return;
    uint64_t value;
    // With a zero counter this non-blocking read fails with EAGAIN and changes nothing.
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &value, sizeof value);
}

void SerialPort::Close() noexcept {
    // With both set to -1, later calls return Error or do nothing, and a second Close does
    // nothing.
    if (fd_ >= 0) ::close(fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    fd_ = -1;
    wake_fd_ = -1;
}

}  // namespace qx::platform
