/*
 * IoPortSim plays the equipment on an FIO audio port or relay. It keeps one IoPortState under a
 * single mutex and updates it from the board's task messages. It answers seizures and new PCM
 * paths with acknowledges, and wakes waiters through a condition variable on every change. Tests
 * and scripts read the state with State, WaitUntil or WaitState, and drive the E input with
 * SetEar. Listener calls and rack sends are always made after the mutex is released, so a listener
 * can call back into the port. The functions at the end build one simulator per audio or relay
 * record of a configuration image through the line-simulator helpers.
 */
#include "tools/racksim_boards/io_port_sim.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/racksim_boards/line_sims.h"

namespace qx::racksim::boards {

// Kind, board and line are fixed for the port's life; the port's task number is line + 1.
IoPortSim::IoPortSim(Kind kind, uint8_t board, uint8_t line) : kind_(kind), board_(board), line_(line) {}

std::string IoPortSim::name() const { return fmt::format("{}/{}", board_, line_); }

void IoPortSim::SetLabel(std::string label) {
    std::lock_guard g(mutex_);
    label_ = std::move(label);
}

std::string IoPortSim::label() const {
    std::lock_guard g(mutex_);
    return label_;
}

void IoPortSim::Connect(Rack& rack) {
    std::lock_guard g(mutex_);
    rack_ = &rack;
}

void IoPortSim::SetAcceptSeizures(bool on) {
    std::lock_guard g(mutex_);
    accept_ = on;
}

// The listener is copied out under the lock in Tell and called outside it, so it may use this
// port's locked methods.
void IoPortSim::SetListener(std::function<void(const IoPortSim&, const std::string&)> listener) {
    std::lock_guard g(mutex_);
    listener_ = std::move(listener);
}

IoPortState IoPortSim::State() const {
    std::lock_guard g(mutex_);
    return state_;
}

std::vector<FioPortStatus> IoPortSim::Statuses() const {
    std::lock_guard g(mutex_);
    return statuses_;
}

// The predicate runs with the mutex held, against the live state_, and its last result is returned
// when the timeout ends; it must not call this port's locking methods.
bool IoPortSim::WaitUntil(const std::function<bool(const IoPortState&)>& done,
                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(state_); });
}

// Succeeds only once a port status has arrived whose state matches; before any status the
// predicate stays false.
bool IoPortSim::WaitState(uint8_t state, std::chrono::milliseconds timeout) const {
    return WaitUntil([state](const IoPortState& s) { return s.status && s.status->state == state; }, timeout);
}

void IoPortSim::Tell(const std::string& text) {
    std::function<void(const IoPortSim&, const std::string&)> listener;
    {
        std::lock_guard g(mutex_);
        listener = listener_;
    }
    if (listener) listener(*this, text);
}

// False only when no rack is known; on a pulled board the message is dropped but the call still
// counts as sent.
bool IoPortSim::Send(const Message& m) {
    Rack* rack;
    {
        std::lock_guard g(mutex_);
        rack = rack_;
    }
    if (!rack) return false;
    if (board_present_) rack->Send(m);
    return true;
}

// Without a rack nothing changes and false is returned; otherwise waiters are woken and the
// listener told before the line status goes out.
bool IoPortSim::SetEar(bool on) {
    {
        std::lock_guard g(mutex_);
        if (!rack_) return false;
        state_.ear = on;
    }
    changed_.notify_all();
    Tell(on ? "raises E" : "drops E");
    return Send(Message::Of({0, 0, board_, task(), 10, fio_line_op::LineStatus,
                             uint8_t(on ? fio_line_flag::EmInput : 0), 0, 0, 0}));
}

// The first message adopts the delivering rack when Connect was never called. Replies and listener
// texts are gathered under the lock and issued after it is released.
void IoPortSim::OnTaskMessage(const Message& m, SimBoard&, Rack& rack) {
    std::vector<Message> replies;
    std::vector<std::string> told;
    {
        std::lock_guard g(mutex_);
        if (!rack_) rack_ = &rack;
        switch (m.opcode()) {
        case fio_line_op::LineConfig: ++state_.configs; break;
        case fio_line_op::Number: {
            // A seizure starts a fresh call: the number is taken from byte 6 up to the first zero
            // byte or the message end, and digits from the previous call are cleared.
            ++state_.seizures;
            std::string number;
            for (int i = 6; i < m.length() && m.bytes[std::size_t(i)]; ++i) number += char(m.bytes[std::size_t(i)]);
            state_.number = number;
            state_.digits.clear();
            told.push_back(fmt::format("seized by {}", number));
            // The acknowledge carries the current accept_ setting as 0 or 1.
            replies.push_back(Message::Of({0, 0, board_, task(), 7, fio_line_op::SeizureAck, uint8_t(accept_)}));
            break;
        }
        case fio_line_op::DigitsToLine:
            // Byte 6 gives the digit count and the digits follow from byte 7; the message length
            // also bounds the loop, and digits accumulate until the next seizure.
            for (int i = 7; i < m.length() && i < 7 + m.bytes[6]; ++i) state_.digits += char(m.bytes[std::size_t(i)]);
            break;
        case fio_line_op::PortStatus: {
            auto s = DecodeFioPortStatus(m);
            if (!s) break;
            const auto before = state_.status;
            const bool was_closed = state_.closed();
            ++state_.statuses;
            state_.status = s;
            statuses_.push_back(*s);
            // Bounds the history: when a push takes it past 2000 entries, the oldest 500 are
            // dropped, leaving 1501.
            if (statuses_.size() > 2000) statuses_.erase(statuses_.begin(), statuses_.begin() + 500);
            const bool paths = s->rx() || s->tx();
            const bool had_paths = before && (before->rx() || before->tx());
            // A PCM acknowledge is sent only for a real channel (not 63) with rx or tx on, and
            // only when there was no earlier status, the channel changed or no path was on before;
            // a repeated identical status gets no second acknowledge.
            if (s->channel() != 63 && paths && (!before || before->channel() != s->channel() || !had_paths)) {
                replies.push_back(Message::Of({0, 0, board_, task(), 6, fio_line_op::PcmAck}));
                ++state_.pcm_acks;
            }
            // Only an edge of line control bit 1 is reported, and closings are counted.
            if (state_.closed() != was_closed) {
                if (state_.closed()) ++state_.m_closings;
                told.push_back(fmt::format("{} {}", kind_ == Kind::Audio ? "M" : "contact",
                                           state_.closed() ? "closed" : "open"));
            }
            break;
        }
        default: break;
        }
    }
    // Waiters are woken after every message; their predicates recheck the state themselves.
    changed_.notify_all();
    for (auto& t : told) Tell(t);
    // Replies go straight to the rack that delivered the message, not through Send.
    for (auto& r : replies) rack.Send(r);
}

// ---- wiring -----------------------------------------------------------------

namespace {

// Only types 7 and 13 get a simulator; any other type returns null, so its task is left alone. The
// record's call number becomes the label that scripts match on.
std::shared_ptr<TaskSim> MakeIoPort(const PortRecordInfo& r) {
    if (r.type != 7 && r.type != 13) return nullptr;
    auto port = std::make_shared<IoPortSim>(r.type == 7 ? IoPortSim::Kind::Audio : IoPortSim::Kind::Relay, r.board,
                                            r.line);
    port->SetLabel(r.number);
    return port;
}

}  // namespace

void AttachIoPorts(SimRack& rack, const uint8_t* image, std::size_t size) {
    AttachLineSims(rack, image, size, MakeIoPort);
}

bool AttachIoPortsFromFile(SimRack& rack, const std::string& path) {
    return AttachLineSimsFromFile(rack, path, MakeIoPort);
}

std::shared_ptr<IoPortSim> IoPortAt(const SimRack& rack, uint8_t address, uint8_t line) {
    return LineSimAt<IoPortSim>(rack, address, line);
}

std::vector<std::shared_ptr<IoPortSim>> IoPorts(const SimRack& rack) { return LineSims<IoPortSim>(rack); }

void ConnectIoPorts(const SimRack& rack, Rack& to) { ConnectLineSims<IoPortSim>(rack, to); }

}  // namespace qx::racksim::boards
