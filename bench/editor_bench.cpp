// The editor's windows on a full file (both racks full of boards, every
// service record used), offscreen: opening the file with its directory,
// opening the rack editor, opening an item window and renumbering. Each is
// reported as the median of its repetitions.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMdiSubWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/summary.h"
#include "config/config_file.h"
#include "config/operations.h"
#include "editor/boards.h"
#include "editor/main_form.h"
#include "editor/number_table_form.h"
#include "platform/mapped_file.h"
#include "scripted_dialogs.h"

namespace {

using namespace qx;
using namespace qx::editor;

// Uses the same pattern as a single full rack, repeated over every rack: odd slots FIO4 with 4,
// even slots AEXT16 with 24, and every service record filled with 22 + v % 17.
std::unique_ptr<SYSTEM_CONFIG> FullFile() {
    auto image = NewImage();
    InitialiseFile(*image);
    for (int rack = 0; rack < kRacks; ++rack)
        for (int slot = 0; slot < kSlotsPerRack; ++slot)
            CreateBoardAt(*image, slot % 2 ? board_type::FIO4 : board_type::AEXT16, rack, slot, slot % 2 ? 4 : 24);
    for (int v = 0; v < kVirtualRecords; ++v) CreateService(*image, v, 22 + v % 17);
    return image;
}

// A working directory holding the full file as qx.mcf.
struct Folder {
    Folder() {
        // mkdtemp fills the XXXXXX of tmpl in place. The process then moves into the new
        // directory, so the relative name qx.mcf, written here and later queued for the scripted
        // file dialog, resolves inside it.
        std::string tmpl = (std::filesystem::temp_directory_path() / "qx-editor-bench-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        std::filesystem::current_path(path);
        auto image = FullFile();
        platform::WriteFileAtomically("qx.mcf", image.get(), sizeof *image);
    }
    // Leaves the directory before removing it, and uses the error_code overloads so a failure
    // cannot throw out of the destructor.
    ~Folder() {
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

struct Editor {
    Editor() {
        EditorEnvironment env;
        env.dialogs = &dialogs;
        env.wait = [](int) {};
        env.setting = PlatformSetting::Windows;
        form = std::make_unique<TMAIN_FORM>(env);
        // The file name is queued before Start runs. A failed Start aborts the whole run, because
        // no later step has a form to work on.
        dialogs.files.push_back("qx.mcf");
        if (!form->Start()) std::abort();
        form->show();
        QApplication::processEvents();
    }
    testing::ScriptedDialogs dialogs;
    std::unique_ptr<TMAIN_FORM> form;
};

// processEvents runs the pending layout and show events, and grab then renders the widget, so the
// painting cost falls inside the timed region.
void Settle(QWidget* w) {
    QApplication::processEvents();
    if (w) benchmark::DoNotOptimize(w->grab());  // paints it as the screen would
}

// Holds every iteration of every repetition, not only the aggregates the library prints, so main
// can take its own median.
std::vector<double> open_ms;  // every open timed, for the summary

void BM_OpenFullFileWithDirectory(benchmark::State& state) {
    Folder folder;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto editor = std::make_unique<Editor>();
        Settle(editor->form->directory());
        open_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // Tearing the editor down is kept out of the library's timing; the t0-to-push interval
        // already excludes it.
        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenFullFileWithDirectory)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_OpenRackEditor(benchmark::State& state) {
    Folder folder;
    Editor editor;
    for (auto _ : state) {
        editor.form->RackEditorClick();
        Settle(editor.form->children().rack_editor);
        // Closing, and the events it posts, are handled untimed, so each iteration opens the rack
        // editor afresh.
        state.PauseTiming();
        CloseChildWindow(editor.form->children().rack_editor);
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenRackEditor)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_OpenItemWindow(benchmark::State& state) {
    Folder folder;
    Editor editor;
    const int record = PortRecordNumber(1, 0);  // a trunk: the largest window
    for (auto _ : state) {
        editor.form->OpenItemWindow(record);
        Settle(editor.form->children().port_windows[std::size_t(record)]);
        state.PauseTiming();
        editor.form->CloseItemWindow(record);
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenItemWindow)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// What "OK" in the renumber dialog does: the numbers, then the directory.
void BM_RenumberFullFile(benchmark::State& state) {
    Folder folder;
    Editor editor;
    SYSTEM_CONFIG& c = editor.form->session().config();
    int64_t first = 100;
    for (auto _ : state) {
        if (RenumberExtensions(c, first) != RenumberResult::Renumbered) std::abort();
        editor.form->directory()->ApplyReloadClick();
        Settle(editor.form->directory());
        // Alternating the first number between 100 and 5000 (100, 5000, 100, and so on) makes
        // every iteration change every number. Any result other than Renumbered aborts.
        first = first == 100 ? 5000 : 100;
    }
}
BENCHMARK(BM_RenumberFullFile)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // Falls back to the offscreen platform only when there is no X or Wayland display. The final
    // argument 0 keeps a QT_QPA_PLATFORM that is already set.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!open_ms.empty()) {
        // After sorting, index size / 2 is the middle value for an odd count (7 values give index
        // 3) and the upper of the two middle values for an even count. The result is reported
        // against a 1000 ms target.
        std::sort(open_ms.begin(), open_ms.end());
        qx::bench::Summary().Add("editor: open a full file, median", open_ms[open_ms.size() / 2], "ms", 1000.0,
                                 "one second");
    }
    return 0;
}
