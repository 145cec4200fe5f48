/*
 * Plays the public network on one trunk line of a board. OnTaskMessage takes line configuration,
 * seizures with the caller's number, port status reports and dialled digits from the rack. It
 * records them in state_ under mutex_ and notifies changed_ so that WaitUntil and WaitState wake
 * up. Test-side calls (Ring, SetLineFeed, PlayTone, DialFromLine, Answer, HangUp) change state_
 * and send a LineStatus report built by StatusLocked. A patterned ring runs on its own thread, and
 * that thread stops once ring_generation_ changes. The parsing helpers and name tables serve the
 * script runner.
 */
#include "tools/racksim_boards/trunk_sim.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/racksim_boards/line_sims.h"
#include "tools/racksim_boards/phone_script.h"

namespace qx::racksim::boards {

namespace {

// A state's index in this table is its number in the port status, so "idle" is 1 and
// "dial-outgoing" is 7.
constexpr std::string_view kStateNames[] = {
    "blocked",      "idle",          "transport",        "release",       "dial-incoming",
    "wait-answer-incoming", "conversation-incoming", "dial-outgoing", "wait-answer-outgoing",
    "conversation-outgoing", "pager",  "paging",           "parked"};
// Indexed by the call-progress byte: "busy" is 2.
constexpr std::string_view kCpdNames[] = {"none", "dial", "busy", "ringing", "fax"};

bool DtmfChar(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D'); }

}  // namespace

std::optional<FioPortStatus> DecodeFioPortStatus(const Message& m) {
    if (m.opcode() != fio_line_op::PortStatus || m.length() < 13) return std::nullopt;
    FioPortStatus s;
    s.state = m.bytes[6];
    s.pcm = m.bytes[7];
    s.tone = m.bytes[8];
    s.red = m.bytes[9];
    s.yellow = m.bytes[10];
    s.line_control = m.bytes[11];
    s.audio = m.bytes[12];
    return s;
}

std::string_view TrunkStateName(uint8_t state) {
    return state < std::size(kStateNames) ? kStateNames[state] : "unknown";
}

std::optional<uint8_t> TrunkStateFromName(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kStateNames); ++i)
        if (kStateNames[i] == name) return uint8_t(i);
    // A numeric form accepts at most two digits, so stoi cannot overflow. "07" gives 7, while "13"
    // is rejected by the bound below because there are only 13 names.
    if (!name.empty() && name.size() <= 2 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int v = std::stoi(std::string(name));
        if (v < 13) return uint8_t(v);
    }
    return std::nullopt;
}

std::optional<uint8_t> CpdFromName(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kCpdNames); ++i)
        if (kCpdNames[i] == name) return uint8_t(i);
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '4') return uint8_t(name[0] - '0');
    return std::nullopt;
}

// "1s,4s" gives on_off {1000ms, 4000ms}. "steady" or empty text gives an empty list, which Ring
// treats as steady ringing. A zero or bad time, or an odd count of times, gives null.
std::optional<RingPattern> ParseRingPattern(std::string_view text) {
    RingPattern p;
    if (text == "steady") return p;
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        auto d = ParseDuration(text.substr(0, comma));
        if (!d || d->count() <= 0) return std::nullopt;
        p.on_off.push_back(*d);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    if (p.on_off.size() % 2 != 0) return std::nullopt;
    return p;
}

// ---- The line ------------------------------------------------------------------------

TrunkLineSim::TrunkLineSim(uint8_t board, uint8_t line) : board_(board), line_(line) {}

// The ring thread captures this, so it must be stopped and joined before the members go away.
TrunkLineSim::~TrunkLineSim() { StopRingThread(); }

std::string TrunkLineSim::name() const { return fmt::format("{}/{}", board_, line_); }

void TrunkLineSim::SetLabel(std::string label) {
    std::lock_guard g(mutex_);
    label_ = std::move(label);
}

std::string TrunkLineSim::label() const {
    std::lock_guard g(mutex_);
    return label_;
}

void TrunkLineSim::Connect(Rack& rack) {
    std::lock_guard g(mutex_);
    rack_ = &rack;
}

void TrunkLineSim::SetSeizureAnswer(SeizureAnswer answer) {
    std::lock_guard g(mutex_);
    seizure_answer_ = answer;
}

void TrunkLineSim::SetEchoDigits(bool on) {
    std::lock_guard g(mutex_);
    echo_digits_ = on;
}

void TrunkLineSim::SetDialToneOnSeizure(bool on) {
    std::lock_guard g(mutex_);
    dial_tone_on_seizure_ = on;
}

void TrunkLineSim::SetListener(std::function<void(const TrunkLineSim&, const std::string&)> listener) {
    std::lock_guard g(mutex_);
    listener_ = std::move(listener);
}

TrunkLineState TrunkLineSim::State() const {
    std::lock_guard g(mutex_);
    return state_;
}

bool TrunkLineSim::WaitUntil(const std::function<bool(const TrunkLineState&)>& done,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock g(mutex_);
    return changed_.wait_for(g, timeout, [&] { return done(state_); });
}

bool TrunkLineSim::WaitState(uint8_t st, std::chrono::milliseconds timeout) const {
    return WaitUntil([st](const TrunkLineState& s) { return s.status && s.status->state == st; }, timeout);
}

void TrunkLineSim::Tell(const std::string& text) {
    std::function<void(const TrunkLineSim&, const std::string&)> listener;
    {
        std::lock_guard g(mutex_);
        listener = listener_;
    }
    if (listener) listener(*this, text);
}

// Returns false only when no rack is known; when board_present_ is false the message is dropped
// but the result is still true.
bool TrunkLineSim::Send(const Message& m) {
    Rack* rack;
    {
        std::lock_guard g(mutex_);
        rack = rack_;
    }
    if (!rack) return false;
    if (board_present_) rack->Send(m);
    return true;
}

// Caller must hold mutex_, since line_feed and cpd are read from state_. The flags say which of
// the feed, digit and cpd bytes the report carries.
Message TrunkLineSim::StatusLocked(uint8_t flags, uint8_t digit) const {
    return Message::Of({0, 0, board_, task(), 10, fio_line_op::LineStatus, flags, state_.line_feed, digit, state_.cpd});
}

// Sends the given bytes as they are, without touching state_, so a test can report something the
// recorded state does not hold.
bool TrunkLineSim::SendStatusBytes(uint8_t flags, uint8_t feed, uint8_t digit, uint8_t cpd) {
    return Send(Message::Of({0, 0, board_, task(), 10, fio_line_op::LineStatus, flags, feed, digit, cpd}));
}

// Any earlier ring thread is stopped first, and the new generation lets a loop that is still
// waiting see that it has been replaced. The first ring report goes out at once; only a pattern
// starts a thread.
bool TrunkLineSim::Ring(const RingPattern& pattern) {
    StopRingThread();
    Message m;
    unsigned generation;
    {
        std::lock_guard g(mutex_);
        if (!rack_) return false;
        state_.ringing = true;
        generation = ++ring_generation_;
        m = StatusLocked(fio_line_flag::Ringing | fio_line_flag::LineFeed, 0);
        changed_.notify_all();
    }
    Send(m);
    Tell(pattern.on_off.empty() ? "rings" : fmt::format("rings in a pattern of {} steps", pattern.on_off.size()));
    if (!pattern.on_off.empty()) {
        std::lock_guard t(thread_mutex_);
        ring_thread_ = std::thread([this, pattern, generation] { RingLoop(pattern, generation); });
    }
    return true;
}

// Even steps are ring-on and odd steps are pauses. For 1s,4s: Ring has already sent step 0; after
// 1s step 1 sends LineFeed only, and after 4s more step 0 rings again. The lock is released around
// the send so that the rack and other callers are not blocked.
void TrunkLineSim::RingLoop(RingPattern pattern, unsigned generation) {
    std::size_t step = 0;
    std::unique_lock g(mutex_);
    for (;;) {
        if (changed_.wait_for(g, pattern.on_off[step], [&] { return ring_generation_ != generation; })) return;
        step = (step + 1) % pattern.on_off.size();
        // A pause keeps the line feed report, so the ringing stays latched.
        const uint8_t flags = step % 2 == 0 ? fio_line_flag::Ringing | fio_line_flag::LineFeed : fio_line_flag::LineFeed;
        Message m = StatusLocked(flags, 0);
        Rack* rack = rack_;
        g.unlock();
        if (rack && board_present_) rack->Send(m);
        g.lock();
    }
}

// Bumping the generation under the lock makes RingLoop's wait predicate true. The join is skipped
// on the ring thread itself, since a thread cannot join itself.
void TrunkLineSim::StopRingThread() {
    {
        std::lock_guard g(mutex_);
        ++ring_generation_;
        changed_.notify_all();
    }
    // The test's thread starts ring threads while the rack's reader stops them.
    std::thread old;
    {
        std::lock_guard t(thread_mutex_);
        if (ring_thread_.joinable() && ring_thread_.get_id() != std::this_thread::get_id()) old = std::move(ring_thread_);
    }
    if (old.joinable()) old.join();
}

bool TrunkLineSim::StopRinging() {
    StopRingThread();
    Message m;
    {
        std::lock_guard g(mutex_);
        if (!rack_) return false;
        state_.ringing = false;
        m = StatusLocked(0, 0);
        changed_.notify_all();
    }
    Send(m);
    Tell("stops ringing");
    return true;
}

// Feed 1 and 2 are the two polarities and 3 is loss of feed, as the message below names them. The
// Ringing flag is kept while the line rings.
bool TrunkLineSim::SetLineFeed(uint8_t feed) {
    Message m;
    {
        std::lock_guard g(mutex_);
        if (!rack_) return false;
        state_.line_feed = feed;
        m = StatusLocked(uint8_t(fio_line_flag::LineFeed | (state_.ringing ? fio_line_flag::Ringing : 0)), 0);
        changed_.notify_all();
    }
    Send(m);
    Tell(feed == 3 ? "loses line feed" : fmt::format("line feed {}", feed == 1 ? "++" : "--"));
    return true;
}

// Feed 2 becomes 1; any other value, including lost feed, becomes 2.
bool TrunkLineSim::ReversePolarity() {
    uint8_t feed;
    {
        std::lock_guard g(mutex_);
        feed = state_.line_feed == 2 ? 1 : 2;
    }
    return SetLineFeed(feed);
}

bool TrunkLineSim::PlayTone(uint8_t cpd) {
    Message m;
    {
        std::lock_guard g(mutex_);
        if (!rack_) return false;
        state_.cpd = cpd;
        m = StatusLocked(uint8_t(fio_line_flag::Cpd | fio_line_flag::LineFeed | (state_.ringing ? fio_line_flag::Ringing : 0)), 0);
        changed_.notify_all();
    }
    Send(m);
    Tell(fmt::format("plays {} tone", cpd < std::size(kCpdNames) ? kCpdNames[cpd] : "unknown"));
    return true;
}

// Each digit is reported on its own, with its ASCII code, 100ms apart. Checking is done per
// character, so "12X" sends 1 and 2 before it returns false.
bool TrunkLineSim::DialFromLine(std::string_view digits) {
    for (char c : digits) {
        if (!DtmfChar(c)) return false;
        Message m;
        {
            std::lock_guard g(mutex_);
            if (!rack_) return false;
            m = StatusLocked(uint8_t(fio_line_flag::Digit | fio_line_flag::LineFeed), uint8_t(c));
        }
        Send(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Tell(fmt::format("caller dials {}", digits));
    return true;
}

// The answer is reported as the tone stopping and the line polarity reversing.
bool TrunkLineSim::Answer() {
    {
        std::lock_guard g(mutex_);
        if (!rack_) return false;
    }
    Tell("far end answers");
    return PlayTone(line_cpd::NoTone) && ReversePolarity();
}

bool TrunkLineSim::HangUp() {
    Tell("far end hangs up");
    return PlayTone(line_cpd::BusyTone);
}

// Only reports the switch; state_ and the waiters are left as they are.
bool TrunkLineSim::SetBlockSwitch(bool on) {
    Message m;
    {
        std::lock_guard g(mutex_);
        if (!rack_) return false;
        m = StatusLocked(uint8_t(fio_line_flag::LineFeed | (on ? fio_line_flag::BlockSwitch : 0)), 0);
    }
    return Send(m);
}

bool TrunkLineSim::SendSeizureAck(bool accept) {
    Tell(accept ? "accepts the seizure" : "refuses the seizure");
    return Send(Message::Of({0, 0, board_, task(), 7, fio_line_op::SeizureAck, uint8_t(accept)}));
}

// Replies and listener texts are collected under the lock and delivered after it is released, so
// neither the rack nor the listener runs while mutex_ is held. A line that was never connected
// adopts the rack this message came through.
void TrunkLineSim::OnTaskMessage(const Message& m, SimBoard&, Rack& rack) {
    std::vector<Message> replies;
    std::vector<std::string> told;
    bool echo = false, stop_ringing = false;
    std::string echo_digits;
    {
        std::lock_guard g(mutex_);
        if (!rack_) rack_ = &rack;
        switch (m.opcode()) {
        case fio_line_op::LineConfig:
            // Bytes from 5 to the message length are kept; max stops a short message from giving a
            // reversed range.
            state_.line_config.assign(m.bytes.begin() + 5, m.bytes.begin() + std::max<int>(5, m.length()));
            ++state_.configs;
            // Only the first configuration is answered with the line-feed report.
            if (!announced_) {
                announced_ = true;
                replies.push_back(StatusLocked(fio_line_flag::LineFeed, 0));
            }
            break;
        case fio_line_op::Number: {
            ++state_.seizures;
            std::string number;
            // The caller number ends at a zero byte or at the end of the message. Dialled digits
            // are reset, so an await of dialled digits counts from this seizure.
            for (int i = 6; i < m.length() && m.bytes[i]; ++i) number += char(m.bytes[i]);
            state_.number = number;
            state_.dialled.clear();
            told.push_back(fmt::format("seized for caller {}", number));
            // With SeizureAnswer::None no acknowledgement is sent here; the test can send one
            // later with SendSeizureAck.
            if (seizure_answer_ != SeizureAnswer::None) {
                const bool accept = seizure_answer_ == SeizureAnswer::Accept;
                replies.push_back(Message::Of({0, 0, board_, task(), 7, fio_line_op::SeizureAck, uint8_t(accept)}));
                told.push_back(accept ? "accepts the seizure" : "refuses the seizure");
            }
            break;
        }
        case fio_line_op::PortStatus: {
            auto s = DecodeFioPortStatus(m);
            if (!s) break;
            const auto before = state_.status;
            ++state_.statuses;
            state_.status = s;
            const bool paths = s->rx() || s->tx();
            const bool had_paths = before && (before->rx() || before->tx());
            // A PcmAck goes out only when a channel other than 63 gets a path for the first time
            // or changes. A first report on channel 5 with rx is acknowledged, the same report
            // again is not, and a later move to channel 6 is acknowledged.
            if (s->channel() != 63 && paths && (!before || before->channel() != s->channel() || !had_paths)) {
                replies.push_back(Message::Of({0, 0, board_, task(), 6, fio_line_op::PcmAck}));
                ++state_.pcm_acks;
            }
            // Only the change from on-hook to off-hook counts, not each off-hook report.
            const bool loop_closed = s->hook_off() && !(before && before->hook_off());
            if (loop_closed) {
                told.push_back("line seized (loop closed)");
                // The network stops ringing once the line is answered.
                if (state_.ringing) stop_ringing = true;
                // Dial tone is played only when the port is in state 7, dial-outgoing.
                if (dial_tone_on_seizure_ && s->state == 7) {
                    state_.cpd = line_cpd::DialTone;
                    replies.push_back(StatusLocked(fio_line_flag::Cpd | fio_line_flag::LineFeed, 0));
                }
            }
            if (!s->hook_off() && before && before->hook_off()) told.push_back("line released (loop open)");
            // Entering idle forgets the digits and the tone of the call that ended.
            if (s->state == 1 && before && before->state != 1) {
                state_.dialled.clear();
                state_.cpd = line_cpd::NoTone;
            }
            if (!before || before->state != s->state) told.push_back(fmt::format("state {}", TrunkStateName(s->state)));
            break;
        }
        // Byte 6 holds the digit count and the digits follow from byte 7, cut short at the message
        // length.
        case fio_line_op::DigitsToLine: {
            const int n = m.length() >= 7 ? m.bytes[6] : 0;
            std::string digits;
            for (int i = 0; i < n && 7 + i < m.length(); ++i) digits += char(m.bytes[7 + i]);
            state_.dialled += digits;
            told.push_back(fmt::format("dialled on the line: {}", digits));
            echo = echo_digits_;
            echo_digits = digits;
            break;
        }
        default: break;
        }
        changed_.notify_all();
    }
    for (auto& r : replies) rack.Send(r);
    // StopRinging is called after the lock is released because it takes mutex_ and joins the ring
    // thread itself.
    if (stop_ringing) StopRinging();
    if (echo)
        for (char c : echo_digits)
            if (c != ',') {
                Message s;
                {
                    std::lock_guard g(mutex_);
                    s = StatusLocked(uint8_t(fio_line_flag::Digit | fio_line_flag::LineFeed), uint8_t(c));
                }
                rack.Send(s);
            }
    for (auto& t : told) Tell(t);
}

// ---- Attaching ------------------------------------------------------------------------

namespace {

std::shared_ptr<TaskSim> MakeTrunkLine(const PortRecordInfo& r) {
    // Records of any type but 6 get no simulation. The label is the record's call number, so
    // lookups by number find the line.
    if (r.type != 6) return nullptr;
    auto line = std::make_shared<TrunkLineSim>(r.board, r.line);
    line->SetLabel(r.number);
    return line;
}

}  // namespace

// Creation and attachment are left to the shared line helpers, with MakeTrunkLine choosing the
// records.
void AttachTrunkLines(SimRack& rack, const uint8_t* image, std::size_t size) {
    AttachLineSims(rack, image, size, MakeTrunkLine);
}

bool AttachTrunkLinesFromFile(SimRack& rack, const std::string& path) {
    return AttachLineSimsFromFile(rack, path, MakeTrunkLine);
}

std::shared_ptr<TrunkLineSim> TrunkLineAt(const SimRack& rack, uint8_t address, uint8_t line) {
    return LineSimAt<TrunkLineSim>(rack, address, line);
}

std::vector<std::shared_ptr<TrunkLineSim>> TrunkLines(const SimRack& rack) { return LineSims<TrunkLineSim>(rack); }

void ConnectTrunkLines(const SimRack& rack, Rack& to) { ConnectLineSims<TrunkLineSim>(rack, to); }

}  // namespace qx::racksim::boards
