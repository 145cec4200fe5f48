/*
 * Builds and reads version-1 frames. EncodeV1 writes the start flag, length, ack/rep and number
 * bytes, the message, a 16-bit byte sum (high byte first) and the stop flag. V1FrameReader::Read
 * hunts byte by byte for the start flag, reads the length byte, then reads the rest of the frame
 * as one block. It checks length, stop flag and checksum in that order. Failed reads while hunting
 * form one episode, so only the first failure and the recovery are logged.
 */
#include "processor/link/v1_receiver.h"

#include <cstring>

#include "processor/frame/log.h"

namespace qx::link {

using frame::LogF;
using frame::WriteLog;

std::size_t EncodeV1(const uint8_t* message, uint8_t length, uint8_t ack_rep, uint8_t number, uint8_t* out) noexcept {
    // The sum covers at most 255 bytes, so it stays at or below 255 * 255 = 65025 and fits the two
    // checksum bytes without loss.
    unsigned sum = 0;
    out[0] = kV1Start;
    out[1] = length;
    out[2] = ack_rep;
    out[3] = number;
    for (int i = 0; i < length; ++i) {
        out[4 + i] = message[i];
        sum += message[i];
    }
    out[4 + length] = uint8_t(sum >> 8);
    out[5 + length] = uint8_t(sum);
    out[6 + length] = kV1Stop;
    // Example: a 3-byte message fills out[0] to out[9] and returns 3 + 7 = 10.
    return std::size_t(length) + kV1Overhead;
}

V1FrameReader::Result V1FrameReader::Read(ByteSource& source) {
    for (;;) {
        uint8_t byte = 0;
        // The hunt waits with no time limit; only an interrupt or an error breaks into it.
        ReadStatus s = source.Read(&byte, 1, platform::SerialPort::kForever, nullptr);
        if (s == ReadStatus::Interrupted) return Result::Stopped;
        // A failed read while hunting is purged and the hunt goes on.
        if (s == ReadStatus::Error) {
            // The line is purged and the port rested for kErrorPauseMs before the hunt goes on; a
            // failed pause stops the reader.
            source.PurgeReceive();
            if (hunt_errors_.Begin()) WriteLog("PCCP_COM_Unit: #11 RX Thread: Read I/O overlapped error", 2);
            if (!source.Pause(kErrorPauseMs)) return Result::Stopped;
            continue;
        }
        if (s != ReadStatus::Ok) continue;
        // The first good read ends the error episode; a recovery line is logged only when more
        // than one read failed.
        if (unsigned n = hunt_errors_.End(); n > 1)
            LogF(2, "PCCP_COM_Unit: #11a RX Thread: Line readable again after %u read errors", n);
        if (byte == kV1Start) break;
    }
    frame_[0] = kV1Start;
    std::size_t got = 0;
    // The length byte must follow the start flag within 100 ms, or the frame counts as having no
    // length.
    ReadStatus s = source.Read(frame_ + 1, 1, 100, &got);
    if (s == ReadStatus::Interrupted) return Result::Stopped;
    if (s == ReadStatus::Error) {
        source.PurgeReceive();
        WriteLog("PCCP_COM_Unit: #12 RX Thread: Read I/O overlapped error", 2);
        // No length byte came either: reported as such (#20).
        return Result::LengthMissing;
    }
    if (s != ReadStatus::Ok || got != 1) {
        source.PurgeReceive();
        return Result::LengthMissing;
    }
    const int length = frame_[1];
    // Checked before the block read so that it can never run past frame_, which holds
    // kHdlcMaxLength + 7 bytes.
    if (length > kHdlcMaxLength) return Result::TooLong;
    // Reads ack/rep, number, data, both sum bytes and the stop flag together. The time allowed
    // grows with length: 10 data bytes allow 1500 ms.
    s = source.Read(frame_ + 2, std::size_t(length) + 5, 100 * length + 500, &got);
    if (s == ReadStatus::Interrupted) return Result::Stopped;
    if (s == ReadStatus::Error) {
        source.PurgeReceive();
        WriteLog("PCCP_COM_Unit: #13 RX Thread: Read I/O overlapped error", 2);
        return Result::ReadError;
    }
    if (s != ReadStatus::Ok || got != std::size_t(length) + 5) {
        source.PurgeReceive();
        return Result::ShortBlock;
    }
    // The stop flag is checked first, so a frame with a wrong stop flag and a wrong sum reports
    // StopFlag.
    if (frame_[6 + length] != kV1Stop) return Result::StopFlag;
    unsigned sum = 0;
    for (int i = 0; i < length; ++i) sum += frame_[4 + i];
    // Data bytes 0x80 and 0x90 sum to 0x110, so the frame must carry 0x01 then 0x10.
    if (frame_[4 + length] != uint8_t(sum >> 8) || frame_[5 + length] != uint8_t(sum)) return Result::Checksum;
    return Result::Frame;
}

}  // namespace qx::link
