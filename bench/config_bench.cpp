// Whole-file operations that run at start-up, on a take-over and in the
// editor: they must stay far below what a user notices.
#include <benchmark/benchmark.h>

#include "config/check.h"
#include "config/config_file.h"
#include "config/operations.h"

namespace {

// Fills every slot of rack 0, choosing by slot parity: odd slots get an FIO4 with 4, even slots an
// AEXT16 with 24. Service v gets 22 + v % 17, so v = 20 gives 25 and the values repeat every 17
// records.
std::unique_ptr<qx::SYSTEM_CONFIG> FullRack() {
    auto image = qx::NewImage();
    qx::InitialiseFile(*image);
    for (int slot = 0; slot < qx::kSlotsPerRack; ++slot)
        qx::CreateBoardAt(*image, slot % 2 ? qx::board_type::FIO4 : qx::board_type::AEXT16, 0, slot,
                          slot % 2 ? 4 : 24);
    for (int v = 0; v < qx::kVirtualRecords; ++v) qx::CreateService(*image, v, 22 + v % 17);
    return image;
}

void BM_InitialiseFile(benchmark::State& state) {
    auto image = qx::NewImage();
    for (auto _ : state) {
        qx::InitialiseFile(*image);
        // Reading one version byte keeps the initialisation observable to the optimiser.
        benchmark::DoNotOptimize(image->header.version.c[0]);
    }
}
BENCHMARK(BM_InitialiseFile);

void BM_CheckFullRack(benchmark::State& state) {
    auto image = FullRack();
    for (auto _ : state) benchmark::DoNotOptimize(qx::CheckImage(*image));
}
BENCHMARK(BM_CheckFullRack);

void BM_MergeModeFile(benchmark::State& state) {
    auto running = FullRack();
    auto mode = FullRack();
    // Every record of the mode file carries the flag, so the merge is handed all of them at once.
    for (auto& r : mode->records) r.in_mode_changes = 1;
    for (auto _ : state) benchmark::DoNotOptimize(qx::MergeModeFile(*running, *mode).records_replaced);
}
BENCHMARK(BM_MergeModeFile);

}  // namespace
