// One analogue extension driven step by step: a captured link, fake CLOs
// handed out one per call, a manual scheduler and a manual clock in UTC.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/codes.h"
#include "processor/frame/processor_time.h"
#include "processor/ports/aext_qxt.h"
#include "tests/processor/ports/port_fakes.h"

namespace qx::ports::test {

// Hands out the CLOs of `clos` in turn; none when they are used up or when
// `available` is off.
class ListPool : public CloPool {
public:
    CloRef AcquireCLO(TBASIC_QXT_CLASS*) override {
        if (!available || next >= clos.size()) return CloRef{};
        return clos[next++]->Ref(++generation);
    }
    std::vector<FakeClo*> clos;
    std::size_t next = 0;
    uint32_t generation = 100;
    bool available = true;
};

using Bytes = std::vector<int>;
using Calls = std::vector<std::string>;

// The bytes of a sent message from the opcode to its length.
inline Bytes Body(const HdlcMessage& m) {
    Bytes b;
    for (int i = 5; i < m.bytes[4] && i < frame::kHdlcMessageSize; ++i) b.push_back(m.bytes[i]);
    return b;
}

// A wall-clock instant whose UTC date and time are those given.
inline platform::WallTime Utc(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return platform::WallTime(std::chrono::seconds(timegm(&tm)));
}

struct UtcZone {
    UtcZone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// The fixture of one port of the extension family (the extension itself by default).
template <class Port = TAEXT_QXT_CLASS>
class AextTestOf : public ::testing::Test {
protected:
    static constexpr int kIndex = 37;

    explicit AextTestOf(uint8_t qxt_type = qxt_type::AnalogueExtension) {
        env.config = config.get();
        env.link = &link;
        env.clo_pool = &pool;
        env.scheduler = &scheduler;
        env.clock = &clock;
        env.flush = [this] { ++flushes; };
        pool.clos = {&a, &b, &c, &d};
        QXT_RECORD& r = config->records[kIndex];
        r.qxt_type = qxt_type;
        r.dst = 1;
        r.call_number = "15";
        r.description = "Extension";
        r.port().board_address = 1;
        r.port().task_number = 6;
        r.b_groups.set(0, true);
        r.b_groups.set(9, true);
        ext().pulse_dial_enabled = 1;
    }

    ExtensionBody& ext() { return config->records[kIndex].as<ExtensionBody>(); }
    QXT_RECORD& record() { return config->records[kIndex]; }

    // Init (after the test has set up the record) and unblock to Idle.
    void Start() {
        port.Init(&record(), kIndex);
        port.UpdateBlockState(false);
        scheduler.RunAll();
        link.Clear();
    }
    void Run() { scheduler.RunAll(); }
    // The port in service with music when free on `number`: its music call
    // is under way.
    void StartWithMusic(const char* number) {
        port.Init(&record(), kIndex);
        port.SetMusicWhenFree(number, true);
        port.UpdateBlockState(false);
        Run();
    }
    // The music source answers the music call `m`.
    void MusicAnswers(CloRef m) {
        port.DialStart(m, true, false, "", false, 1);
        port.CallConnect(m, 0, 0);
        Run();
    }
    void Receive(Bytes data) {
        HdlcMessage m;
        m.bytes[2] = 1;
        m.bytes[3] = 6;
        m.bytes[4] = uint8_t(5 + data.size());
        for (std::size_t i = 0; i < data.size(); ++i) m.bytes[5 + i] = uint8_t(data[i]);
        port.ReceiveHDLC(m);
        Run();
    }
    void Status(int flags, int digit = 0) { Receive({0x13, flags, digit}); }
    void HookOff() { Status(0x04); }
    void HookOn() { Status(0x00); }
    void Key(char k) { Status(0x05, uint8_t(k)); }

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

    // A port status body with the PCM byte of no channel.
    static Bytes StatusBytes(int st, int tone, int ringing, int indicator, int line_mode = 0, int pcm = 0x3F) {
        return {0x12, st, pcm, tone, ringing, indicator, line_mode, 0, 0};
    }
    // The two messages of GoIdle: group message and Idle status.
    std::vector<Bytes> IdlePair(int flag = 1) {
        return {{0x15, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0, 0, int(record().qxt_type), flag}, StatusBytes(1, 1, 1, 1)};
    }

    UtcZone zone;
    TestLog log;
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    CaptureLink link;
    ListPool pool;
    ManualScheduler scheduler;
    platform::ManualClock clock{Utc(2026, 3, 14, 6, 40), true};
    PortEnv env;
    int flushes = 0;
    FakeClo a, b, c, d;
    std::size_t seen_a = 0, seen_b = 0, seen_c = 0;
    Port port{env};
};

using AextTest = AextTestOf<>;

}  // namespace qx::ports::test
