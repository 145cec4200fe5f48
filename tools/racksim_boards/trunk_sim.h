// A simulated public network on one analogue trunk line of an FIO board. It
// plays the board's side of the line: it sends the line status (ringing in a
// settable on/off pattern, line feed and polarity, call-progress tones heard
// on the line, digits a caller dials after the trunk answered) and answers
// the processor's seizure (number), port status (a PCM channel acknowledge
// when a channel is brought or switched on) and digits to the line, which it
// keeps and also reports back as dialled digits, the way the board does.
//
// The far end: Answer() reverses the polarity and ends the ringing tone,
// HangUp() plays busy tone; a test or script sends each tone or line feed
// change itself when it needs another order.
//
// The first line configuration is answered with the line's status (its
// line feed), as a board reports its lines when they are configured.
//
// Every status carries the current call-progress result in byte 9 and the
// line feed in byte 7. The ringing flag latches in the processor until a
// status with no flag at all, which StopRinging sends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/racksim/rack.h"
#include "tools/racksim_boards/boards.h"

namespace qx::racksim::boards {

namespace fio_line_op {
constexpr uint8_t Number = 0x40, SeizureAck = 0x41, PortStatus = 0x42, DigitsToLine = 0x43, LineStatus = 0x44,
                  LineConfig = 0x45, PcmAck = 0x47;
}
namespace fio_line_flag {
constexpr uint8_t BlockSwitch = 0x01, EmInput = 0x02, MeterPulse = 0x04, Ringing = 0x08, LineFeed = 0x10,
                  Digit = 0x20, Cpd = 0x40;
}
namespace line_cpd {
constexpr uint8_t NoTone = 0, DialTone = 1, BusyTone = 2, RingingTone = 3, FaxTone = 4;
}
// Trunk family states as the port status carries them.
namespace trunk_state {
constexpr uint8_t Blocked = 0, Idle = 1, ErrorRelease = 3, DialIncoming = 4, WaitForBanswerIncoming = 5,
                  ConversationIncoming = 6, DialOutgoing = 7, WaitForBanswerOutgoing = 8, ConversationOutgoing = 9,
                  Paging = 11, Parked = 12;
}

// Port status (opcode 0x42) of the trunk family.
struct FioPortStatus {
    uint8_t state = 0, pcm = 63, tone = 0, red = 0, yellow = 0, line_control = 0, audio = 0;
    uint8_t channel() const { return pcm & 63; }
    bool rx() const { return pcm & 128; }
    bool tx() const { return pcm & 64; }
    bool hook_off() const { return line_control & 1; }
    bool operator==(const FioPortStatus&) const = default;
};
std::optional<FioPortStatus> DecodeFioPortStatus(const Message& m);
// "dial-incoming", "conversation-out"... or the number.
std::string_view TrunkStateName(uint8_t state);
std::optional<uint8_t> TrunkStateFromName(std::string_view name);
// "none", "dial", "busy", "ringing", "fax" or 0-4.
std::optional<uint8_t> CpdFromName(std::string_view name);

// A ringing pattern: ringing on and off in turn, repeated; an empty one rings
// without pause.
struct RingPattern {
    std::vector<std::chrono::milliseconds> on_off;
};
// "steady" or "ON,OFF[,ON,OFF...]" with times such as 1s or 400ms.
std::optional<RingPattern> ParseRingPattern(std::string_view text);

struct TrunkLineState {
    uint8_t line_feed = 1;                 // 1 ++, 2 --, 3 none
    uint8_t cpd = line_cpd::NoTone;        // what the line plays now
    bool ringing = false;                  // the network rings the line
    std::optional<FioPortStatus> status;   // last port status received
    std::vector<uint8_t> line_config;      // last line configuration, bytes 5.. of the message
    std::string number;                    // number of the last seizure
    std::string dialled;                   // digits sent to the line since the last seizure or idle
    unsigned seizures = 0, statuses = 0, configs = 0, pcm_acks = 0;
    bool hook_off() const { return status && status->hook_off(); }
};

class TrunkLineSim : public TaskSim {
public:
    enum class SeizureAnswer { Accept, Refuse, None };

    TrunkLineSim(uint8_t board, uint8_t line);
    ~TrunkLineSim() override;

    uint8_t board() const { return board_; }
    uint8_t line() const { return line_; }
    uint8_t task() const { return uint8_t(line_ + 1); }
    std::string name() const;
    void SetLabel(std::string label);
    std::string label() const;

    void Connect(Rack& rack);
    void OnTaskMessage(const Message& message, SimBoard& board, Rack& rack) override;
    // On a pulled board the network's doings reach nobody.
    void OnPresence(bool present) override { board_present_ = present; }

    // The network. Each returns false when the line is not connected to a rack.
    bool Ring(const RingPattern& pattern = {});
    bool StopRinging();
    bool SetLineFeed(uint8_t feed);  // 1, 2 or 3
    bool ReversePolarity();
    bool PlayTone(uint8_t cpd);      // a call-progress result, reported as new
    bool DialFromLine(std::string_view digits);  // the caller's digits after the answer
    bool Answer();   // polarity reversed, ringing tone ends
    bool HangUp();   // busy tone
    bool SetBlockSwitch(bool on);
    // The board's answer to a seizure, sent by hand (with SeizureAnswer::None).
    bool SendSeizureAck(bool accept);
    bool SendStatusBytes(uint8_t flags, uint8_t feed, uint8_t digit, uint8_t cpd);  // anything (tests)

    void SetSeizureAnswer(SeizureAnswer answer);
    // Report each digit sent to the line back as dialled (on by default).
    void SetEchoDigits(bool on);
    // Play dial tone when an outgoing seizure closes the loop (off by default).
    void SetDialToneOnSeizure(bool on);
    void SetListener(std::function<void(const TrunkLineSim&, const std::string&)> listener);

    TrunkLineState State() const;
    bool WaitUntil(const std::function<bool(const TrunkLineState&)>& done, std::chrono::milliseconds timeout) const;
    bool WaitState(uint8_t state, std::chrono::milliseconds timeout) const;

private:
    bool Send(const Message& m);
    Message StatusLocked(uint8_t flags, uint8_t digit) const;
    void RingLoop(RingPattern pattern, unsigned generation);
    void StopRingThread();
    void Tell(const std::string& text);

    const uint8_t board_, line_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Rack* rack_ = nullptr;
    std::atomic<bool> board_present_{true};
    std::string label_;
    TrunkLineState state_;
    SeizureAnswer seizure_answer_ = SeizureAnswer::Accept;
    bool echo_digits_ = true, dial_tone_on_seizure_ = false;
    bool announced_ = false;  // the line feed was reported once the port came up
    unsigned ring_generation_ = 0;
    std::mutex thread_mutex_;  // guards ring_thread_ itself
    std::thread ring_thread_;
    std::function<void(const TrunkLineSim&, const std::string&)> listener_;
};

// A simulated line on every trunk record (QXT type 6) of the configuration
// image whose board is in the rack, labelled with its call number.
void AttachTrunkLines(SimRack& rack, const uint8_t* config_image, std::size_t size);
bool AttachTrunkLinesFromFile(SimRack& rack, const std::string& path);
std::shared_ptr<TrunkLineSim> TrunkLineAt(const SimRack& rack, uint8_t address, uint8_t line);
std::vector<std::shared_ptr<TrunkLineSim>> TrunkLines(const SimRack& rack);
void ConnectTrunkLines(const SimRack& rack, Rack& to);

}  // namespace qx::racksim::boards
