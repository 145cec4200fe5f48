// Registration and routing with arbitrary addresses and messages: no crash,
// and a message reaches an object only at the address it registered.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "processor/link/hdlc_routing.h"

namespace {

struct Port : qx::link::HdlcReceiver {
    int32_t board = -1, task = -1;
    int got = 0;
    void ReceiveHDLC(const qx::link::HdlcMessage& m) override {
        if (m.bytes[2] != board || m.bytes[3] != task) std::abort();
        ++got;
    }
};

struct Registry : qx::link::HdlcReceiver, qx::link::VersionReportHandler {
    void ReceiveHDLC(const qx::link::HdlcMessage& m) override {
        if (m.bytes[3] != 0 || m.bytes[2] >= qx::link::kBoardEntries) std::abort();
    }
    void VersionReport(const qx::link::HdlcMessage& m) override {
        if (m.bytes[3] != qx::link::kVersionTask || !qx::link::IsSlotAddress(m.bytes[2])) std::abort();
    }
};

int32_t Int32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return int32_t(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::mutex lock;
    qx::link::AddressTable table(lock);
    Registry registry;
    qx::link::HdlcDistributor router(table, &registry);
    Port ports[8];
    std::size_t pos = 0;
    // Up to eight registrations of 8 bytes each (board, task as 32-bit values).
    const int n = size > 0 ? data[pos++] % 9 : 0;
    for (int i = 0; i < n && pos + 8 <= size; ++i, pos += 8) {
        int32_t b = Int32(data + pos), t = Int32(data + pos + 4);
        // Small values are the interesting ones: fold most into the table's range.
        if (data[pos] & 1) b = int32_t(uint32_t(b) % 80);
        if (data[pos + 4] & 1) t = int32_t(uint32_t(t) % 40);
        bool in = qx::link::InTable(b, t);
        if (table.Register(b, t, i, &ports[i]) != in) std::abort();
        if (in) {
            // A later registration of the same address takes it over.
            for (auto& p : ports)
                if (p.board == b && p.task == t) p.board = p.task = -1;
            ports[i].board = b;
            ports[i].task = t;
        }
    }
    table.InstallRegistry(&registry);
    for (auto& p : ports)
        if (p.task == 0) p.board = p.task = -1;
    // The rest: messages of up to 158 bytes, each led by its size.
    while (pos < size) {
        const std::size_t want = data[pos++] % 159;
        const std::size_t len = std::min<std::size_t>(want, size - pos);
        qx::link::HdlcMessage m;
        std::memcpy(m.bytes.data(), data + pos, len);
        pos += len;
        router.RouteMessage(m);
    }
    return 0;
}
