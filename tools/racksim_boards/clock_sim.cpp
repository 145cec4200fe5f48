/*
 * Simulates the real-time clock task of a board: its time is the host's local time plus an offset,
 * and that offset is moved whenever a test or the processor sets a new time. OnTaskMessage sorts
 * clock messages into reads and writes under the mutex. Each read is answered through SendTime
 * with the running flag and the time in BCD; the answer is sent only after the lock is released,
 * because SendTime takes the same lock. Every handled message wakes the condition variable, and
 * WaitUntil uses it to let tests block until a condition holds.
 */
#include "tools/racksim_boards/clock_sim.h"

#include <ctime>

namespace qx::racksim::boards {

namespace {

// Packs the last two decimal digits into BCD, tens in the high nibble: 24 gives 0x24, and 2024
// first becomes 24 at the caller; 123 gives 0x23.
uint8_t Bcd(int v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }
// Inverse of Bcd: 0x59 gives 5 * 10 + 9 = 59. Nibbles above 9 are not rejected.
int FromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

// Seconds since the epoch of a calendar time read as local time; tm_isdst -1 lets mktime decide
// whether daylight saving applies.
std::time_t LocalSeconds(const ClockTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

// Only a FIO4 at an address divisible by 32 has a clock: address 32 gives task 17, address 33
// gives 0.
uint8_t ClockTaskOf(uint8_t board_type, uint8_t address) {
    return board_type == type::FIO4 && address % 32 == 0 ? 17 : 0;
}

void ClockSim::OnTaskMessage(const Message& m, SimBoard&, Rack& rack) {
    // Messages of another opcode, or shorter than the 13 bytes that hold the seven data bytes
    // 6..12, are ignored without being counted.
    if (m.opcode() != kOpClock || m.length() < 13) return;
    bool answer = false;
    {
        std::lock_guard g(mutex_);
        if (m.bytes[6] == 1) {
            ++reads_;
            answer = answering_;
        } else if (m.bytes[6] == 0) {
            // A write carries the year as two BCD digits after 2000, followed by month, day, hour,
            // minute and second. A write also starts a stopped clock and gets no answer.
            ClockTime t{2000 + FromBcd(m.bytes[7]), FromBcd(m.bytes[8]),  FromBcd(m.bytes[9]),
                        FromBcd(m.bytes[10]),      FromBcd(m.bytes[11]), FromBcd(m.bytes[12])};
            writes_.push_back(t);
            offset_ = std::chrono::seconds(LocalSeconds(t) - std::time(nullptr));
            running_ = true;
        }
    }
    // Waiters are woken for reads and writes alike, and also for an unknown byte 6 that changed
    // nothing.
    changed_.notify_all();
    // Sent outside the lock, because SendTime locks mutex_ again.
    if (answer) SendTime(rack);
}

ClockTime ClockSim::Now() const {
    std::time_t now;
    {
        std::lock_guard g(mutex_);
        // The offset is added to the host's current time, so the clock keeps advancing even while
        // stopped; SetRunning changes only the flag that is reported.
        now = std::time(nullptr) + offset_.count();
    }
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void ClockSim::Set(const ClockTime& t) {
    std::lock_guard g(mutex_);
    offset_ = std::chrono::seconds(LocalSeconds(t) - std::time(nullptr));
}

void ClockSim::SetRunning(bool running) {
    std::lock_guard g(mutex_);
    running_ = running;
}

void ClockSim::SetAnswering(bool on) {
    std::lock_guard g(mutex_);
    answering_ = on;
}

int ClockSim::reads() const {
    std::lock_guard g(mutex_);
    return reads_;
}

std::vector<ClockTime> ClockSim::Writes() const {
    std::lock_guard g(mutex_);
    return writes_;
}

bool ClockSim::WaitUntil(const std::function<bool(const ClockSim&)>& done, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock g(mutex_);
    while (true) {
        // `done` is called without the lock because it reads through the locking accessors. A
        // wakeup without a change just runs the loop again, and after the deadline `done` gets one
        // last check.
        g.unlock();
        if (done(*this)) return true;
        g.lock();
        if (changed_.wait_until(g, deadline) == std::cv_status::timeout) {
            g.unlock();
            return done(*this);
        }
    }
}

void ClockSim::SendAnswer(Rack& rack, const uint8_t (&b)[7]) const {
    // A header of six bytes (length 13 and the clock opcode at bytes 4 and 5) is followed by the
    // seven given bytes at 6..12.
    rack.Send(Message::Of({0, 0, board_, task_, 13, kOpClock, b[0], b[1], b[2], b[3], b[4], b[5], b[6]}));
}

void ClockSim::SendTime(Rack& rack) const {
    bool running;
    {
        std::lock_guard g(mutex_);
        // The running flag is copied under the lock and released before Now, which takes the lock
        // itself.
        running = running_;
    }
    ClockTime t = Now();
    const uint8_t bytes[7] = {uint8_t(running ? 1 : 0), Bcd(t.year - 2000), Bcd(t.month), Bcd(t.day),
                              Bcd(t.hour),              Bcd(t.minute),      Bcd(t.second)};
    SendAnswer(rack, bytes);
}

// Null when no board is at the address, when its type has no clock task, or when the task there is
// not a ClockSim.
std::shared_ptr<ClockSim> ClockOf(const SimRack& rack, uint8_t address) {
    auto board = rack.At(address);
    if (!board) return nullptr;
    const uint8_t task = ClockTaskOf(board->board_type(), address);
    return task ? std::dynamic_pointer_cast<ClockSim>(board->TaskAt(task)) : nullptr;
}

}  // namespace qx::racksim::boards
