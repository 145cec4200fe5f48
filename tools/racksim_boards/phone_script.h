// Scripts that drive the simulated telephones, one command a line:
//
//   offhook P            onhook P            answer P (= offhook)
//   dial P DIGITS        (DTMF: 0-9 * # A-D)
//   pulse P DIGITS       (loop-disconnect: 0-9, in the phone's pulse scheme)
//   recall P             paging P on|off
//   await ringing P T    await tone P NAME T      await pcm P T
//   await state P NAME T await idle P T           await caller P NUMBER T
//   await connected P P T   (both phones' PCM channels connected on the DX)
//   sleep T              print TEXT
//   terminal P telephone|talkback|intercom|digital
//   button P N           (a talk-back station's button 1-3, PTT key 4-5)
//   ptt P on|off         (an intercom station's push-to-talk key)
//   await linemode P N T (the line mode of the port status, 0-255)
//   await paged P T      await unpaged P T  (a paging or alarm call heard)
//
// Trunk lines (L = BOARD/LINE or the trunk's call number) play the public
// network:
//   ring L [PATTERN]     (PATTERN: steady, or ON,OFF,... times such as 1s,4s)
//   stopring L           linefeed L on|off|reverse
//   linetone L NAME      (none, dial, busy, ringing, fax: a call-progress result)
//   linedial L DIGITS    (the caller's digits after the trunk answered)
//   farend L answer|hangup
//   await line L STATE T (dial-incoming, wait-answer-incoming, conversation-incoming,
//                         dial-outgoing, wait-answer-outgoing, conversation-outgoing,
//                         idle, blocked, release, parked)
//   await dialled L DIGITS T   (the digits sent to the line since the seizure)
//   await connected accepts a trunk line for either party.
//
// Audio in/out ports and relays (L = BOARD/LINE or the port's call number)
// play the equipment on the line:
//   ear L on|off              (the audio equipment raises or drops E)
//   await m L closed|open T   (the audio port's M output)
//   await contact L closed|open T   (a relay's contact)
//   await connected accepts an audio port that listens or talks.
//
// P is a phone: BOARD/LINE (board address = rack * 32 + slot, line from 0,
// task = line + 1) or the extension's call number. T is a time such as 500ms,
// 5s or 1.5s. Tone names: silence, dial, ringing, busy, double-beep,
// long-beep, knock-knock (or 0-7); state names: blocked, idle, transport,
// release, dial, wait-answer, conversation-a, ringing, conversation-b, pager,
// paging, parked (or 0-11). Blank lines and lines starting with '#' are
// skipped. An await is met by what holds now or comes before the time runs
// out; the runner then writes "met: " and the line.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/racksim_boards/extension_sim.h"
#include "tools/racksim_boards/io_port_sim.h"
#include "tools/racksim_boards/trunk_sim.h"

namespace qx::racksim::boards {

struct PhoneRef {
    int board = -1, line = -1;  // BOARD/LINE
    std::string number;         // or a call number
    std::string text() const;
};

struct ScriptLine {
    enum class Op {
        OffHook, OnHook, Answer, Dial, Pulse, Recall, Paging,
        AwaitRinging, AwaitTone, AwaitPcm, AwaitState, AwaitCaller, AwaitConnected,
        Sleep, Print,
        Terminal, Button, Ptt, AwaitLineMode,
        AwaitPaged,  // value 1: paged, 0: no longer paged
        // Trunk lines.
        Ring, StopRing, LineFeed, LineTone, LineDial, FarAnswer, FarHangup, AwaitLine, AwaitDialled,
        // Audio ports and relays (value 1: on / closed, 0: off / open).
        Ear, AwaitM, AwaitContact
    };
    int number = 0;  // line number in the script, from 1
    Op op = Op::Print;
    PhoneRef phone, other;
    std::string text;  // digits, caller number, print text
    int value = 0;     // tone, state, paging on (1) / off (0)
    std::chrono::milliseconds duration{0};
    std::string source;  // the line as written
};

struct ScriptError {
    int line = 0;
    std::string message;
    std::string text() const;  // "line N: message"
};

// "500ms", "5s", "1.5s"; null for anything else.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text);
std::optional<PhoneRef> ParsePhoneRef(std::string_view text);
// One line: null for a blank or comment line (error left empty) or a bad one
// (error set).
std::optional<ScriptLine> ParseScriptLine(std::string_view line, int number, std::string* error);

struct ParsedScript {
    std::vector<ScriptLine> lines;
    std::vector<ScriptError> errors;
};
ParsedScript ParseScript(std::string_view text);

// Runs script lines against phones.
class ScriptRunner {
public:
    using Resolve = std::function<std::shared_ptr<ExtensionSim>(const PhoneRef&)>;
    // Whether the DX connects the two timeslots now; null when there is no DX to ask.
    using ConnectedQuery = std::function<std::optional<bool>(uint8_t ts_a, uint8_t ts_b)>;
    using Output = std::function<void(const std::string&)>;
    using ResolveLine = std::function<std::shared_ptr<TrunkLineSim>(const PhoneRef&)>;
    using ResolveIo = std::function<std::shared_ptr<IoPortSim>(const PhoneRef&)>;

    ScriptRunner(Resolve resolve, Output output);
    // Phones by BOARD/LINE on `rack`, or by call number through their labels.
    static Resolve ForRack(const SimRack& rack);
    // Asks the rack's simulated DX (the first one found) whether the two
    // timeslots hear each other; null when the rack has none.
    static ConnectedQuery DxOfRack(const SimRack& rack);
    void SetConnectedQuery(ConnectedQuery query) { connected_ = std::move(query); }
    // Trunk lines by BOARD/LINE on `rack`, or by call number through their labels.
    static ResolveLine LinesOfRack(const SimRack& rack);
    void SetLineResolver(ResolveLine resolve) { resolve_line_ = std::move(resolve); }
    // Audio ports and relays by BOARD/LINE on `rack`, or by call number.
    static ResolveIo IoPortsOfRack(const SimRack& rack);
    void SetIoResolver(ResolveIo resolve) { resolve_io_ = std::move(resolve); }
    // Waits and sleeps give up early once `stop` returns true.
    void SetStop(std::function<bool()> stop) { stop_ = std::move(stop); }

    // Runs one line; false with a message naming the line when it failed.
    bool Run(const ScriptLine& line, std::string* error);

private:
    bool Wait(const std::function<bool()>& done, std::chrono::milliseconds limit) const;
    bool WaitPhone(const ExtensionSim& phone, const std::function<bool(const PhoneState&)>& done,
                   std::chrono::milliseconds limit) const;

    bool RunLine(const ScriptLine& line, std::string* error);
    bool RunIoPort(const ScriptLine& line, std::string* error);
    // The PCM channel of a phone or trunk line, if it has one.
    std::optional<uint8_t> ChannelOf(const PhoneRef& ref) const;

    Resolve resolve_;
    ResolveLine resolve_line_;
    ResolveIo resolve_io_;
    Output output_;
    ConnectedQuery connected_;
    std::function<bool()> stop_;
};

}  // namespace qx::racksim::boards
