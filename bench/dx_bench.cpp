// The DX control's switching cycle (reserve two channels, connect,
// disconnect, release both) and number-table searches over a full table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "processor/calls/dx_control.h"
#include "processor/calls/number_table.h"

namespace {

using namespace qx;

// Takes every message and drops it.
class NullLink : public frame::SerialLink {
public:
    bool Open(const std::string&, bool, std::string*) override { return true; }
    void Close() override {}
    bool Receive(frame::HdlcMessage&) override { return false; }
    bool Send(const frame::HdlcMessage&) override { return true; }
    platform::AutoResetEvent& ReceivedEvent() override { return event_; }
    void QuietStart() override {}

private:
    platform::AutoResetEvent event_;
};

struct DxSetup {
    DxSetup() {
        std::memset(config.get(), 0, sizeof(SYSTEM_CONFIG));
        env.config = config.get();
        env.link = &link;
        QXT_RECORD& r = config->records[25];
        r.qxt_type = 2;
        r.port().board_address = 0;
        r.port().task_number = 25;
        dx.Init(&r, 25);
    }
    std::unique_ptr<SYSTEM_CONFIG> config = std::make_unique<SYSTEM_CONFIG>();
    NullLink link;
    ports::PortEnv env;
    calls::TBASIC_DX_CONTROL_CLASS dx{env};
};

DxSetup& Dx() {
    static DxSetup* setup = new DxSetup;
    return *setup;
}

void BM_DxCallCycle(benchmark::State& state) {
    calls::TBASIC_DX_CONTROL_CLASS& dx = Dx().dx;
    for (auto _ : state) {
        uint8_t ta, tb;
        uint32_t a = dx.ReserveChannel(&ta), b = dx.ReserveChannel(&tb);
        uint32_t c = dx.ConnectChannels(a, b);
        dx.DisconnectChannels(c);
        dx.ReleaseChannel(a);
        dx.ReleaseChannel(b);
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(state.iterations());
}
// One caller, then calls on several threads contending for the DX lock.
BENCHMARK(BM_DxCallCycle);
BENCHMARK(BM_DxCallCycle)->Threads(2)->Threads(4)->UseRealTime();

// With 26 timeslots held, each reservation walks most of the rotation.
void BM_DxReserveNearlyFull(benchmark::State& state) {
    DxSetup local;
    uint8_t ts;
    for (int i = 0; i < 26; ++i) local.dx.ReserveChannel(&ts);
    for (auto _ : state) {
        uint32_t a = local.dx.ReserveChannel(&ts);
        local.dx.ReleaseChannel(a);
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DxReserveNearlyFull);

// ---- Number table ----------------------------------------------------------

class Numbered : public calls::NumberedQxt {
public:
    explicit Numbered(std::string n) : number_(std::move(n)) {}
    std::string_view GetCallNumber() const override { return number_; }
    bool IsFree(const GroupSet** b) override {
        *b = &groups_;
        return true;
    }

private:
    std::string number_;
    GroupSet groups_{};
};

// 1401 four-digit numbers, 1000..2400: the table is full.
struct FullTable {
    FullTable() {
        for (int i = 0; i < 1401; ++i) qxts.push_back(std::make_unique<Numbered>(std::to_string(1000 + i)));
        std::vector<calls::NumberedQxt*> slots(calls::TNUMBER_TABLE_CLASS::kEntries, nullptr);
        for (std::size_t i = 0; i < qxts.size(); ++i) slots[i] = qxts[i].get();
        table.InstallNumbers(slots.data());
        std::memset(all_groups, 1, sizeof all_groups);
    }
    std::vector<std::unique_ptr<Numbered>> qxts;
    calls::TNUMBER_TABLE_CLASS table;
    uint8_t all_groups[64];
};

FullTable& Table() {
    static FullTable* t = new FullTable;
    return *t;
}

// The last number of the table as a whole number (the longest scan).
void BM_NumberWholeLast(benchmark::State& state) {
    FullTable& t = Table();
    for (auto _ : state) {
        uint32_t pos = 0;
        calls::NumberedQxt* out = nullptr;
        bool decided = t.table.SearchNumber("2400", pos, t.all_groups, out);
        benchmark::DoNotOptimize(decided);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberWholeLast);

// The same number dialled digit by digit (four searches).
void BM_NumberDigitByDigitLast(benchmark::State& state) {
    FullTable& t = Table();
    const char* steps[] = {"2", "24", "240", "2400"};
    for (auto _ : state) {
        uint32_t pos = 0;
        calls::NumberedQxt* out = nullptr;
        for (const char* s : steps)
            if (t.table.SearchNumber(s, pos, t.all_groups, out)) break;
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberDigitByDigitLast);

// A number that is not there.
void BM_NumberWholeMissing(benchmark::State& state) {
    FullTable& t = Table();
    for (auto _ : state) {
        uint32_t pos = 0;
        calls::NumberedQxt* out = nullptr;
        bool decided = t.table.SearchNumber("9999", pos, t.all_groups, out);
        benchmark::DoNotOptimize(decided);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberWholeMissing);

// Rebuilding the full table (bubble sort of sorted input is one pass).
void BM_NumberInstallFull(benchmark::State& state) {
    FullTable& t = Table();
    std::vector<calls::NumberedQxt*> slots(calls::TNUMBER_TABLE_CLASS::kEntries, nullptr);
    // Reversed: the bubble sort's worst case.
    for (std::size_t i = 0; i < t.qxts.size(); ++i) slots[i] = t.qxts[t.qxts.size() - 1 - i].get();
    calls::TNUMBER_TABLE_CLASS table;
    for (auto _ : state) table.InstallNumbers(slots.data());
}
BENCHMARK(BM_NumberInstallFull)->Unit(benchmark::kMillisecond);

}  // namespace
