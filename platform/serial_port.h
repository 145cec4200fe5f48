// A serial port in raw 8N1 mode for the board link. Reads and writes wait
// with deadlines in place of the Windows time-outs; a reader blocked in
// Read() is woken by Interrupt() from another thread, so that the link can
// stop and join its threads before the descriptor is closed.
// Works on a real /dev/ttyS*, a USB adapter and a pseudo-terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::platform {

class SerialPort {
public:
    enum class Status { Ok, Timeout, Interrupted, Error };
    static constexpr int kForever = -1;

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device exclusively (a second opener gets EBUSY) and sets
    // raw 8N1 at `baud`, no flow control, no echo, no line discipline, with
    // DTR and RTS held off (the rack's line uses neither).
    bool Open(const std::string& device, int baud, std::string* error = nullptr);
    bool is_open() const noexcept { return fd_ >= 0; }

    // Reads exactly `size` bytes unless the deadline passes (Timeout, with
    // `*done` telling how many arrived), Interrupt() is called or the line
    // fails. timeout_ms = kForever waits without limit.
    Status Read(uint8_t* buffer, std::size_t size, int timeout_ms, std::size_t* done = nullptr) noexcept;
    // Writes all bytes within the deadline.
    Status Write(const uint8_t* data, std::size_t size, int timeout_ms) noexcept;

    // Waits until the driver has sent every written byte (the output queue
    // is empty), Timeout when it has not by the deadline.
    Status Drain(int timeout_ms) noexcept;
    // Bytes written but not yet sent by the driver; a large number when
    // that cannot be told.
    int OutputQueued() const noexcept;

    // Waits `ms`; false when Interrupt() ends the wait.
    bool Pause(int ms) noexcept;

    void PurgeReceive() noexcept;
    void PurgeTransmit() noexcept;

    // Wakes a blocked Read()/Write() with Interrupted; stays in force until
    // ClearInterrupt(), so a reader that was about to block sees it too.
    void Interrupt() noexcept;
    void ClearInterrupt() noexcept;

    // Closes the descriptor. Callers stop their reader threads first.
    void Close() noexcept;

private:
    Status Wait(short events, int64_t deadline_ms) noexcept;
    int fd_ = -1;
    int wake_fd_ = -1;
};

}  // namespace qx::platform
