#include "tools/racksim_boards/io_port_sim.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

namespace qx::racksim::boards {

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

bool IoPortSim::WaitUntil(const std::function<bool(const IoPortState&)>& done,
                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(state_); });
}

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

bool IoPortSim::Send(const Message& m) {
    Rack* rack;
    {
        std::lock_guard g(mutex_);
        rack = rack_;
    }
    if (!rack) return false;
    rack->Send(m);
    return true;
}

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

void IoPortSim::OnTaskMessage(const Message& m, SimBoard&, Rack& rack) {
    std::vector<Message> replies;
    std::vector<std::string> told;
    {
        std::lock_guard g(mutex_);
        if (!rack_) rack_ = &rack;
        switch (m.opcode()) {
        case fio_line_op::LineConfig: ++state_.configs; break;
        case fio_line_op::Number: {
            ++state_.seizures;
            std::string number;
            for (int i = 6; i < m.length() && m.bytes[std::size_t(i)]; ++i) number += char(m.bytes[std::size_t(i)]);
            state_.number = number;
            state_.digits.clear();
            told.push_back(fmt::format("seized by {}", number));
            replies.push_back(Message::Of({0, 0, board_, task(), 7, fio_line_op::SeizureAck, uint8_t(accept_)}));
            break;
        }
        case fio_line_op::DigitsToLine:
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
            if (statuses_.size() > 2000) statuses_.erase(statuses_.begin(), statuses_.begin() + 500);
            const bool paths = s->rx() || s->tx();
            const bool had_paths = before && (before->rx() || before->tx());
            if (s->channel() != 63 && paths && (!before || before->channel() != s->channel() || !had_paths)) {
                replies.push_back(Message::Of({0, 0, board_, task(), 6, fio_line_op::PcmAck}));
                ++state_.pcm_acks;
            }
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
    changed_.notify_all();
    for (auto& t : told) Tell(t);
    for (auto& r : replies) rack.Send(r);
}

// ---- wiring -----------------------------------------------------------------

void AttachIoPorts(SimRack& rack, const uint8_t* image, std::size_t size) {
    constexpr std::size_t kPorts = 8220, kRecord = 600, kCount = 1152;
    if (size < kPorts + kRecord * kCount) return;
    for (std::size_t n = 0; n < kCount; ++n) {
        const uint8_t* r = image + kPorts + kRecord * n;
        if (r[0] != 7 && r[0] != 13) continue;
        auto i32 = [&](std::size_t off) {
            return int32_t(uint32_t(r[off]) | uint32_t(r[off + 1]) << 8 | uint32_t(r[off + 2]) << 16 |
                           uint32_t(r[off + 3]) << 24);
        };
        const int board = i32(244), task = i32(248);
        if (board < 0 || board > 63 || task < 1 || task > 32) continue;
        auto b = rack.At(uint8_t(board));
        if (!b) continue;
        auto port = std::make_shared<IoPortSim>(r[0] == 7 ? IoPortSim::Kind::Audio : IoPortSim::Kind::Relay,
                                                uint8_t(board), uint8_t(task - 1));
        std::string number;
        for (int i = 2; i < 12 && r[i]; ++i) number += char(r[i]);
        port->SetLabel(number);
        b->AttachTask(uint8_t(task), port);
    }
}

bool AttachIoPortsFromFile(SimRack& rack, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data(850020);
    if (!in || !in.read(data.data(), std::streamsize(data.size()))) return false;
    AttachIoPorts(rack, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return true;
}

std::shared_ptr<IoPortSim> IoPortAt(const SimRack& rack, uint8_t address, uint8_t line) {
    auto board = rack.At(address);
    if (!board || line >= 32) return nullptr;
    return std::dynamic_pointer_cast<IoPortSim>(board->TaskAt(uint8_t(line + 1)));
}

std::vector<std::shared_ptr<IoPortSim>> IoPorts(const SimRack& rack) {
    std::vector<std::shared_ptr<IoPortSim>> out;
    for (const auto& b : rack.Boards())
        for (int t = 1; t <= 32; ++t)
            if (auto p = std::dynamic_pointer_cast<IoPortSim>(b->TaskAt(uint8_t(t)))) out.push_back(p);
    return out;
}

void ConnectIoPorts(const SimRack& rack, Rack& to) {
    for (auto& p : IoPorts(rack)) p->Connect(to);
}

}  // namespace qx::racksim::boards
