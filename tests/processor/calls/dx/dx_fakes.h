// A DX control bound to a record on a heap configuration image, with a link
// that keeps what is sent and a scheduler whose steps the test runs.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "processor/calls/dx_control.h"
#include "tests/processor/ports/port_fakes.h"
#include "tests/support/captured_log.h"

namespace qx::calls::test {

using frame::HdlcMessage;

// The port tests' link, scheduler and configuration image serve the DX too.
using ports::test::CaptureLink;
using ports::test::ManualScheduler;
using ports::test::NewConfig;

// Counts the changes it is told of.
class CountingView : public DxChannelView {
public:
    void ChannelsChanged() override { changes.fetch_add(1); }
    std::atomic<int> changes{0};
};

// The DX of an AEXT16 in slot 0: board 0, task 25, record 25.
constexpr int kDxIndex = 25;

struct DxRig {
    DxRig() {
        env.config = config.get();
        env.link = &link;
        env.scheduler = &scheduler;
        QXT_RECORD& r = config->records[kDxIndex];
        r.qxt_type = qxt_type_dx;
        r.port().board_address = 0;
        r.port().task_number = 25;
    }
    void Init() { dx.Init(&config->records[kDxIndex], kDxIndex); }
    // A board message to the DX, processed at once.
    void Receive(uint8_t opcode, std::vector<uint8_t> data) {
        HdlcMessage m;
        m.bytes[2] = 0;
        m.bytes[3] = 25;
        m.bytes[5] = opcode;
        for (std::size_t i = 0; i < data.size(); ++i) m.bytes[6 + i] = data[i];
        m.bytes[4] = uint8_t(6 + data.size());
        dx.ReceiveHDLC(m);
        scheduler.RunAll();
    }

    static constexpr uint8_t qxt_type_dx = 2;
    qx::test::CapturedLog log;
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    CaptureLink link;
    ManualScheduler scheduler;
    ports::PortEnv env;
    TBASIC_DX_CONTROL_CLASS dx{env};
};

// The bytes of a sent message from the header up to its length.
inline std::vector<int> Bytes(const HdlcMessage& m) {
    std::vector<int> out;
    for (int i = 0; i < m.bytes[4] && i < frame::kHdlcMessageSize; ++i) out.push_back(m.bytes[i]);
    return out;
}

inline bool SameTables(const TBASIC_DX_CONTROL_CLASS::Snapshot& a, const TBASIC_DX_CONTROL_CLASS::Snapshot& b) {
    return std::memcmp(a.ts_state, b.ts_state, sizeof a.ts_state) == 0 &&
           std::memcmp(a.ts_channel, b.ts_channel, sizeof a.ts_channel) == 0 &&
           std::memcmp(a.marks, b.marks, sizeof a.marks) == 0 &&
           std::memcmp(a.channel_in_use, b.channel_in_use, sizeof a.channel_in_use) == 0 &&
           std::memcmp(a.channel_ts, b.channel_ts, sizeof a.channel_ts) == 0 &&
           std::memcmp(a.connection_in_use, b.connection_in_use, sizeof a.connection_in_use) == 0 &&
           std::memcmp(a.connection_a, b.connection_a, sizeof a.connection_a) == 0 &&
           std::memcmp(a.connection_b, b.connection_b, sizeof a.connection_b) == 0 &&
           a.free_count == b.free_count && a.last_seized == b.last_seized &&
           a.channel_cursor == b.channel_cursor && a.connection_cursor == b.connection_cursor &&
           a.bound == b.bound && a.conference_seized == b.conference_seized &&
           a.conference_owner == b.conference_owner && std::memcmp(a.members, b.members, sizeof a.members) == 0;
}

}  // namespace qx::calls::test
