// A DX control bound to a record on a heap configuration image, with a link
// that keeps what is sent and a scheduler whose steps the test runs.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "processor/calls/dx_control.h"
#include "tests/support/captured_log.h"

namespace qx::calls::test {

using frame::HdlcMessage;

class CaptureLink : public frame::SerialLink {
public:
    bool Open(const std::string&, bool, std::string*) override { return true; }
    void Close() override {}
    bool Receive(HdlcMessage&) override { return false; }
    bool Send(const HdlcMessage& m) override {
        std::lock_guard g(mutex_);
        if (refuse) return false;
        sent_.push_back(m);
        return true;
    }
    platform::AutoResetEvent& ReceivedEvent() override { return event_; }
    void QuietStart() override {}
    std::vector<HdlcMessage> Sent() {
        std::lock_guard g(mutex_);
        return sent_;
    }
    void Clear() {
        std::lock_guard g(mutex_);
        sent_.clear();
    }
    std::atomic<bool> refuse{false};

private:
    std::mutex mutex_;
    std::vector<HdlcMessage> sent_;
    platform::AutoResetEvent event_;
};

class ManualScheduler : public ports::Scheduler {
public:
    void Request(frame::QxtObject* qxt) override {
        std::lock_guard g(mutex_);
        queue_.push_back(qxt);
    }
    int RunAll() {
        int n = 0;
        for (;;) {
            frame::QxtObject* q;
            {
                std::lock_guard g(mutex_);
                if (queue_.empty()) return n;
                q = queue_.front();
                queue_.pop_front();
            }
            q->ProcessingStep();
            ++n;
        }
    }

private:
    std::mutex mutex_;
    std::deque<frame::QxtObject*> queue_;
};

// Counts the changes it is told of.
class CountingView : public DxChannelView {
public:
    void ChannelsChanged() override { changes.fetch_add(1); }
    std::atomic<int> changes{0};
};

inline std::unique_ptr<SYSTEM_CONFIG> NewConfig() {
    auto c = std::make_unique<SYSTEM_CONFIG>();
    std::memset(c.get(), 0, sizeof(SYSTEM_CONFIG));
    return c;
}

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
