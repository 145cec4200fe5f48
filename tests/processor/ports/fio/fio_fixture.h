// One port of the trunk family on board 0 driven step by step: a captured
// link, fake CLOs handed out one per call, a manual scheduler and clock.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/codes.h"
#include "config/operations.h"
#include "processor/ports/fio_qxt.h"
#include "tests/processor/ports/aext/aext_fixture.h"

namespace qx::ports::test {

// A port record of the given type at index `index` (board 0, task index+1).
inline QXT_RECORD& MakeFioRecord(SYSTEM_CONFIG& c, int index, uint8_t type) {
    QXT_RECORD& r = c.records[index];
    r.qxt_type = type;
    r.dst = 2;
    r.port().board_address = 0;
    r.port().task_number = index + 1;
    return r;
}

// What a trunk-family port runs in: the configuration, a captured link, fake
// CLOs handed out one per call, a manual scheduler and clock.
struct FioEnv {
    FioEnv() {
        env.config = config.get();
        env.link = &link;
        env.clo_pool = &pool;
        env.scheduler = &scheduler;
        env.clock = &clock;
        pool.clos = {&a, &b, &c, &d};
    }
    void Run() { scheduler.RunAll(); }
    // A board message to the port at `index` (board 0, task index+1).
    void Deliver(TBASIC_QXT_CLASS& to, int index, Bytes data) {
        HdlcMessage m;
        m.bytes[2] = 0;
        m.bytes[3] = uint8_t(index + 1);
        m.bytes[4] = uint8_t(5 + data.size());
        for (std::size_t i = 0; i < data.size(); ++i) m.bytes[5 + i] = uint8_t(data[i]);
        to.ReceiveHDLC(m);
        Run();
    }

    TestLog log;
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    CaptureLink link;
    ListPool pool;
    ManualScheduler scheduler;
    platform::ManualClock clock{Utc(2026, 3, 14, 6, 40), true};
    PortEnv env;
    FakeClo a, b, c, d;
};

template <class Port>
class FioFixture : public ::testing::Test, protected FioEnv {
protected:
    using FioEnv::Run;  // not the test's own Run
    void Receive(Bytes data) { Deliver(port, port.index, data); }
    // A line status: flags, line feed, digit, call-progress result.
    void Status(int flags, int feed = 0, int digit = 0, int cpd_result = 0) {
        Receive({0x44, flags, feed, digit, cpd_result});
    }
    std::vector<Bytes> Sent() {
        std::vector<Bytes> out;
        for (auto& m : link.Sent()) out.push_back(Body(m));
        link.Clear();
        return out;
    }
    static std::vector<std::string> Take(FakeClo& clo, std::size_t& seen) {
        auto all = clo.Calls();
        std::vector<std::string> out(all.begin() + long(seen), all.end());
        seen = all.size();
        return out;
    }
    std::vector<std::string> CallsA() { return Take(a, seen_a); }
    std::vector<std::string> CallsB() { return Take(b, seen_b); }

    std::size_t seen_a = 0, seen_b = 0;
    Port port{env};
};

}  // namespace qx::ports::test
