// Runs a fuzz target without libFuzzer (the g++ and sanitizer builds): over
// the kept corpus given as a directory, a few line samples, and a few
// hundred pseudo-random variations of each.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Defined by whichever fuzz target is linked with this file; main calls it directly, once per
// input, where libFuzzer would otherwise drive it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Built-in seeds run before any corpus file: the empty input, a few short fixed byte runs, one
// long line made of several fixed frames, and one longer run.
std::vector<std::vector<uint8_t>> Samples() {
    const std::vector<uint8_t> v2 = {0xAA, 0xAA, 0x07, 0x68, 0x09, 0x00, 0x02, 0x36, 0x07, 0x20, 0x00};
    const std::vector<uint8_t> v1a = {0xF5, 0x07, 0x7F, 0x00, 0x09, 0x00, 0x02, 0x36, 0x07, 0x20, 0x00, 0x00, 0x68, 0xFA};
    const std::vector<uint8_t> v1b = {0xF5, 0x07, 0x80, 0x01, 0x09, 0x00, 0x02, 0x36, 0x07, 0x20, 0x00, 0x00, 0x68, 0xFA};
    const std::vector<uint8_t> v1c = {0xF5, 0x00, 0x03, 0x02, 0x00, 0x00, 0xFA};
    std::vector<std::vector<uint8_t>> out;
    out.push_back({});
    out.push_back({0x12, 0xAA, 0xAA, 0x02, 0x03, 0x01, 0x02});
    out.push_back({0xAA, 0xAA, 0x81, 0x00});
    std::vector<uint8_t> line = {5};
    // The line is a leading byte 5 followed by the six listed frames in that order, so v2 and v1a
    // each appear twice.
    for (const auto* f : {&v2, &v1a, &v1b, &v1c, &v2, &v1a}) line.insert(line.end(), f->begin(), f->end());
    out.push_back(line);
    out.push_back({2, 32, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 32, 3, 7, 0x10, 1, 7, 0, 0, 5, 56, 17, 10, 1});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    auto samples = Samples();
    std::size_t kept = 0;
    // Corpus files are read only when the first argument is a directory; otherwise just the
    // built-in samples run.
    if (argc > 1 && std::filesystem::is_directory(argv[1])) {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(argv[1]))
            if (e.is_regular_file()) files.push_back(e.path());
        // Directory order is unspecified, and the seed sequence carries on from sample to sample,
        // so sorting keeps each file's variations the same on every run.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            samples.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            ++kept;
        }
    }
    // A fixed seed and a linear congruential step, wrapping modulo 2^32 through unsigned
    // arithmetic, give the same variations on every run.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::size_t runs = 0;
    for (const auto& s : samples) {
        LLVMFuzzerTestOneInput(s.data(), s.size());
        ++runs;
        for (int i = 0; i < 300; ++i) {
            std::vector<uint8_t> v = s;
            int edits = 1 + next() % 4;
            for (int e = 0; e < edits; ++e) {
                uint32_t r = next();
                // An empty vector always takes an insertion, since replacing or erasing needs an
                // element; an insertion position of r % (size + 1) can fall at the end.
                if (v.empty() || r % 3 == 0) {
                    v.insert(v.begin() + (v.empty() ? 0 : r % (v.size() + 1)), uint8_t(next()));
                } else if (r % 3 == 1) {
                    v[r % v.size()] = uint8_t(next());
                } else {
                    v.erase(v.begin() + r % v.size());
                }
            }
            // Sometimes two samples back to back.
            if (next() % 4 == 0) v.insert(v.end(), s.begin(), s.end());
            LLVMFuzzerTestOneInput(v.data(), v.size());
            ++runs;
        }
    }
    // Each sample counts one run plus 300 variations: five built-in samples and no corpus give 5 ×
    // 301 = 1505.
    std::printf("%zu inputs run (%zu from the kept corpus)\n", runs, kept);
    return 0;
}
