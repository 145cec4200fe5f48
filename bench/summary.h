// One line per figure for the table `./qx bench` prints at its end: the
// measured value, its unit and the reference it is compared with. Appended
// to the file named by QX_BENCH_SUMMARY (nothing without it); a later line
// for the same figure replaces an earlier one, so a benchmark that runs its
// body several times may write each time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qx::bench {

class Summary {
public:
    // `value` in `unit`; `reference` (same unit) is what `value` is divided
    // by in the table's ratio column, and `reference_text` names it.
    void Add(const std::string& figure, double value, const std::string& unit, double reference,
             const std::string& reference_text) const {
        const char* path = std::getenv("QX_BENCH_SUMMARY");
        if (!path || !*path) return;
        if (std::FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\t%.6g\t%s\t%.6g\t%s\n", figure.c_str(), value, unit.c_str(), reference,
                         reference_text.c_str());
            std::fclose(f);
        }
    }
};

}  // namespace qx::bench
