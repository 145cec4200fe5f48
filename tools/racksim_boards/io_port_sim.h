// A simulated audio in/out port or relay output on an FIO board. For an
// audio port it is the outside equipment: it raises and drops the E input
// (the line status's E&M bit) and shows what the processor does with the M
// output (line control bit 1). For a relay it records the contact (the same
// bit). Both answer the board's way: a seizure (number) with a seizure
// acknowledge, a port status that brings a channel or switches its paths on
// with a PCM channel acknowledge; line configurations and digits to the line
// are kept.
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
#include <vector>

#include "tools/racksim/rack.h"
#include "tools/racksim_boards/boards.h"
#include "tools/racksim_boards/trunk_sim.h"

namespace qx::racksim::boards {

struct IoPortState {
    bool ear = false;                     // E input raised by the equipment
    std::optional<FioPortStatus> status;  // last port status received
    std::string number;                   // number of the last seizure
    std::string digits;                   // digits to the line since the last seizure
    unsigned seizures = 0, statuses = 0, configs = 0, pcm_acks = 0;
    unsigned m_closings = 0;              // times M (the contact) went from open to closed
    // M of an audio port, the contact of a relay: line control bit 1.
    bool closed() const { return status && (status->line_control & 2); }
    uint8_t channel() const { return status ? status->channel() : 63; }
    bool listening() const { return status && status->channel() != 63 && (status->rx() || status->tx()); }
};

class IoPortSim : public TaskSim {
public:
    enum class Kind { Audio, Relay };

    IoPortSim(Kind kind, uint8_t board, uint8_t line);

    Kind kind() const { return kind_; }
    uint8_t board() const { return board_; }
    uint8_t line() const { return line_; }
    uint8_t task() const { return uint8_t(line_ + 1); }
    std::string name() const;
    void SetLabel(std::string label);
    std::string label() const;

    void Connect(Rack& rack);
    void OnTaskMessage(const Message& message, SimBoard& board, Rack& rack) override;
    // On a pulled board the equipment's doings reach nobody.
    void OnPresence(bool present) override { board_present_ = present; }

    // The equipment raises or drops E; false when not connected to a rack.
    bool SetEar(bool on);
    void SetAcceptSeizures(bool on);
    void SetListener(std::function<void(const IoPortSim&, const std::string&)> listener);

    IoPortState State() const;
    bool WaitUntil(const std::function<bool(const IoPortState&)>& done, std::chrono::milliseconds timeout) const;
    bool WaitState(uint8_t state, std::chrono::milliseconds timeout) const;
    // Every port status received, oldest first (tests).
    std::vector<FioPortStatus> Statuses() const;

private:
    bool Send(const Message& m);
    void Tell(const std::string& text);

    const Kind kind_;
    const uint8_t board_, line_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Rack* rack_ = nullptr;
    std::atomic<bool> board_present_{true};
    std::string label_;
    IoPortState state_;
    std::vector<FioPortStatus> statuses_;
    bool accept_ = true;
    std::function<void(const IoPortSim&, const std::string&)> listener_;
};

// A simulated port on every audio (type 7) and relay (type 13) record of the
// configuration image whose board is in the rack, labelled with its number.
void AttachIoPorts(SimRack& rack, const uint8_t* config_image, std::size_t size);
bool AttachIoPortsFromFile(SimRack& rack, const std::string& path);
std::shared_ptr<IoPortSim> IoPortAt(const SimRack& rack, uint8_t address, uint8_t line);
std::vector<std::shared_ptr<IoPortSim>> IoPorts(const SimRack& rack);
void ConnectIoPorts(const SimRack& rack, Rack& to);

}  // namespace qx::racksim::boards
