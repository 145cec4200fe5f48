// The logic of the link debug windows, without Qt: filters, the memo lines,
// the counters, Freeze/Run and the V1 error insertion. The link threads call
// it from any thread; while the window is closed each call returns at once.
// The Qt window registers a change callback and reads a snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qx::link {

class LinkDebugModel {
public:
    enum class Version { V1, V2 };
    static constexpr int kMemoLines = 21;
    static constexpr std::size_t kLineLimit = 100;

    // Positions of the V1 "Insert error" buttons.
    enum class ErrorAt : int8_t { None = -1, StartFlag, Length, AckRep, Msg, HdlcData, CheckSum, StopFlag };

    struct Snapshot {
        std::vector<std::string> lines;
        // V2: send, tx buffered, received, rx buffered, resyncs.
        // V1: send, repeats, tx buffered, received, repeat req., rx buffered.
        std::vector<std::string> counters;
        std::string last_error;
        bool frozen = false;
        uint8_t board = 255, task = 255, opcode = 255;
        bool hdlc_only = false;
    };

    explicit LinkDebugModel(Version version) : version_(version) {}

    // Window shown / closed. Opening starts an empty memo.
    void SetOpen(bool open);
    bool open() const noexcept { return open_.load(std::memory_order_acquire); }
    // Called (outside the model's lock) after every visible change.
    void SetChanged(std::function<void()> changed);

    // Filter boxes: the text read as a number, stored as one byte. False (value
    // kept) when the text is no number.
    bool SetFilter(char which, std::string_view text);  // 'b', 't', 'o'
    void ToggleFreeze();
    void SetHdlcOnly(bool on);

    // V2: one shown message (bytes 0..L-1) and the counters after it.
    void ShowV2(bool transmitted, const uint8_t* message, std::size_t length, uint32_t a, uint32_t b, uint32_t c);
    // V1: one shown frame (L + 7 bytes) and the counters after it.
    void ShowV1(bool transmitted, const uint8_t* frame, std::size_t frame_length, uint32_t a, uint32_t b, uint32_t c);
    void SetLastError(std::string_view text);

    // V1 error insertion: requested by a button, taken once by the transmitter.
    void RequestError(ErrorAt at) { error_at_.store(int8_t(at)); }
    ErrorAt TakeError() { return ErrorAt(error_at_.exchange(int8_t(ErrorAt::None))); }

    Snapshot Take() const;

    // "TX: 09 ,00 ,..." style line of `n` bytes after `prefix`, cut with ">>".
    static std::string FormatLine(std::string_view prefix, const uint8_t* bytes, std::size_t n);

private:
    void AddLine(std::string line);
    bool Passes(const uint8_t* message, std::size_t length, bool transmitted) const;
    void Notify();

    const Version version_;
    std::atomic<bool> open_{false};
    std::atomic<int8_t> error_at_{int8_t(ErrorAt::None)};
    mutable std::mutex mutex_;
    std::function<void()> changed_;
    std::vector<std::string> lines_;
    std::vector<std::string> counters_;
    std::string last_error_;
    bool frozen_ = false;
    bool hdlc_only_ = false;
    uint8_t board_ = 255, task_ = 255, opcode_ = 255;
};

}  // namespace qx::link
