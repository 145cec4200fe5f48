/*
 * Keeps the debug windows' state behind one mutex, so any link thread can add lines and counters
 * while the Qt side takes snapshots. Each change ends with Notify, which copies the callback under
 * the lock and calls it after releasing the lock, so the callback can call Take without deadlock.
 * Filters compare a message's board, task and opcode bytes, where 255 means any value. A frozen or
 * closed model ignores new traffic.
 */
#include "processor/link/link_debug.h"

#include <cstdio>
#include <cstdlib>

namespace qx::link {

void LinkDebugModel::SetOpen(bool open) {
    {
        std::lock_guard g(mutex_);
        // Only the change from closed to open clears the memo and the last error; opening a model
        // that is already open keeps them.
        if (open && !open_.load()) {
            lines_.clear();
            last_error_.clear();
        }
        open_.store(open, std::memory_order_release);
    }
    Notify();
}

void LinkDebugModel::SetChanged(std::function<void()> changed) {
    std::lock_guard g(mutex_);
    changed_ = std::move(changed);
}

void LinkDebugModel::Notify() {
    std::function<void()> f;
    {
        std::lock_guard g(mutex_);
        f = changed_;
    }
    if (f) f();
}

bool LinkDebugModel::SetFilter(char which, std::string_view text) {
    std::string s(text);
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // The whole text must be a number. The value is then cut to one byte, so "300" stores 44 and
    // "-1" stores 255, which turns that filter off.
    if (s.empty() || end == s.c_str() || *end != '\0') return false;
    std::lock_guard g(mutex_);
    uint8_t b = uint8_t(v);
    if (which == 'b') board_ = b;
    else if (which == 't') task_ = b;
    else opcode_ = b;
    return true;
}

void LinkDebugModel::ToggleFreeze() {
    {
        std::lock_guard g(mutex_);
        frozen_ = !frozen_;
    }
    Notify();
}

void LinkDebugModel::SetHdlcOnly(bool on) {
    std::lock_guard g(mutex_);
    hdlc_only_ = on;
}

std::string LinkDebugModel::FormatLine(std::string_view prefix, const uint8_t* bytes, std::size_t n) {
    std::string line(prefix);
    char cell[8];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(cell, sizeof cell, "%02X ,", bytes[i]);
        line += cell;
        // Each byte adds 4 characters. With the 4-character "TX: " prefix, the line passes 100
        // after the 25th byte, which is then followed by ">>".
        if (line.size() > kLineLimit) {
            line += ">>";
            break;
        }
    }
    return line;
}

bool LinkDebugModel::Passes(const uint8_t* m, std::size_t length, bool transmitted) const {
    // A byte beyond length reads as -1, which no filter value matches, so a set filter rejects a
    // message too short to hold that field. Transmitted messages are filtered on destination bytes
    // 0/1 and received ones on source bytes 2/3; the opcode is byte 5.
    auto byte = [&](std::size_t i) { return i < length ? int(m[i]) : -1; };
    const int b = byte(transmitted ? 0 : 2), t = byte(transmitted ? 1 : 3), o = byte(5);
    return (board_ == 255 || board_ == b) && (task_ == 255 || task_ == t) && (opcode_ == 255 || opcode_ == o);
}

void LinkDebugModel::AddLine(std::string line) {
    // Keeps the newest 21 lines by dropping the first.
    if (int(lines_.size()) >= kMemoLines) lines_.erase(lines_.begin());
    lines_.push_back(std::move(line));
}

void LinkDebugModel::ShowV2(bool transmitted, const uint8_t* message, std::size_t length, uint32_t a, uint32_t b,
                            uint32_t c) {
    if (!open()) return;
    {
        std::lock_guard g(mutex_);
        if (frozen_ || !Passes(message, length, transmitted)) return;
        AddLine(FormatLine(transmitted ? "TX: " : "                           RX: ", message, length));
        if (counters_.size() != 5) counters_.assign(5, "0");
        auto put = [&](int i, uint32_t v) { counters_[i] = std::to_string(v); };
        if (transmitted) {
            put(0, a);
            put(1, b);
        } else {
            put(2, a);
            put(3, b);
            put(4, c);
        }
    }
    Notify();
}

void LinkDebugModel::ShowV1(bool transmitted, const uint8_t* frame, std::size_t frame_length, uint32_t a, uint32_t b,
                            uint32_t c) {
    if (!open() || frame_length < 7) return;
    {
        std::lock_guard g(mutex_);
        // The HDLC data starts 4 bytes into the frame, and the frame carries 7 bytes besides it: a
        // 17-byte frame is filtered on the 10 bytes at offsets 4..13.
        const uint8_t* data = frame + 4;
        const std::size_t length = frame_length - 7;
        if (frozen_ || !Passes(data, length, transmitted)) return;
        const char* prefix = transmitted ? "TX: " : "RX: ";
        AddLine(hdlc_only_ ? FormatLine(prefix, data, length) : FormatLine(prefix, frame, frame_length));
        if (counters_.size() != 6) counters_.assign(6, "0");
        auto put = [&](int i, uint32_t v) { counters_[i] = std::to_string(v); };
        int base = transmitted ? 0 : 3;
        put(base, a);
        put(base + 1, b);
        put(base + 2, c);
    }
    Notify();
}

void LinkDebugModel::SetLastError(std::string_view text) {
    if (!open()) return;
    {
        std::lock_guard g(mutex_);
        last_error_ = text;
    }
    Notify();
}

LinkDebugModel::Snapshot LinkDebugModel::Take() const {
    std::lock_guard g(mutex_);
    Snapshot s;
    s.lines = lines_;
    s.counters = counters_;
    // Before the first shown message counters_ is empty, so the snapshot still carries the
    // version's 5 or 6 zero counters.
    if (s.counters.empty()) s.counters.assign(version_ == Version::V2 ? 5 : 6, "0");
    s.last_error = last_error_;
    s.frozen = frozen_;
    s.board = board_;
    s.task = task_;
    s.opcode = opcode_;
    s.hdlc_only = hdlc_only_;
    return s;
}

}  // namespace qx::link
