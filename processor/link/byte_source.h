// Where the receive state machines take their bytes from: the serial port in
// the link, a buffer in the fuzzers and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/serial_port.h"

namespace qx::link {

using ReadStatus = platform::SerialPort::Status;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // As SerialPort::Read: exactly `size` bytes, or a status with `*done` set.
    virtual ReadStatus Read(uint8_t* buffer, std::size_t size, int timeout_ms, std::size_t* done) = 0;
    virtual void PurgeReceive() = 0;
    // Waits `ms` before a failed read is tried again; false when the line is
    // being stopped.
    virtual bool Pause(int ms) {
        (void)ms;
        return true;
    }
};

// Read errors in a row on the line. A port that keeps failing (a removed
// adapter) is logged once when the failing starts and once when it ends,
// not at every retry.
class ReadErrorEpisode {
public:
    // Counts an error; true for the first of an episode (the one to log).
    bool Begin() noexcept { return errors_++ == 0; }
    // A read worked: the errors of the episode that ended (0: none).
    unsigned End() noexcept {
        unsigned n = errors_;
        errors_ = 0;
        return n;
    }

private:
    unsigned errors_ = 0;
};

class PortSource final : public ByteSource {
public:
    explicit PortSource(platform::SerialPort& port) : port_(port) {}
    ReadStatus Read(uint8_t* buffer, std::size_t size, int timeout_ms, std::size_t* done) override {
        return port_.Read(buffer, size, timeout_ms, done);
    }
    void PurgeReceive() override { port_.PurgeReceive(); }
    bool Pause(int ms) override { return port_.Pause(ms); }

private:
    platform::SerialPort& port_;
};

// A buffer as a line: reads past its end end with Interrupted, so a state
// machine run over it stops there.
class BufferSource final : public ByteSource {
public:
    BufferSource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    ReadStatus Read(uint8_t* buffer, std::size_t size, int, std::size_t* done) override {
        std::size_t n = size_ - pos_ < size ? size_ - pos_ : size;
        for (std::size_t i = 0; i < n; ++i) buffer[i] = data_[pos_ + i];
        pos_ += n;
        if (done) *done = n;
        if (n == size) return ReadStatus::Ok;
        return pos_ >= size_ && n == 0 ? ReadStatus::Interrupted : ReadStatus::Timeout;
    }
    void PurgeReceive() override {}
    bool at_end() const noexcept { return pos_ >= size_; }
    std::size_t position() const noexcept { return pos_; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace qx::link
