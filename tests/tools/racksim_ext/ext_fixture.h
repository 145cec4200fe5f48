// A rack with one AEXT8 board (address 1) on a pseudo-terminal, its phones
// connected, and the processor's end of the line read frame by frame.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "tools/racksim/rack.h"
#include "tools/racksim_boards/boards.h"
#include "tools/racksim_boards/extension_sim.h"

namespace qx::racksim::boards::test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

inline Message Msg(const Bytes& b) {
    Message m;
    for (std::size_t i = 0; i < b.size() && i < kMessageSize; ++i) m.bytes[i] = b[i];
    return m;
}

inline Bytes BytesOf(const Message& m) { return Bytes(m.bytes.begin(), m.bytes.begin() + m.length()); }

class ExtRack : public ::testing::Test {
protected:
    static constexpr uint8_t kBoard = 1;

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(rack_.Start({}, &error)) << error;
        ASSERT_TRUE(line_.Open(rack_.device(), 115200, &error)) << error;
        auto board = MakeBoard(kBoard, type::AEXT8, 0);
        board_ = board.get();
        sim_.Add(board);
        sim_.Attach(rack_);
        ConnectPhones(sim_, rack_);
        for (auto& p : Phones(sim_)) p->SetDigitGaps(0ms, 0ms);
    }

    std::shared_ptr<ExtensionSim> Phone(uint8_t line) { return PhoneAt(sim_, kBoard, line); }

    // A message from the processor straight to the phone on `line`, on this thread.
    void Deliver(uint8_t line, const Bytes& bytes) {
        Message m = Msg(bytes);
        m.bytes[0] = kBoard;
        m.bytes[1] = uint8_t(line + 1);
        Phone(line)->OnTaskMessage(m, *board_, rack_);
    }

    // The next message the rack sends to the processor (idle frames skipped).
    Bytes Next(int timeout_ms = 2000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            uint8_t b;
            if (line_.Read(&b, 1, 50) != platform::SerialPort::Status::Ok) continue;
            auto r = decoder_.Feed(b);
            if (r.message) return BytesOf(*r.message);
        }
        return {};
    }

    Rack rack_;
    platform::SerialPort line_;  // the processor's end
    DecoderV2 decoder_;
    SimRack sim_;
    SimBoard* board_ = nullptr;
};

}  // namespace qx::racksim::boards::test
