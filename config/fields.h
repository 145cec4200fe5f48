// Field types of the configuration image. Every type here has alignment 1 and
// no padding, so that structs built from them sit at the exact byte offsets of
// the file; integers are little-endian whatever the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qx {

// Signed 32-bit little-endian integer at any offset.
struct I32 {
    uint8_t b[4];

    int32_t get() const noexcept {
        uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return static_cast<int32_t>(v);
    }
    void set(int32_t value) noexcept {
        auto v = static_cast<uint32_t>(value);
        b[0] = uint8_t(v);
        b[1] = uint8_t(v >> 8);
        b[2] = uint8_t(v >> 16);
        b[3] = uint8_t(v >> 24);
    }
    operator int32_t() const noexcept { return get(); }
    I32& operator=(int32_t value) noexcept {
        set(value);
        return *this;
    }
};
static_assert(sizeof(I32) == 4 && alignof(I32) == 1);

// NUL-terminated ASCII in a fixed field of N bytes. Readers stop at the end of
// the field even when the file holds no NUL there (a foreign file, or a torn
// write by the other program); writers store at most N-1 characters and a NUL.
template <std::size_t N>
struct Text {
    static_assert(N >= 1);
    static constexpr std::size_t kSize = N;
    static constexpr std::size_t kMaxLength = N - 1;
    char c[N];

    std::string_view view() const noexcept {
        const void* nul = std::memchr(c, 0, N);
        return {c, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - c) : N};
    }
    std::string str() const { return std::string(view()); }
    bool empty() const noexcept { return c[0] == 0; }
    // True when the field holds a NUL, as every writer leaves it.
    bool terminated() const noexcept { return std::memchr(c, 0, N) != nullptr; }

    // Copies at most N-1 characters (stopping at an embedded NUL) and a NUL.
    // Bytes after the NUL are left as they were, like every writer of the file.
    void set(std::string_view s) noexcept {
        std::size_t n = 0;
        while (n < s.size() && n < N - 1 && s[n] != 0) ++n;
        if (n) std::memmove(c, s.data(), n);
        c[n] = 0;
    }
    void clear() noexcept { c[0] = 0; }
    Text& operator=(std::string_view s) noexcept {
        set(s);
        return *this;
    }
    bool operator==(std::string_view s) const noexcept { return view() == s; }
};

constexpr int kServiceGroups = 64;

// 64 membership flags; byte g is group g+1 as users see it.
struct GroupSet {
    uint8_t g[kServiceGroups];

    bool has(int index) const noexcept { return index >= 0 && index < kServiceGroups && g[index] != 0; }
    void set(int index, bool on) noexcept {
        if (index >= 0 && index < kServiceGroups) g[index] = on ? 1 : 0;
    }
    void clear() noexcept { std::memset(g, 0, sizeof g); }
    bool any() const noexcept {
        for (uint8_t v : g)
            if (v) return true;
        return false;
    }
};
static_assert(sizeof(GroupSet) == 64);

}  // namespace qx
