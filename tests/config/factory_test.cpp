// The configuration library's factories and file operations, checked byte by
// byte at absolute file offsets. Addresses are computed here from the file's
// own arithmetic (never from the library's structs), and every check also
// proves that no byte outside the expected fields was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "config/operations.h"

namespace {

using qx::OpResult;
using qx::SYSTEM_CONFIG;

// ---- File addresses ---------------------------------------------------------

constexpr std::size_t kFileSize = 850020;
// The header fills the first 4548 bytes, and the board table follows it.
constexpr std::size_t kBoardTable = 4548;
// 36 boards of 102 bytes end at 4548 + 3672 = 8220, where the 600-byte records begin.
constexpr std::size_t kPortRecords = 8220;
// 1152 port records (36 boards × 32 individuals × 600 bytes) end at 8220 + 691200 = 699420, where
// the service records begin.
constexpr std::size_t kServiceRecords = 699420;
// Four-byte little-endian counter holding the next call number to hand out.
constexpr std::size_t kNextCallNumber = 332;
// 1152 port records, 250 service records and one spare record. 8220 + 1403 × 600 = 850020, the
// file size.
constexpr int kRecords = 1403;

// 18 slots per rack, so rack 1 slot 17 is board 35.
constexpr int BoardOf(int rack, int slot) { return rack * 18 + slot; }
constexpr std::size_t BoardBase(int board) { return kBoardTable + 102 * std::size_t(board); }
// Each board owns 32 records of 600 bytes, 19200 bytes in all.
constexpr std::size_t PortBase(int board, int individual) {
    return kPortRecords + 19200 * std::size_t(board) + 600 * std::size_t(individual);
}
constexpr std::size_t ServiceBase(int v) { return kServiceRecords + 600 * std::size_t(v); }
// k counts every record from 0: ports first, then services from 1152, then the spare record at
// 1402.
constexpr std::size_t RecordBase(int k) { return kPortRecords + 600 * std::size_t(k); }
// 64 names of 64 bytes starting at 336 end at 4432.
constexpr std::size_t GroupNameAt(int g) { return 336 + 64 * std::size_t(g); }

// The last port record starts at 8220 + 35 × 19200 + 31 × 600 = 698820, exactly one record before
// the first service.
static_assert(PortBase(BoardOf(1, 17), 31) == 698820);
static_assert(ServiceBase(0) == 699420);
// Record 1403 would start at the end of the file, so the spare record 1402 is the last one.
static_assert(RecordBase(kRecords) == kFileSize);

// ---- Raw access -------------------------------------------------------------

uint8_t* Raw(SYSTEM_CONFIG& c) { return reinterpret_cast<uint8_t*>(&c); }
const uint8_t* Raw(const SYSTEM_CONFIG& c) { return reinterpret_cast<const uint8_t*>(&c); }

int64_t GetU8(const SYSTEM_CONFIG& c, std::size_t off) { return Raw(c)[off]; }
// Sign-extends the byte, so 0xFF reads as -1.
int64_t GetI8(const SYSTEM_CONFIG& c, std::size_t off) { return static_cast<int8_t>(Raw(c)[off]); }
// Assembles the four bytes least significant first and reinterprets the result as signed, so FF FF
// FF FF reads as -1.
int64_t GetI32(const SYSTEM_CONFIG& c, std::size_t off) {
    const uint8_t* p = Raw(c) + off;
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
// Stops at the first NUL or after size bytes, so an unterminated field yields all size bytes.
std::string GetText(const SYSTEM_CONFIG& c, std::size_t off, std::size_t size) {
    const char* p = reinterpret_cast<const char*>(Raw(c) + off);
    std::size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return std::string(p, n);
}

void PutU8(SYSTEM_CONFIG& c, std::size_t off, uint8_t v) { Raw(c)[off] = v; }
void PutI32(SYSTEM_CONFIG& c, std::size_t off, int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) Raw(c)[off + i] = uint8_t(u >> (8 * i));
}
// Writes s.size() + 1 bytes: the text followed by a NUL.
void PutText(SYSTEM_CONFIG& c, std::size_t off, std::string_view s) {
    std::memcpy(Raw(c) + off, s.data(), s.size());
    Raw(c)[off + s.size()] = 0;
}
void Fill(SYSTEM_CONFIG& c, std::size_t off, std::size_t len, uint8_t v) { std::memset(Raw(c) + off, v, len); }

// Fills exactly the file's bytes with one value, so any byte a factory leaves alone keeps a
// recognisable pattern such as 0xAA.
std::unique_ptr<SYSTEM_CONFIG> Image(uint8_t fill) {
    auto c = qx::NewImage();
    std::memset(c.get(), fill, kFileSize);
    return c;
}
std::unique_ptr<SYSTEM_CONFIG> Copy(const SYSTEM_CONFIG& from) {
    auto c = qx::NewImage();
    std::memcpy(c.get(), &from, kFileSize);
    return c;
}

// Names the part of the file an offset falls in, for failure messages. For example, 8220 + 600 ×
// 33 + 5 is record 33, reported as board 1 individual 1 +5. Records 1152 to 1401 are services and
// 1402 is the spare record.
std::string Where(std::size_t off) {
    std::string s = "file offset " + std::to_string(off) + " (";
    if (off < kBoardTable) return s + "header)";
    if (off < kPortRecords)
        return s + "board " + std::to_string((off - kBoardTable) / 102) + " +" + std::to_string((off - kBoardTable) % 102) + ")";
    const std::size_t k = (off - kPortRecords) / 600, r = (off - kPortRecords) % 600;
    if (k < 1152) s += "board " + std::to_string(k / 32) + " individual " + std::to_string(k % 32);
    else if (k < 1402) s += "service " + std::to_string(k - 1152);
    else s += "spare record";
    return s + " +" + std::to_string(r) + ")";
}

// ---- Expected fields --------------------------------------------------------

enum class Kind { U8, I8, I32, Text, Bytes };

// One expected write. value is compared for U8, I8 and I32, and text for Text and Bytes. size is
// the number of file bytes the field covers, which is also the span copied into the mask.
struct Field {
    std::size_t offset;
    Kind kind;
    std::size_t size;
    int64_t value;
    std::string text;  // Text: the expected text; Bytes: the expected bytes
};
using Fields = std::vector<Field>;

Field U8(std::size_t off, int64_t v) { return {off, Kind::U8, 1, v, {}}; }
Field I8(std::size_t off, int64_t v) { return {off, Kind::I8, 1, v, {}}; }
Field I32(std::size_t off, int64_t v) { return {off, Kind::I32, 4, v, {}}; }
// size is the whole field, including the NUL and any bytes after it, so the mask covers the entire
// field even when the text is shorter.
Field Txt(std::size_t off, std::size_t size, std::string t) { return {off, Kind::Text, size, 0, std::move(t)}; }
// The expected bytes are copied immediately, so later writes through p do not change the
// expectation.
Field Bytes(std::size_t off, const uint8_t* p, std::size_t n) {
    return {off, Kind::Bytes, n, 0, std::string(reinterpret_cast<const char*>(p), n)};
}

Fields operator+(Fields a, const Fields& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Turns record-relative offsets into file offsets: U8(0, 4) placed at PortBase(0, 1) lands at
// 8820.
Fields At(std::size_t base, Fields rel) {
    for (auto& f : rel) f.offset += base;
    return rel;
}

// Checks every field of `after`, and that every byte outside the fields is as
// in `before`. A text field is its text and a NUL; the bytes after the NUL
// carry no meaning and are not checked.
void ExpectImage(const SYSTEM_CONFIG& before, const SYSTEM_CONFIG& after, const Fields& fields) {
    // `before` with the expected fields' bytes taken from `after`: any other
    // difference is a stray write.
    auto masked = Copy(before);
    // For each field, the bytes in masked are taken from after, and then the field's value is
    // checked in after.
    for (const Field& f : fields) {
        // The ASSERT ends the check before memcpy could run past the image.
        ASSERT_LE(f.offset + f.size, kFileSize);
        std::memcpy(Raw(*masked) + f.offset, Raw(after) + f.offset, f.size);
        switch (f.kind) {
            case Kind::U8: EXPECT_EQ(GetU8(after, f.offset), f.value) << Where(f.offset); break;
            case Kind::I8: EXPECT_EQ(GetI8(after, f.offset), f.value) << Where(f.offset); break;
            case Kind::I32: EXPECT_EQ(GetI32(after, f.offset), f.value) << Where(f.offset); break;
            case Kind::Text:
                EXPECT_EQ(GetText(after, f.offset, f.size), f.text) << Where(f.offset);
                // The NUL must lie inside the field, not just somewhere after the compared text.
                EXPECT_NE(std::memchr(Raw(after) + f.offset, 0, f.size), nullptr) << Where(f.offset) << ": no NUL";
                break;
            case Kind::Bytes:
                for (std::size_t i = 0; i < f.size; ++i) {
                    // Only the first differing byte of a Bytes field is reported.
                    if (Raw(after)[f.offset + i] == uint8_t(f.text[i])) continue;
                    ADD_FAILURE() << Where(f.offset + i) << " is " << int(Raw(after)[f.offset + i]) << ", expected "
                                  << int(uint8_t(f.text[i]));
                    break;
                }
                break;
        }
    }
    // masked equals after exactly when nothing outside the expected fields changed.
    if (std::memcmp(masked.get(), &after, kFileSize) == 0) return;
    int changed = 0;
    for (std::size_t i = 0; i < kFileSize; ++i) {
        if (Raw(*masked)[i] == Raw(after)[i]) continue;
        // At most ten stray bytes are reported one by one, followed by the total count.
        if (++changed <= 10)
            ADD_FAILURE() << Where(i) << " changed from " << int(Raw(before)[i]) << " to " << int(Raw(after)[i])
                          << " but is not one of the written fields";
    }
    ADD_FAILURE() << changed << " bytes written outside the expected fields";
}

void ExpectUnchanged(const SYSTEM_CONFIG& before, const SYSTEM_CONFIG& after) { ExpectImage(before, after, {}); }

// Group sets at 113 (A) and 177 (B): the listed groups (numbered from 1) are
// 1, all others 0.
Fields Groups(std::initializer_list<int> a, std::initializer_list<int> b) {
    // Groups({1, 33}, {1}) sets bytes 113, 145 and 177 to 1 and expects the other 125 group bytes
    // to be 0.
    Fields f;
    auto has = [](std::initializer_list<int> l, int g) { return std::find(l.begin(), l.end(), g) != l.end(); };
    for (int g = 0; g < 64; ++g) {
        f.push_back(U8(113 + g, has(a, g + 1) ? 1 : 0));
        f.push_back(U8(177 + g, has(b, g + 1) ? 1 : 0));
    }
    return f;
}

// A list of 10-byte texts, entry k at first + 10 * k.
Fields TextList(std::size_t first, int count, std::string entry1) {
    // TextList(364, 5, "10") expects "10" at 364 and empty texts at 374, 384, 394 and 404.
    Fields f{Txt(first, 10, std::move(entry1))};
    for (int k = 1; k < count; ++k) f.push_back(Txt(first + 10 * k, 10, ""));
    return f;
}

// One U8 expectation per byte, so any single stray byte in the range is named on its own.
Fields ZeroBytes(std::size_t from, std::size_t to_exclusive) {
    Fields f;
    for (std::size_t o = from; o < to_exclusive; ++o) f.push_back(U8(o, 0));
    return f;
}

// ---- Port records -----------------------------------------------------------

struct Pos {
    int rack, slot, individual;
};
// rack × 32 + slot, the same value as AddressByte's rack << 5 | slot. Rack 1 slot 5 gives 37.
int BoardAddress(Pos p) { return p.rack * 32 + p.slot; }

// What every created port record shares.
Fields CommonPort(int type, int dst, Pos p, std::initializer_list<int> b_groups = {1}) {
    // Every created port has A set {1}, byte 241 = 1, the board address at 244 and, at 248, a task
    // number that counts individuals from 1, so individual 7 gets 8.
    return Fields{U8(0, type), U8(1, dst), U8(111, 0), U8(112, 0), U8(241, 1), I32(244, BoardAddress(p)),
                  I32(248, p.individual + 1)} +
           Groups({1}, b_groups);
}

// Extension family (4, 11, 12); byte364 < 0: not written.
Fields ExtensionRecord(int type, Pos p, const std::string& number, int byte364) {
    const char* description = type == 11   ? "Halvik 811/821 Intercom station"
                              : type == 12 ? "Halvik 935 digital telephone"
                                           : "Extension";
    Fields f = CommonPort(type, 1, p) + Fields{
        Txt(2, 10, number), Txt(12, 99, description), Txt(252, 10, ""), U8(262, 0), U8(264, 1), U8(265, 1),
        U8(266, 1), U8(269, 0), U8(272, 4), U8(273, 0), U8(334, 0),
    };
    // Ten empty six-byte texts at offsets 274 to 328.
    for (int k = 0; k < 10; ++k) f.push_back(Txt(274 + 6 * k, 6, ""));
    f = f + ZeroBytes(336, 364);  // live block
    if (byte364 >= 0) f.push_back(U8(364, byte364));
    return f;
}

Fields TalkBackRecord(Pos p, const std::string& number) {
    // Talk-back zeroes bytes 336 to 343, writes an empty text at 344 and a five-entry list at 364
    // whose first entry is "10".
    return CommonPort(5, 1, p) +
           Fields{Txt(2, 10, number), Txt(12, 99, "Halvik511 Talk-back station"), U8(264, 1), U8(265, 1),
                  U8(266, 0), U8(269, 0), U8(272, 0), Txt(344, 10, "")} +
           ZeroBytes(336, 344) + TextList(364, 5, "10");
}

Fields TrunkRecord(Pos p) {
    // A trunk gets its fixed number "00" whatever the counter holds, dst 2, and two five-entry
    // lists at 285 and 485.
    return CommonPort(6, 2, p) +
           Fields{
               Txt(2, 10, "00"), Txt(12, 99, "Analogue Trunk"), I8(262, 0), I8(263, 0), U8(264, 0), I32(268, 7),
               I32(272, 7), U8(276, 0), U8(277, 5), U8(284, 2), I32(336, 30), U8(340, 2), I32(344, 15), U8(348, 0),
               U8(349, 1), I32(352, 30), Txt(356, 10, ""), U8(376, 1), U8(377, 0), U8(378, 1),
               Txt(379, 100, "Sat #1"), I32(480, 0), U8(484, 1), I32(536, 30),
           } +
           TextList(285, 5, "10") + TextList(485, 5, "10");
}

Fields AudioRecord(Pos p) {
    // Audio in/out also belongs to B group 33 and gets its fixed number "01".
    return CommonPort(7, 2, p, {1, 33}) +
           Fields{
               Txt(2, 10, "01"), Txt(12, 99, "Audio in/out"), I8(262, 0), I8(263, 0),
               U8(280, 0), U8(281, 0), U8(282, 1), U8(283, 0), U8(284, 0), U8(285, 0), U8(286, 1), U8(287, 0),
               U8(288, 0), I32(292, 10),
               U8(296, 1), U8(297, 1), U8(298, 0), U8(299, 0), U8(300, 1), U8(301, 1), U8(302, 0), U8(303, 0),
               I32(304, 10), I32(360, 30),
           } +
           TextList(308, 5, "10");
}

Fields RelayRecord(Pos p) {
    // A relay gets dst 1 and its fixed number "#061" and takes nothing from the counter.
    return CommonPort(13, 1, p) + Fields{Txt(2, 10, "#061"), Txt(12, 99, "Relay"), U8(280, 1), U8(281, 1),
                                         U8(282, 1), U8(283, 0), U8(284, 0)};
}

// Clearing writes only type 0, dst 0, an empty number and the position. Every other byte of the
// record keeps its value.
Fields ClearedPort(Pos p) {
    return {U8(0, 0), U8(1, 0), Txt(2, 10, ""), I32(244, BoardAddress(p)), I32(248, p.individual + 1)};
}

// DX (2), PWR_COM (3), Real Time Clock (14): the description and, for the
// clock, byte 252 are left alone.
Fields SystemIndividual(int type, Pos p) {
    // Here 248 holds the individual number itself, not individual + 1 as in CommonPort, so a DX at
    // individual 25 gets 25.
    Fields f{U8(0, type), U8(1, 0), Txt(2, 10, ""), U8(112, 0), I32(244, BoardAddress(p)), I32(248, p.individual)};
    if (type == 2) f.push_back(I32(252, 0));
    if (type == 3) f.push_back(I32(252, 1));
    return f;
}

using PortFactory = OpResult (*)(SYSTEM_CONFIG&, int, int, int) noexcept;

struct PortFactoryCase {
    const char* name;
    PortFactory factory;
    int type;
    uint8_t board_type;  // of the slot the port is created in
};

// The intercom station is tried over several slot board types because its byte 364 depends on the
// type of the slot's board.
const PortFactoryCase kPortFactories[] = {
    {"CreateExtension", qx::CreateExtension, 4, 11},
    {"CreateIntercomStation on AEXT16", qx::CreateIntercomStation, 11, 11},
    {"CreateIntercomStation on AEXT8", qx::CreateIntercomStation, 11, 2},
    {"CreateIntercomStation in an empty slot", qx::CreateIntercomStation, 11, 0},
    {"CreateIntercomStation on FIO4", qx::CreateIntercomStation, 11, 12},
    {"CreateDigitalTelephone", qx::CreateDigitalTelephone, 12, 11},
    {"CreateDigitalTelephone on AEXT8", qx::CreateDigitalTelephone, 12, 2},
    {"CreateTalkBack", qx::CreateTalkBack, 5, 11},
    {"CreateTrunk", qx::CreateTrunk, 6, 12},
    {"CreateAudioInOut", qx::CreateAudioInOut, 7, 12},
    {"CreateRelay", qx::CreateRelay, 13, 12},
};

// These four types take their number from the counter; all other port types have a fixed number.
bool TakesCallNumber(int type) { return type == 4 || type == 5 || type == 11 || type == 12; }

Fields PortRecord(int type, Pos p, const std::string& number, uint8_t board_type) {
    switch (type) {
        // A plain extension passes -1, so its byte 364 must keep its old value.
        case 4: return ExtensionRecord(4, p, number, -1);
        // Byte 364 is 0 only in an AEXT8 slot (board type 2). An AEXT16 slot, a FIO4 slot or an
        // empty slot gives 1.
        case 11: return ExtensionRecord(11, p, number, board_type == 2 ? 0 : 1);
        case 12: return ExtensionRecord(12, p, number, 0);
        case 5: return TalkBackRecord(p, number);
        case 6: return TrunkRecord(p);
        case 7: return AudioRecord(p);
        case 13: return RelayRecord(p);
    }
    // A type without a table fails the test and expects no writes.
    ADD_FAILURE() << "no expectation for type " << type;
    return {};
}

// The first and last slot of rack 0, a position in the middle, and the last port record in the
// file.
const Pos kPositions[] = {{0, 0, 0}, {0, 17, 0}, {1, 5, 7}, {1, 17, 31}};

// Each factory at each position runs over an image of 0xAA bytes with the counter at 4711. The
// record must match its table. Numbered types must take "4711" and raise the counter to 4712,
// others must leave it at 4711, and no other byte may change.
TEST(PortFactories, WriteTheirTableOverAnOldRecord) {
    for (const auto& fc : kPortFactories) {
        for (Pos p : kPositions) {
            SCOPED_TRACE(std::string(fc.name) + " at rack " + std::to_string(p.rack) + " slot " +
                         std::to_string(p.slot) + " individual " + std::to_string(p.individual));
            auto c = Image(0xAA);
            PutI32(*c, kNextCallNumber, 4711);
            PutU8(*c, BoardBase(BoardOf(p.rack, p.slot)), fc.board_type);
            auto before = Copy(*c);
            ASSERT_EQ(fc.factory(*c, p.rack, p.slot, p.individual), OpResult::Ok);
            const bool numbered = TakesCallNumber(fc.type);
            Fields expected = At(PortBase(BoardOf(p.rack, p.slot), p.individual),
                                 PortRecord(fc.type, p, "4711", fc.board_type));
            expected.push_back(I32(kNextCallNumber, numbered ? 4712 : 4711));
            ExpectImage(*before, *c, expected);
        }
    }
}

TEST(PortFactories, RefuseAPositionOutsideTheRacksAndWriteNothing) {
    // Rack 2, slot 18 and individual 32 are each one past their range, and -1 is one below it.
    const Pos bad[] = {{2, 0, 0}, {-1, 0, 0}, {0, 18, 0}, {1, -1, 0}, {0, 0, 32}, {1, 17, -1}};
    for (const auto& fc : kPortFactories) {
        for (Pos p : bad) {
            SCOPED_TRACE(std::string(fc.name) + " at rack " + std::to_string(p.rack) + " slot " +
                         std::to_string(p.slot) + " individual " + std::to_string(p.individual));
            auto c = Image(0);
            PutI32(*c, kNextCallNumber, 10);
            auto before = Copy(*c);
            EXPECT_EQ(fc.factory(*c, p.rack, p.slot, p.individual), OpResult::BadAddress);
            ExpectUnchanged(*before, *c);
        }
    }
}

// From a fresh file with the counter at 10, only the five extension-like steps take numbers, 10 to
// 14 in creation order, so the counter ends at 15. Trunk, audio and relay keep "00", "01" and
// "#061".
TEST(PortFactories, ExtensionTypesTakeTheNextCallNumberOthersKeepTheirOwn) {
    auto c = Image(0);
    qx::InitialiseFile(*c);
    struct Step {
        PortFactory factory;
        int individual;
        const char* number;
    };
    const Step steps[] = {
        {qx::CreateExtension, 0, "10"},         {qx::CreateTrunk, 1, "00"},
        {qx::CreateTalkBack, 2, "11"},          {qx::CreateAudioInOut, 3, "01"},
        {qx::CreateIntercomStation, 4, "12"},   {qx::CreateRelay, 5, "#061"},
        {qx::CreateDigitalTelephone, 6, "13"},  {qx::CreateExtension, 7, "14"},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(s.factory(*c, 1, 2, s.individual), OpResult::Ok);
        EXPECT_EQ(GetText(*c, PortBase(BoardOf(1, 2), s.individual) + 2, 10), s.number) << "individual " << s.individual;
    }
    EXPECT_EQ(GetI32(*c, kNextCallNumber), 15);
}

// 999999999 is still handed out, and the counter moves on to 1000000000. From then on, every
// numbered factory returns NumbersExhausted and writes nothing, not even the counter.
TEST(PortFactories, TheLastNineDigitNumberIsTakenThenNoMore) {
    auto c = Image(0);
    PutI32(*c, kNextCallNumber, 999999999);
    ASSERT_EQ(qx::CreateExtension(*c, 0, 4, 0), OpResult::Ok);
    EXPECT_EQ(GetText(*c, PortBase(BoardOf(0, 4), 0) + 2, 10), "999999999");
    EXPECT_EQ(GetI32(*c, kNextCallNumber), 1000000000);

    const PortFactory numbered[] = {qx::CreateExtension, qx::CreateTalkBack, qx::CreateIntercomStation,
                                    qx::CreateDigitalTelephone};
    for (PortFactory f : numbered) {
        auto before = Copy(*c);
        EXPECT_EQ(f(*c, 0, 4, 1), OpResult::NumbersExhausted);
        ExpectUnchanged(*before, *c);
    }
}

TEST(ClearPort, WritesTypeDstNumberAddressAndTaskOnly) {
    for (Pos p : kPositions) {
        auto c = Image(0xAA);
        auto before = Copy(*c);
        ASSERT_EQ(qx::ClearPort(*c, p.rack, p.slot, p.individual), OpResult::Ok);
        // ClearPort writes the same few fields at every position, and the 0xAA pattern must
        // survive everywhere else.
        ExpectImage(*before, *c, At(PortBase(BoardOf(p.rack, p.slot), p.individual), ClearedPort(p)));
    }
}

// ---- Service records --------------------------------------------------------

enum class GroupsRule { Both1, Paging, OwnA };

// One service type: its dst, fixed number, description and group rule, plus body fields whose
// offsets are relative to the record.
struct ServiceCase {
    int type;
    int dst;
    const char* number;
    const char* description;
    GroupsRule groups;
    Fields body;  // offsets in the record
};

const std::vector<ServiceCase>& ServiceCases() {
    // One case for each service type from 22 to 38.
    static const std::vector<ServiceCase> cases = {
        {22, 5, "*", "Priority call", GroupsRule::Both1, {U8(242, 0), U8(243, 1), U8(244, 1)}},
        {23, 8, "#02", "Short number dialler", GroupsRule::Both1,
         {Txt(342, 70, "00"), Txt(412, 70, "#"), I32(484, 3)}},
        {24, 4, "#08", "Paging Call", GroupsRule::Paging,
         {I32(244, 30), U8(248, 5), U8(249, 0), U8(250, 0), U8(251, 2), U8(252, 1), U8(253, 1)}},
        {25, 6, "#04", "Number alias", GroupsRule::Both1, TextList(242, 10, "10") + Fields{U8(342, 1), U8(343, 0)}},
        {26, 7, "#03", "New Dial Tone", GroupsRule::Both1, {}},
        {27, 9, "#11", "Wake-up Ordering Virtual", GroupsRule::Both1, {U8(242, 1)}},
        {28, 10, "#12", "Set date and time", GroupsRule::Both1, {U8(242, 1), U8(243, 0)}},
        {29, 11, "#05", "Ringing Group", GroupsRule::Both1, TextList(242, 10, "10") + Fields{U8(342, 0), U8(343, 0)}},
        {30, 12, "#06", "Call pickup", GroupsRule::Both1,
         TextList(242, 10, "10") + Fields{U8(342, 1), U8(343, 0), U8(344, 0), U8(345, 0)}},
        {31, 13, "#05", "Music when free", GroupsRule::Both1, {Txt(242, 10, "01"), U8(252, 0)}},
        // Byte 355 is not written.
        {32, 14, "#07", "Semi-duplex Conference Call", GroupsRule::Both1,
         TextList(242, 10, "") + Fields{U8(342, 0), U8(343, 1), U8(344, 1), Txt(345, 10, ""), U8(111, 0)}},
        {33, 15, "#09", "Alarm Paging Call", GroupsRule::OwnA,
         {I32(244, 60), U8(248, 4), U8(249, 1), U8(250, 1), U8(251, 0), U8(256, 8)}},
        {34, 16, "#03", "Mode file selector", GroupsRule::Both1, {U8(242, 0)}},
        {35, 17, "#02", "Do not disturb", GroupsRule::OwnA,
         {Txt(242, 10, ""), U8(252, 0), U8(253, 1), I32(256, 8)}},
        {36, 18, "#07", "Direct in request", GroupsRule::Both1, {U8(242, 0)}},
        // Byte 242 (the mode) is not written.
        {37, 19, "#09", "Day mode / Night mode select", GroupsRule::Both1, {U8(243, 1)}},
        {38, 20, "#07", "Conference Call", GroupsRule::Both1,
         TextList(242, 10, "") + Fields{U8(342, 0), U8(343, 0), U8(356, 0), U8(357, 1), U8(358, 1)}},
    };
    return cases;
}

Fields ServiceRecord(const ServiceCase& sc) {
    Fields f{U8(0, sc.type), U8(1, sc.dst), Txt(2, 10, sc.number), Txt(12, 99, sc.description), U8(112, 0)};
    switch (sc.groups) {
        // Both1: sets A and B each hold group 1, and byte 241 is 1.
        case GroupsRule::Both1: f = f + Groups({1}, {1}) + Fields{U8(241, 1)}; break;
        // Paging: A holds group 33 instead of group 1, and byte 241 is 0.
        case GroupsRule::Paging: f = f + Groups({33}, {1}) + Fields{U8(241, 0)}; break;
        // A holds no group, B holds group 1, and byte 241 is 0.
        case GroupsRule::OwnA: f = f + Groups({}, {1}) + Fields{U8(241, 0)}; break;
    }
    return f + sc.body;
}

TEST(ServiceFactories, WriteOnlyTheirListedFieldsOverAnOlderService) {
    // 17 cases cover every type from 22 to 38 exactly once.
    ASSERT_EQ(ServiceCases().size(), 17u);
    for (const ServiceCase& sc : ServiceCases()) {
        // The first, a middle and the last service index.
        for (int v : {0, 137, 249}) {
            SCOPED_TRACE("service type " + std::to_string(sc.type) + " at index " + std::to_string(v));
            auto c = Image(0xAA);
            auto before = Copy(*c);
            ASSERT_EQ(qx::CreateService(*c, v, sc.type), OpResult::Ok);
            ExpectImage(*before, *c, At(ServiceBase(v), ServiceRecord(sc)));
        }
    }
}

TEST(ServiceFactories, RefuseOtherTypesAndIndicesAndWriteNothing) {
    struct Bad {
        int index, type;
        OpResult result;
    };
    // Types 20 and 21, port type 4 and everything else outside 22 to 38 give BadType at a valid
    // index. Indexes -1 and 250 give BadAddress. Every refusal leaves the image unchanged.
    const Bad bad[] = {
        {0, 21, OpResult::BadType},  {0, 20, OpResult::BadType},      {0, 39, OpResult::BadType},
        {0, 0, OpResult::BadType},   {0, 4, OpResult::BadType},       {0, 255, OpResult::BadType},
        {-1, 22, OpResult::BadAddress}, {250, 22, OpResult::BadAddress},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE("type " + std::to_string(b.type) + " at index " + std::to_string(b.index));
        auto c = Image(0xAA);
        auto before = Copy(*c);
        EXPECT_EQ(qx::CreateService(*c, b.index, b.type), b.result);
        ExpectUnchanged(*before, *c);
    }
}

// The day/night service never writes byte 242, so it keeps whatever the slot held. That is 0 in a
// fresh file, but 1 after a wake-up service set it and ClearVirtual, which leaves 242 alone, freed
// the slot.
TEST(ServiceFactories, DayNightModeByteIsZeroOnlyInASlotNeverUsed) {
    auto c = Image(0);
    qx::InitialiseFile(*c);
    ASSERT_EQ(qx::CreateService(*c, 3, 37), OpResult::Ok);
    EXPECT_EQ(GetU8(*c, ServiceBase(3) + 242), 0);

    // A wake-up service ordering single wake-ups (242 = 1), deleted, then reused.
    ASSERT_EQ(qx::CreateService(*c, 4, 27), OpResult::Ok);
    ASSERT_EQ(qx::ClearVirtual(*c, 4), OpResult::Ok);
    ASSERT_EQ(qx::CreateService(*c, 4, 37), OpResult::Ok);
    EXPECT_EQ(GetU8(*c, ServiceBase(4) + 242), 1);
}

// A freed service has type 20, dst 0, empty texts, byte 112 zero and no group in either set.
TEST(ClearVirtual, WritesAFreeServiceRecord) {
    for (int v : {0, 100, 249}) {
        auto c = Image(0xAA);
        auto before = Copy(*c);
        ASSERT_EQ(qx::ClearVirtual(*c, v), OpResult::Ok);
        ExpectImage(*before, *c,
                    At(ServiceBase(v),
                       Fields{U8(0, 20), U8(1, 0), Txt(2, 10, ""), Txt(12, 99, ""), U8(112, 0)} + Groups({}, {})));
    }
    // Indexes one outside 0 to 249 are refused and the image stays unchanged.
    for (int v : {-1, 250}) {
        auto c = Image(0xAA);
        auto before = Copy(*c);
        EXPECT_EQ(qx::ClearVirtual(*c, v), OpResult::BadAddress);
        ExpectUnchanged(*before, *c);
    }
}

// ---- InitialiseFile ---------------------------------------------------------

std::unique_ptr<SYSTEM_CONFIG> FreshFile() {
    // The expected fresh file, written by hand from zeros: the version, the header defaults, group
    // names 1 and 33, every port record's address and task number, and type 20 in every service
    // record. The spare record stays all zero.
    auto e = Image(0);
    PutText(*e, 0, "09.01");
    PutU8(*e, 218, 1);  // reload_request
    PutText(*e, 219, "Com1");
    PutI32(*e, 328, 5);  // clo_close_timeout
    PutI32(*e, kNextCallNumber, 10);
    PutText(*e, GroupNameAt(0), "Default service group");
    PutText(*e, GroupNameAt(32), "Default PA group");
    PutU8(*e, 4532, 1);     // cp_watchdog_enabled
    PutU8(*e, 4534, 1);     // log_level
    PutU8(*e, 4541, 0xFF);  // loaded_mode_file -1
    PutU8(*e, 4542, 1);     // use_pccp_v2
    PutU8(*e, 4543, 1);     // day_mode
    PutU8(*e, 4544, 1);     // rtc_source
    PutU8(*e, 4545, 1);     // limit_description_16
    for (int rack = 0; rack < 2; ++rack)
        for (int slot = 0; slot < 18; ++slot)
            for (int i = 0; i < 32; ++i) {
                // Each port record gets its position and task number even though its type stays 0.
                PutI32(*e, PortBase(BoardOf(rack, slot), i) + 244, rack * 32 + slot);
                PutI32(*e, PortBase(BoardOf(rack, slot), i) + 248, i + 1);
            }
    // Every service record starts out with the free type 20, as ClearVirtual writes it.
    for (int v = 0; v < 250; ++v) PutU8(*e, ServiceBase(v), 20);
    return e;
}

// Compares the whole images, reporting up to ten differing bytes and then the count.
void ExpectSameBytes(const SYSTEM_CONFIG& expected, const SYSTEM_CONFIG& actual) {
    if (std::memcmp(&expected, &actual, kFileSize) == 0) return;
    int differing = 0;
    for (std::size_t i = 0; i < kFileSize; ++i) {
        if (Raw(expected)[i] == Raw(actual)[i]) continue;
        if (++differing <= 10)
            ADD_FAILURE() << Where(i) << " is " << int(Raw(actual)[i]) << ", expected " << int(Raw(expected)[i]);
    }
    ADD_FAILURE() << differing << " bytes differ";
}

TEST(InitialiseFile, GivesTheWholeFileItsInitialState) {
    // Three different fills show that InitialiseFile writes every byte of the file, not only the
    // non-zero ones.
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xAA), uint8_t(0xFF)}) {
        SCOPED_TRACE("image filled with " + std::to_string(fill));
        auto c = Image(fill);
        qx::InitialiseFile(*c);
        ExpectSameBytes(*FreshFile(), *c);
    }
}

// ---- CreateBoard ------------------------------------------------------------

enum class SlotKind { Any, Slot0, Other };

// One letter per individual 0..31: E extension, T trunk, A audio in/out,
// R relay, C ClearPort, D DX, P PWR_COM, K Real Time Clock, - untouched.
struct BoardCase {
    const char* name;
    int type;
    // Line count passed to CreateBoard. Only the AEXT16 and FIO4 cases pass a non-zero value.
    int n;
    // Which slots a case applies to. DX and PWR_COM, and for a FIO4 also the clock, are created
    // only in slot 0; in other slots those individuals are cleared.
    SlotKind where;
    const char* layout;
    int line_count;  // -1: not written
    int pcm_master;  // -1: not written
};

// An AEXT16 asked for 49 lines gets 24 extensions and a line count of 24. A FIO4 with 2 lines
// clears its third and fourth trunks and all relays. One with 3 lines writes no port record apart
// from clock, DX and PWR_COM in slot 0, yet still records 3 lines.
const BoardCase kBoardCases[] = {
    {"No Board", 0, 0, SlotKind::Any, "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", -1, -1},
    {"AEXT8", 2, 0, SlotKind::Any, "EEEEEEEE------------------------", -1, -1},
    {"FIO2", 3, 0, SlotKind::Any, "TT------------------------------", -1, -1},
    {"FIO2_MASTER", 4, 0, SlotKind::Any, "TT-DP---------------------------", -1, -1},
    {"CP2", 10, 0, SlotKind::Any, "--------------------------------", -1, -1},
    {"AEXT16 8 lines", 11, 8, SlotKind::Slot0, "EEEEEEEECCCCCCCCCCCCCCCC-DP-----", 8, 1},
    {"AEXT16 8 lines", 11, 8, SlotKind::Other, "EEEEEEEECCCCCCCCCCCCCCCC-CC-----", 8, 0},
    {"AEXT16 16 lines", 11, 16, SlotKind::Slot0, "EEEEEEEEEEEEEEEECCCCCCCC-DP-----", 16, 1},
    {"AEXT16 16 lines", 11, 16, SlotKind::Other, "EEEEEEEEEEEEEEEECCCCCCCC-CC-----", 16, 0},
    {"AEXT16 24 lines", 11, 24, SlotKind::Slot0, "EEEEEEEEEEEEEEEEEEEEEEEE-DP-----", 24, 1},
    {"AEXT16 24 lines", 11, 24, SlotKind::Other, "EEEEEEEEEEEEEEEEEEEEEEEE-CC-----", 24, 0},
    {"AEXT16 49 counted lines", 11, 49, SlotKind::Slot0, "EEEEEEEEEEEEEEEEEEEEEEEE-DP-----", 24, 1},
    {"AEXT16 49 counted lines", 11, 49, SlotKind::Other, "EEEEEEEEEEEEEEEEEEEEEEEE-CC-----", 24, 0},
    {"FIO4 2 lines", 12, 2, SlotKind::Slot0, "TTCCAACCCCCCCCCC-KDP------------", 2, 1},
    {"FIO4 2 lines", 12, 2, SlotKind::Other, "TTCCAACCCCCCCCCC-CCC------------", 2, 0},
    {"FIO4 4 lines", 12, 4, SlotKind::Slot0, "TTTTAARRRRRRRRRR-KDP------------", 4, 1},
    {"FIO4 4 lines", 12, 4, SlotKind::Other, "TTTTAARRRRRRRRRR-CCC------------", 4, 0},
    {"FIO4 3 lines", 12, 3, SlotKind::Slot0, "-----------------KDP------------", 3, 1},
    {"FIO4 3 lines", 12, 3, SlotKind::Other, "-----------------CCC------------", 3, 0},
};

struct RackSlot {
    int rack, slot;
};
// Slot 0 of both racks, a slot in the middle and the last slot.
const RackSlot kSlots[] = {{0, 0}, {1, 0}, {0, 3}, {1, 17}};

// Rack 1 slot 17 gives 32 + 17 = 49.
uint8_t AddressByte(RackSlot s) { return uint8_t(s.rack << 5 | s.slot); }

// The expected writes of one board case; `next` is the counter before.
Fields BoardWrites(const BoardCase& bc, RackSlot s, int32_t next) {
    // next is consumed by each E in order. An eight-line AEXT16 starting from 500 numbers its
    // extensions 500 to 507 and leaves the counter at 508.
    const int b = BoardOf(s.rack, s.slot);
    Fields f{U8(BoardBase(b), bc.type)};
    if (bc.line_count >= 0) f.push_back(U8(BoardBase(b) + 1, bc.line_count));
    if (bc.pcm_master >= 0) f.push_back(U8(BoardBase(b) + 2, bc.pcm_master));
    for (int i = 0; i < 32; ++i) {
        const Pos p{s.rack, s.slot, i};
        Fields r;
        switch (bc.layout[i]) {
            case 'E': r = ExtensionRecord(4, p, std::to_string(next++), -1); break;
            case 'T': r = TrunkRecord(p); break;
            case 'A': r = AudioRecord(p); break;
            case 'R': r = RelayRecord(p); break;
            case 'C': r = ClearedPort(p); break;
            case 'D': r = SystemIndividual(2, p); break;
            case 'P': r = SystemIndividual(3, p); break;
            case 'K': r = SystemIndividual(14, p); break;
            // No field is added, so this record must stay exactly as it was.
            case '-': break;
            default: ADD_FAILURE() << "bad layout letter " << bc.layout[i];
        }
        f = f + At(PortBase(b, i), r);
    }
    // The counter is always among the written fields, unchanged if the board has no extensions.
    f.push_back(I32(kNextCallNumber, next));
    return f;
}

TEST(CreateBoard, WritesItsTableForEveryBoardType) {
    for (const BoardCase& bc : kBoardCases) {
        // The layout must describe all 32 individuals.
        ASSERT_EQ(std::strlen(bc.layout), 32u) << bc.name;
        for (RackSlot s : kSlots) {
            if (bc.where == SlotKind::Slot0 && s.slot != 0) continue;
            if (bc.where == SlotKind::Other && s.slot == 0) continue;
            SCOPED_TRACE(std::string(bc.name) + " in rack " + std::to_string(s.rack) + " slot " +
                         std::to_string(s.slot));
            auto c = Image(0xAA);
            PutI32(*c, kNextCallNumber, 500);
            auto before = Copy(*c);
            // CreateBoard takes the packed address byte, not a separate rack and slot.
            ASSERT_EQ(qx::CreateBoard(*c, bc.type, AddressByte(s), bc.n), OpResult::Ok);
            ExpectImage(*before, *c, BoardWrites(bc, s, 500));
        }
    }
}

// In a fresh file the counter starts at 10, so sixteen extensions get 10 to 25 and the counter
// ends at 26. DX at individual 25 and PWR_COM at 26 carry their own individual as task number,
// with 252 = 0 and 1. The second board, in slot 3, continues with 26 to 41, ends the counter at 42
// and gets no DX, PWR_COM or PCM master.
TEST(CreateBoard, Aext16InSlotZeroOfAFreshFile) {
    auto c = Image(0);
    qx::InitialiseFile(*c);
    ASSERT_EQ(qx::CreateBoard(*c, 11, 0x00, 16), OpResult::Ok);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(GetU8(*c, PortBase(0, i)), 4) << i;
        EXPECT_EQ(GetText(*c, PortBase(0, i) + 2, 10), std::to_string(10 + i)) << i;
    }
    EXPECT_EQ(GetU8(*c, PortBase(0, 25)), 2);
    EXPECT_EQ(GetI32(*c, PortBase(0, 25) + 248), 25);
    EXPECT_EQ(GetI32(*c, PortBase(0, 25) + 252), 0);
    EXPECT_EQ(GetU8(*c, PortBase(0, 26)), 3);
    EXPECT_EQ(GetI32(*c, PortBase(0, 26) + 248), 26);
    EXPECT_EQ(GetI32(*c, PortBase(0, 26) + 252), 1);
    EXPECT_EQ(GetU8(*c, BoardBase(0) + 2), 1);
    EXPECT_EQ(GetI32(*c, kNextCallNumber), 26);

    ASSERT_EQ(qx::CreateBoard(*c, 11, 0x03, 16), OpResult::Ok);
    EXPECT_EQ(GetText(*c, PortBase(3, 0) + 2, 10), "26");
    EXPECT_EQ(GetU8(*c, PortBase(3, 25)), 0);
    EXPECT_EQ(GetU8(*c, PortBase(3, 26)), 0);
    EXPECT_EQ(GetU8(*c, BoardBase(3) + 2), 0);
    EXPECT_EQ(GetI32(*c, kNextCallNumber), 42);
}

TEST(CreateBoard, Fio4WithFourLinesInSlotZeroHasTheseTypes) {
    auto c = Image(0);
    qx::InitialiseFile(*c);
    ASSERT_EQ(qx::CreateBoard(*c, 12, 0x00, 4), OpResult::Ok);
    // Individuals 0 to 3 are trunks, 4 and 5 audio, 6 to 15 relays, 16 stays empty, and 17, 18 and
    // 19 are clock, DX and PWR_COM.
    const int types[20] = {6, 6, 6, 6, 7, 7, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 0, 14, 2, 3};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(GetU8(*c, PortBase(0, i)), types[i]) << "individual " << i;
}

TEST(CreateBoard, RefusesAnAddressOutsideTheRacksAndWritesNothing) {
    // rack 0 slot 20 would land on rack 1 slot 2; rack 1 slot 31 past the port records.
    const uint8_t bad_addresses[] = {18, 20, 31, 0x40, 0x52, 0x60, 0x7F, 0x3F};
    const int types[][2] = {{0, 0}, {2, 0}, {4, 0}, {11, 16}, {12, 4}};
    for (uint8_t a : bad_addresses) {
        for (auto [type, n] : types) {
            SCOPED_TRACE("address byte " + std::to_string(a) + " type " + std::to_string(type));
            auto c = Image(0);
            qx::InitialiseFile(*c);
            auto before = Copy(*c);
            // Any result other than Ok is accepted, as long as nothing is written.
            EXPECT_NE(qx::CreateBoard(*c, type, a, n), OpResult::Ok);
            ExpectUnchanged(*before, *c);
        }
    }
}

TEST(CreateBoard, TypesOutsideTheTableWriteNothing) {
    // 256 + 11 is refused as well, so the type is not cut down to its low byte.
    for (int type : {1, 5, 6, 7, 8, 9, 13, 14, 100, 255, -1, 256 + 11}) {
        SCOPED_TRACE("type " + std::to_string(type));
        auto c = Image(0xAA);
        PutI32(*c, kNextCallNumber, 10);
        auto before = Copy(*c);
        EXPECT_NE(qx::CreateBoard(*c, type, 0x00, 16), OpResult::Ok);
        ExpectUnchanged(*before, *c);
    }
}

TEST(CreateBoard, RefusesABoardThatWouldNeedTenDigitNumbers) {
    struct Case {
        int type, n;
        int32_t next;
        bool ok;
        int32_t next_after;
    };
    // An AEXT8 takes eight numbers. From 999999992 its last number is 999999999 and the counter
    // ends at 1000000000, but from 999999993 the eighth number would have ten digits, so the board
    // is refused. An AEXT16 asked for 24 or 49 lines takes 24 numbers. Boards without extensions
    // are accepted even at 1000000000.
    const Case cases[] = {
        {2, 0, 999999992, true, 1000000000},   {2, 0, 999999993, false, 999999993},
        {11, 24, 999999976, true, 1000000000}, {11, 24, 999999977, false, 999999977},
        {11, 49, 999999976, true, 1000000000}, {11, 49, 999999977, false, 999999977},
        {11, 8, 999999993, false, 999999993},  {3, 0, 1000000000, true, 1000000000},
        {12, 4, 1000000000, true, 1000000000}, {0, 0, 1000000000, true, 1000000000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("type " + std::to_string(k.type) + " n " + std::to_string(k.n) + " next " +
                     std::to_string(k.next));
        auto c = Image(0);
        qx::InitialiseFile(*c);
        PutI32(*c, kNextCallNumber, k.next);
        auto before = Copy(*c);
        // Address 0x01 is rack 0 slot 1, which is board 1.
        const OpResult r = qx::CreateBoard(*c, k.type, 0x01, k.n);
        if (k.ok) {
            EXPECT_EQ(r, OpResult::Ok);
            EXPECT_EQ(GetI32(*c, kNextCallNumber), k.next_after);
            if (k.type == 2 || k.type == 11) {
                // The last extension, individual 7 of an AEXT8 or individual 23 of a 24-line
                // AEXT16, holds the last nine-digit number.
                EXPECT_EQ(GetText(*c, PortBase(1, k.n == 0 ? 7 : 23) + 2, 10), "999999999");
            }
        } else {
            EXPECT_EQ(r, OpResult::NumbersExhausted);
            ExpectUnchanged(*before, *c);
        }
    }
}

// ---- ConvertFile ------------------------------------------------------------

TEST(ConvertFile, MovesTypesAboveThirteenUpBySix) {
    struct Case {
        uint8_t old_type, new_type;
    };
    // Types 14 to 249 move up by six, so 14 becomes 20 and 249 becomes 255. Types 0 to 13 and 250
    // and above stay as they are.
    const Case cases[] = {
        {0, 0},    {1, 1},    {4, 4},    {12, 12},  {13, 13},   {14, 20},  {15, 21},   {16, 22},
        {20, 26},  {26, 32},  {31, 37},  {32, 38},  {33, 39},   {100, 106}, {249, 255}, {250, 250},
        {253, 253}, {255, 255},
    };
    for (const char* version : {"07.00", "07.01"}) {
        SCOPED_TRACE(version);
        // The 0x5A fill elsewhere must survive: only type bytes and the version may change.
        auto c = Image(0x5A);
        PutText(*c, 0, version);
        // Every type byte starts at 0, which stays 0, so only the placed cases change.
        for (int k = 0; k < kRecords; ++k) PutU8(*c, RecordBase(k), 0);
        // Each case in a port record, a service record and one of the ends.
        Fields expected{Txt(0, 6, "09.01")};
        int i = 0;
        for (const Case& cs : cases) {
            // Each case goes into three records: port record i × 61, service record 1152 + i × 13,
            // and at one end 1402 - i for odd i or 1151 - i for even i. So i = 0 uses 0, 1152 and
            // 1151, and i = 17 uses 1037, 1373 and 1385.
            for (int k : {i * 61, 1152 + i * 13, i % 2 ? 1402 - i : 1151 - i}) {
                PutU8(*c, RecordBase(k), cs.old_type);
                expected.push_back(U8(RecordBase(k), cs.new_type));
            }
            ++i;
        }
        PutU8(*c, RecordBase(1402), 14);  // the spare record is converted too
        expected.push_back(U8(RecordBase(1402), 20));
        auto before = Copy(*c);
        // ConvertFile also rewrites the version as "09.01" in its six-byte field.
        qx::ConvertFile(*c);
        ExpectImage(*before, *c, expected);
    }
}

// ---- Level codes ------------------------------------------------------------

struct LevelCase {
    int level, code;
};

// The codes step every four levels, from 0 at -12 and below up to 7 at 13 and above. For example,
// -11 to -8 give 1, -3 to 0 give 3 and 9 to 12 give 6. Every boundary is tested on both sides.
TEST(LevelCodes, Trunk) {
    const LevelCase cases[] = {
        {-128, 0}, {-40, 0}, {-20, 0}, {-16, 0}, {-15, 0}, {-12, 0}, {-11, 1}, {-8, 1}, {-7, 2}, {-4, 2},
        {-3, 3},   {0, 3},   {1, 4},   {4, 4},   {5, 5},   {8, 5},   {9, 6},   {12, 6}, {13, 7}, {15, 7},
        {16, 7},   {40, 7},  {127, 7},
    };
    for (auto c : cases) EXPECT_EQ(qx::TrunkLevelCode(c.level), c.code) << "level " << c.level;
}

// -40 to -21 give 0, -20 to -11 give 1 and -10 to -1 give 2. Then 0 and 1 give 3, 2 to 4 give 4, 5
// and 6 give 5, 7 and 8 give 6, and 9 and 10 give 7. Any level outside -40 to 10 gives 3.
TEST(LevelCodes, AudioIn) {
    const LevelCase cases[] = {
        {-128, 3}, {-50, 3}, {-41, 3}, {-40, 0}, {-21, 0}, {-20, 1}, {-11, 1}, {-10, 2}, {-1, 2}, {0, 3},
        {1, 3},    {2, 4},   {4, 4},   {5, 5},   {6, 5},   {7, 6},   {8, 6},   {9, 7},   {10, 7}, {11, 3},
        {127, 3},
    };
    for (auto c : cases) EXPECT_EQ(qx::AudioInLevelCode(c.level), c.code) << "level " << c.level;
}

// -30 to -21 give 0, -20 to -11 give 1 and -10 to -1 give 2. Then 0 gives 3, 1 gives 4, 2 gives 5,
// 3 and 4 give 6, and 5 and 6 give 7. Any level outside -30 to 6 gives 3.
TEST(LevelCodes, AudioOut) {
    const LevelCase cases[] = {
        {-128, 3}, {-31, 3}, {-30, 0}, {-21, 0}, {-20, 1}, {-11, 1}, {-10, 2}, {-1, 2}, {0, 3}, {1, 4},
        {2, 5},    {3, 6},   {4, 6},   {5, 7},   {6, 7},   {7, 3},   {10, 3},  {127, 3},
    };
    for (auto c : cases) EXPECT_EQ(qx::AudioOutLevelCode(c.level), c.code) << "level " << c.level;
}

// ---- Service groups ---------------------------------------------------------

TEST(GroupsIntersect, TrueOnlyWhenOnePositionIsNonZeroInBoth) {
    // Any non-zero byte counts as membership, but the same index must be non-zero in both sets, so
    // A group 33 and B group 1 do not meet. Each case also runs with the sets swapped and on the
    // raw byte arrays.
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint8_t>> a, b;  // group index, byte
        bool expected;
    };
    const Case cases[] = {
        {"both empty", {}, {}, false},
        {"disjoint", {{0, 1}, {5, 1}}, {{1, 1}, {63, 1}}, false},
        {"A group 33, B group 1", {{32, 1}}, {{0, 1}}, false},
        {"one full, other empty", {}, {{0, 1}, {31, 1}, {63, 1}}, false},
        {"share group 1", {{0, 1}}, {{0, 1}, {7, 1}}, true},
        {"share group 64", {{63, 1}}, {{63, 1}}, true},
        {"share group 40 among others", {{2, 1}, {39, 1}}, {{39, 1}, {50, 1}}, true},
        {"non-zero bytes other than 1", {{10, 2}}, {{10, 255}}, true},
    };
    for (const Case& cs : cases) {
        // Both sets start with all 64 bytes at zero.
        qx::GroupSet a{}, b{};
        for (auto [g, v] : cs.a) a.g[g] = v;
        for (auto [g, v] : cs.b) b.g[g] = v;
        EXPECT_EQ(qx::GroupsIntersect(a, b), cs.expected) << cs.name;
        EXPECT_EQ(qx::GroupsIntersect(b, a), cs.expected) << cs.name << " (swapped)";
        EXPECT_EQ(qx::GroupsIntersect(a.g, b.g), cs.expected) << cs.name << " (bytes)";
    }
}

// A takes B's groups 1 to 32 and loses groups 33 to 64, while B stays unchanged. A {3, 40} with B
// {1, 5, 32, 33, 64} becomes A {1, 5, 32}.
TEST(ApplyBEqualsA, CopiesGroupsOneTo32FromBAndClearsTheUpperHalf) {
    auto c = Image(0xAA);
    const int k = 700;
    const std::size_t base = RecordBase(k);
    // Bytes 113 to 240 hold both sets, so zeroing them first leaves only the listed groups set.
    Fill(*c, base + 113, 128, 0);
    for (int g : {2, 39}) PutU8(*c, base + 113 + g, 1);           // A: groups 3 and 40
    for (int g : {0, 4, 31, 32, 63}) PutU8(*c, base + 177 + g, 1);  // B: groups 1, 5, 32, 33, 64
    auto before = Copy(*c);
    // Works on record 700 in place; the 0xAA bytes around it must stay.
    qx::ApplyBEqualsA(c->records[k]);
    ExpectImage(*before, *c, At(base, Groups({1, 5, 32}, {1, 5, 32, 33, 64})));
}

// ---- Mode files -------------------------------------------------------------

class ModeFile : public ::testing::Test {
protected:
    // The running file holds an eight-line AEXT16 in slot 0, a four-line FIO4 in slot 1, an
    // intercom station, a digital telephone, a talk-back in rack 1 slot 2 and two services. Bytes
    // 336 to 363 of four of its records get the values 36 to 63.
    void SetUp() override {
        running = Image(0);
        qx::InitialiseFile(*running);
        ASSERT_EQ(qx::CreateBoard(*running, 11, 0x00, 8), OpResult::Ok);  // rack 0 slot 0
        ASSERT_EQ(qx::CreateBoard(*running, 12, 0x01, 4), OpResult::Ok);  // rack 0 slot 1
        ASSERT_EQ(qx::CreateIntercomStation(*running, 0, 0, 2), OpResult::Ok);
        ASSERT_EQ(qx::CreateDigitalTelephone(*running, 0, 0, 3), OpResult::Ok);
        ASSERT_EQ(qx::CreateTalkBack(*running, 1, 2, 0), OpResult::Ok);
        ASSERT_EQ(qx::CreateService(*running, 0, 24), OpResult::Ok);
        ASSERT_EQ(qx::CreateService(*running, 1, 35), OpResult::Ok);
        // Live data the processor wrote.
        for (int k : {kExt, kIntercom, kDigital, kTalkBack})
            for (int o = 336; o < 364; ++o) PutU8(*running, RecordBase(k) + o, uint8_t(o - 300));
        // The copy is taken after the live bytes were written, so the two files agree until a test
        // changes the mode file. Byte 4540 then marks the copy as a mode file.
        mode = Copy(*running);
        PutU8(*mode, 4540, 1);  // is_mode_file
    }

    // Record numbers.
    static constexpr int kExt = 0, kExtUnmarked = 1, kIntercom = 2, kDigital = 3, kDx = 25, kTrunk = 32,
                         kAudio = 36, kEmptyPort = 160, kTalkBack = 32 * 20, kPaging = 1152, kDnd = 1153,
                         kFreeService = 1154, kSpare = 1402;

    // Changes a record of the mode file, type byte excepted.
    void ChangeInMode(int k, uint8_t pattern, bool in_mode_changes) {
        // Bytes 1 to 599 take the pattern while the type byte stays, so the files still match.
        // Byte 111 is then set to the mark that asks the merge to take the record.
        Fill(*mode, RecordBase(k) + 1, 599, pattern);
        PutU8(*mode, RecordBase(k) + 111, in_mode_changes ? 1 : 0);
    }
    void ChangeModeHeader() {
        // Bytes 6 to 335 lie between the version and the group names, and 4432 to 4547 between the
        // names and the board table. None of these may reach the running file.
        Fill(*mode, 6, 330, 0x77);     // everything after the version up to the group names
        Fill(*mode, 4432, 116, 0x77);  // everything after the group names
        for (int g = 0; g < 64; ++g) {
            // Each name field is zeroed before its text is written, so the bytes after the NUL are
            // known too.
            Fill(*mode, GroupNameAt(g), 64, 0);
            PutText(*mode, GroupNameAt(g), "Mode group " + std::to_string(g + 1));
        }
    }
    Fields GroupNamesFromMode() const {
        Fields f;
        for (int g = 0; g < 64; ++g) f.push_back(Txt(GroupNameAt(g), 64, "Mode group " + std::to_string(g + 1)));
        return f;
    }

    std::unique_ptr<SYSTEM_CONFIG> running, mode;
};

// Marked records of most types are replaced whole, including kTalkBack (record 640, rack 1 slot 2
// individual 0). The extension-like kExt, kIntercom and kDigital keep the running file's bytes 336
// to 363. Unmarked records, the changed board line count and the rest of the mode header change
// nothing, while all 64 group names come from the mode file.
TEST_F(ModeFile, MarkedRecordsReplacedLiveBlockKeptGroupNamesTaken) {
    ChangeModeHeader();
    const int whole[] = {kDx, kTrunk, kAudio, kEmptyPort, kTalkBack, kPaging, kFreeService, kSpare};
    const int keep_live[] = {kExt, kIntercom, kDigital};
    uint8_t pattern = 0x40;
    for (int k : whole) ChangeInMode(k, pattern++, true);
    for (int k : keep_live) ChangeInMode(k, pattern++, true);
    ChangeInMode(kExtUnmarked, 0x5E, false);
    ChangeInMode(kDnd, 0x5F, false);
    // Board records other than their types are not compared.
    PutU8(*mode, BoardBase(1) + 1, 2);
    // The merge is checked only on a pair that matches.
    ASSERT_TRUE(qx::MatchModeFile(*running, *mode));

    Fields expected = GroupNamesFromMode();
    for (int k : whole) expected.push_back(Bytes(RecordBase(k), Raw(*mode) + RecordBase(k), 600));
    for (int k : keep_live) {
        // Bytes 0 to 335 and 364 to 599 come from the mode file, and 336 to 363 from the running
        // file.
        expected.push_back(Bytes(RecordBase(k), Raw(*mode) + RecordBase(k), 336));
        expected.push_back(Bytes(RecordBase(k) + 336, Raw(*running) + RecordBase(k) + 336, 28));
        expected.push_back(Bytes(RecordBase(k) + 364, Raw(*mode) + RecordBase(k) + 364, 236));
    }
    auto before = Copy(*running);
    qx::MergeModeFile(*running, *mode);
    ExpectImage(*before, *running, expected);
}

// Even with every record unmarked, the group names are still taken from the mode file.
TEST_F(ModeFile, NoMarkedRecordReplacesOnlyTheGroupNames) {
    ChangeModeHeader();
    uint8_t pattern = 0x40;
    for (int k : {kExt, kDx, kTrunk, kTalkBack, kPaging, kSpare}) ChangeInMode(k, pattern++, false);
    ASSERT_TRUE(qx::MatchModeFile(*running, *mode));
    auto before = Copy(*running);
    qx::MergeModeFile(*running, *mode);
    ExpectImage(*before, *running, GroupNamesFromMode());
}

// Only the version, each board's type byte and each record's type byte decide a match. Line count,
// PCM master, the counter and record contents do not. Versions 07.01 and 09.02 both differ from
// 09.01.
TEST_F(ModeFile, MatchNeedsVersionBoardTypesAndRecordTypes) {
    struct Case {
        const char* name;
        void (*change)(SYSTEM_CONFIG& mode);
        qx::ModeMatch::Kind kind;
    };
    const Case cases[] = {
        {"identical", [](SYSTEM_CONFIG&) {}, qx::ModeMatch::Ok},
        {"other line count, pcm master and header",
         [](SYSTEM_CONFIG& m) {
             PutU8(m, BoardBase(0) + 1, 24);
             PutU8(m, BoardBase(1) + 2, 0);
             PutI32(m, kNextCallNumber, 77);
             Fill(m, RecordBase(5) + 1, 599, 0x33);
         },
         qx::ModeMatch::Ok},
        {"version 07.01", [](SYSTEM_CONFIG& m) { PutText(m, 0, "07.01"); }, qx::ModeMatch::VersionDiffers},
        {"version 09.02", [](SYSTEM_CONFIG& m) { PutText(m, 0, "09.02"); }, qx::ModeMatch::VersionDiffers},
        {"board 35 type", [](SYSTEM_CONFIG& m) { PutU8(m, BoardBase(35), 2); }, qx::ModeMatch::BoardTypeDiffers},
        {"board 1 type", [](SYSTEM_CONFIG& m) { PutU8(m, BoardBase(1), 4); }, qx::ModeMatch::BoardTypeDiffers},
        {"talk-back became an extension", [](SYSTEM_CONFIG& m) { PutU8(m, RecordBase(kTalkBack), 4); },
         qx::ModeMatch::QxtTypeDiffers},
        {"service type", [](SYSTEM_CONFIG& m) { PutU8(m, RecordBase(kDnd), 20); }, qx::ModeMatch::QxtTypeDiffers},
        {"spare record type", [](SYSTEM_CONFIG& m) { PutU8(m, RecordBase(kSpare), 1); },
         qx::ModeMatch::QxtTypeDiffers},
    };
    for (const Case& cs : cases) {
        // Each case works on its own copy, so one change never leaks into the next case.
        auto m = Copy(*mode);
        cs.change(*m);
        EXPECT_EQ(qx::MatchModeFile(*running, *m).kind, cs.kind) << cs.name;
    }
}

}  // namespace
