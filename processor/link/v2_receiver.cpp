/*
 * Runs the version-2 receive machine one read per Step call. Hunt shifts bytes through a four-byte
 * window until it holds a valid header. Header reads a whole header at once while frames follow
 * each other back to back. Data reads the message, checks its 8-bit sum and passes it to the sink.
 * The data bytes of a frame that failed its checksum are kept in held_ and read again before the
 * line, so a good frame inside them is still found. Each failure returns the machine to Hunt and
 * counts a resync.
 */
#include "processor/link/v2_receiver.h"

#include <algorithm>
#include <cstring>

#include "processor/frame/log.h"

namespace qx::link {

using frame::LogF;
using frame::WriteLog;

void V2Receiver::Resync(bool keep_window) noexcept {
    // With keep_window set, the caller's filled_ stays, and hunting goes on from the bytes already
    // in the window.
    if (!keep_window) filled_ = 0;
    ++resyncs_;
    state_ = State::Hunt;
}

void V2Receiver::ReadFailed(ByteSource& source) {
    source.PurgeReceive();
    if (read_errors_.Begin()) WriteLog("PCCP_COM_Unit: #11 RX Thread: Read I/O overlapped error", 2);
}

void V2Receiver::ReadWorked() {
    if (unsigned n = read_errors_.End(); n > 1)
        LogF(2, "PCCP_COM_Unit: #11a RX Thread: Line readable again after %u read errors", n);
}

ReadStatus V2Receiver::Read(ByteSource& source, uint8_t* buffer, std::size_t size, int timeout_ms, std::size_t* done) {
    // Held bytes are served first, and the line supplies only the rest. With 3 bytes held and 4
    // asked for, 3 are copied and 1 is read, and done reports 4 once that read delivers.
    std::size_t n = std::min(size, held_size_ - held_pos_);
    std::memcpy(buffer, held_ + held_pos_, n);
    held_pos_ += n;
    std::size_t more = 0;
    // When the held bytes cover the whole request, the line is not read and the status is Ok.
    ReadStatus s = n == size ? ReadStatus::Ok : source.Read(buffer + n, size - n, timeout_ms, &more);
    if (done) *done = n + more;
    return s;
}

ReadStatus V2Receiver::Step(ByteSource& source, V2RxSink& sink) {
    switch (state_) {
        case State::Hunt: {
            uint8_t byte = 0;
            ReadStatus s = Read(source, &byte, 1, platform::SerialPort::kForever, nullptr);
            if (s == ReadStatus::Error) ReadFailed(source);
            if (s != ReadStatus::Ok) return s;
            ReadWorked();
            // Shifting left drops the oldest byte, so window_ always holds the last four bytes in
            // arrival order.
            std::memmove(window_, window_ + 1, 3);
            window_[3] = byte;
            // HeaderValid needs filled_ == 4, so a header is never taken from a zeroed window or
            // from bytes left over after a full reset.
            if (filled_ < 4) ++filled_;
            if (!HeaderValid()) return s;
            length_ = window_[2];
            checksum_ = window_[3];
            filled_ = 0;
            // A zero-length header is an empty frame: the machine stays in step and reads the next
            // header whole.
            state_ = length_ == 0 ? State::Header : State::Data;
            return s;
        }
        case State::Header: {
            std::size_t got = 0;
            ReadStatus s = Read(source, window_, 4, platform::SerialPort::kForever, &got);
            if (s == ReadStatus::Error) ReadFailed(source);
            else if (got > 0) ReadWorked();
            if (s != ReadStatus::Ok) {
                // Only bytes that arrived count; hunt on from them.
                if (got > 0 && got < 4) {
                    // The bytes that arrived move to the end of the window, where Hunt would have
                    // put them. After 2 bytes, window_[2..3] holds them and filled_ is 2.
                    std::memmove(window_ + 4 - got, window_, got);
                    filled_ = int(got);
                } else {
                    filled_ = 0;
                }
                // An interrupt only stops; any other failed read counts a resync and hunts on from
                // the bytes kept.
                if (s != ReadStatus::Interrupted) Resync(true);
                return s;
            }
            filled_ = 4;
            if (!HeaderValid()) {
                // A frame may start inside these four bytes: hunt on from them.
                Resync(true);
                return s;
            }
            // A valid empty header leaves the state at Header for the next one.
            if (window_[2] > 0) {
                length_ = window_[2];
                checksum_ = window_[3];
                filled_ = 0;
                state_ = State::Data;
            }
            return s;
        }
        case State::Data: {
            // Cleared so that no byte of an earlier frame lingers after a short read.
            std::memset(data_, 0, sizeof data_);
            std::size_t got = 0;
            // The time allowed grows with length: 20 bytes get 300 ms.
            ReadStatus s = Read(source, data_, length_, 10 * length_ + 100, &got);
            if (s == ReadStatus::Interrupted) return s;
            if (s == ReadStatus::Error) {
                source.PurgeReceive();
                WriteLog("PCCP_COM_Unit: #13 RX Thread: Read I/O overlapped error", 2);
            } else if (s == ReadStatus::Ok && got == length_) {
                if (Sum8(data_, length_) == checksum_) {
                    // The fifth message byte is compared with the frame length; a mismatch is only
                    // logged, and the message is still delivered.
                    if (length_ >= 5 && data_[4] != length_)
                        LogF(2, "PCCP_COM_Unit: #22 RX Thread: Frame length %d differs from message length %d",
                             length_, data_[4]);
                    // After a delivery the link is in step, so the next four bytes are read as a
                    // header.
                    if (sink.Deliver(data_, length_)) {
                        state_ = State::Header;
                        filled_ = 0;
                        return s;
                    }
                    // A refused message is dropped and the machine resyncs from an empty window.
                    WriteLog("PCCP_COM_Unit: #14 RX Thread: Receive buffer full", 2);
                } else {
                    WriteLog("PCCP_COM_Unit: #16 RX Thread: Checksum error", 2);
                    // Unread held bytes come after these data bytes on the line.
                    const std::size_t rest = held_size_ - held_pos_;
                    // Example: with 2 unread held bytes and a length of 10, those bytes move to
                    // held_[10..11], the data goes in front, and held_size_ becomes 12.
                    std::memmove(held_ + length_, held_ + held_pos_, rest);
                    std::memcpy(held_, data_, length_);
                    held_size_ = length_ + rest;
                    held_pos_ = 0;
                }
            } else {
                source.PurgeReceive();
                WriteLog("PCCP_COM_Unit: #18 RX Thread: Error reading the data block", 2);
            }
            // Every failure in Data empties the window. After a checksum failure, the next hunt
            // starts on the held data bytes.
            Resync(false);
            return s;
        }
    }
    // Reached only for a state value outside the enum.
    return ReadStatus::Error;
}

}  // namespace qx::link
