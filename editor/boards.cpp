/*
 * Holds the per-type data of the board windows and the logic around it that needs no widgets.
 * kKinds is the table behind BoardWindowOf; KnownBoardType, EnabledRows and PortChoiceText start
 * from that lookup, while BoardWindowCaption and BoardRowLabel switch on the type directly.
 * ReadEntryNumber parses the text of number boxes, and RenumberExtensions writes consecutive call
 * numbers into a SYSTEM_CONFIG's port records and raises its reload request.
 */
#include "editor/boards.h"

#include <fmt/format.h>

#include <charconv>

#include "config/codes.h"
#include "config/requests.h"

namespace qx::editor {

namespace {

using namespace qxt_type;

// The choice list shared by both analogue extension windows; its order is the order of the combo
// box entries.
const std::vector<PortChoice> kExtensionChoices = {{"Unused individual", Null},
                                                   {"Basic analogue extension", AnalogueExtension},
                                                   {"Halvik 511 Talk-back station", TalkBack},
                                                   {"Halvik 811/821 Intercom station", IntercomStation}};
constexpr PortChoice kDigitalTelephone = {"Halvik 935 Digtal Telephone", DigitalTelephone};

// Each entry gives board type, window object name, message prefix, row count and choices; FIO4's
// 16 rows are the 4 trunks, 2 audio, 8 relays and 2 zone relays numbered by BoardRowLabel, and
// AEXT16 has 24 rows of which EnabledRows turns on only as many as its line count.
const BoardWindowKind kKinds[] = {
    {board_type::AEXT8, "AE8_FORM", "AE8_Unit", 8, kExtensionChoices},
    {board_type::AEXT16, "AEXT16_FORM", "AEXT16_Unit", 24, kExtensionChoices},
    {board_type::FIO2, "AT2_FORM", "AT2_Unit", 2,
     {{"Unused individual", Null}, {"Analogue trunk", Trunk}, {"Audio in/out", AudioInOut}}},
    {board_type::FIO2_MASTER, "AT2M_FORM", "AT2M_Unit", 2,
     {{"Unused individual", Null}, {"Analogue trunk", Trunk}, {"Audio in/out", AudioInOut}}},
    {board_type::FIO4, "FIO4_FORM", "FIO4_Unit", 16,
     {{"Unused Individual", Null}, {"Analogue Trunk", Trunk}, {"Audio In/Out", AudioInOut}, {"Relay Output", Relay}}},
};

}  // namespace

const BoardWindowKind* BoardWindowOf(int type) noexcept {
    // A linear search of the table; CP, CP2 and an empty slot have no entry and give nullptr.
    for (const auto& k : kKinds)
        if (k.board_type == type) return &k;
    return nullptr;
}

bool KnownBoardType(int type) noexcept {
    // Processor boards and the empty slot count as known without having a window.
    return BoardWindowOf(type) || type == board_type::NoBoard || type == board_type::CP || type == board_type::CP2;
}

std::string BoardWindowCaption(const BOARD_RECORD& b, int rack, int slot) {
    // Rack and slot are shown counted from 1.
    const int r = rack + 1, s = slot + 1;
    switch (b.board_type) {
        case board_type::AEXT8: return fmt::format("8 line analog extension board   Rack {} Slot {}", r, s);
        case board_type::AEXT16: {
            // The line count rounds up to 8, 16 or 24: 12 gives 16, 0 gives 8, and anything over
            // 16 gives 24.
            int lines = b.line_count <= 8 ? 8 : b.line_count <= 16 ? 16 : 24;
            return fmt::format("{} line analog extension board   Rack {} Slot {}", lines, r, s);
        }
        case board_type::FIO2: return fmt::format("2 line analogue trunk board   Rack {} Slot {}", r, s);
        case board_type::FIO2_MASTER:
            return fmt::format("2 line analogue trunk board with PCM bus master Rack {} Slot {}", r, s);
        case board_type::FIO4: return fmt::format("FIO4 board Rack {} Slot {}", r, s);
        // Types without a window get an empty caption.
        default: return {};
    }
}

RowLabel BoardRowLabel(int type, int row) noexcept {
    // Row 7 of a FIO4 gives "Relays" 2; every other board numbers its rows from 1 with no section.
    if (type != board_type::FIO4) return {"", row + 1};
    if (row < 4) return {"Trunk lines", row + 1};
    if (row < 6) return {"Audio IO", row - 3};
    if (row < 14) return {"Relays", row - 5};
    return {"Zone relays", row - 13};
}

int EnabledRows(const BOARD_RECORD& b) noexcept {
    const BoardWindowKind* k = BoardWindowOf(b.board_type);
    if (!k) return 0;
    // AEXT16 enables as many rows as its line count, at most 24; other types in the table enable
    // all their rows, and a type without a window none.
    if (b.board_type == board_type::AEXT16) return std::min<int>(b.line_count, k->rows);
    return k->rows;
}

std::string PortChoiceText(int board, int type) {
    if (const BoardWindowKind* k = BoardWindowOf(board)) {
        for (const auto& c : k->offered)
            if (c.type == type) return c.text;
        // The digital telephone is not in the extension choice list, yet a record already holding
        // it still shows its text.
        if ((board == board_type::AEXT8 || board == board_type::AEXT16) && type == DigitalTelephone)
            return kDigitalTelephone.text;
    }
    auto name = QxtTypeName(type);
    return std::string(name ? *name : kQxtTypeError);
}

std::optional<int64_t> ReadEntryNumber(std::string_view text, std::size_t max_chars) {
    // The length limit is applied before trimming, so leading spaces count against it.
    text = text.substr(0, std::min(text.size(), max_chars));
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    std::string_view whole = text.substr(0, digits), rest = text.substr(digits);
    if (!rest.empty()) {
        // After the digits only a point and more digits may follow, and the fraction is then
        // dropped: "  -12.5 " gives -12, "5." gives 5, ".5" gives 0, while "." and "-" give
        // nullopt.
        if (rest.front() != '.') return std::nullopt;
        rest.remove_prefix(1);
        for (char ch : rest)
            if (ch < '0' || ch > '9') return std::nullopt;
        if (whole.empty() && rest.empty()) return std::nullopt;
    } else if (whole.empty()) {
        return std::nullopt;
    }
    // At most 19 characters: 64 bits hold every such number.
    int64_t value = 0;
    if (!whole.empty()) {
        auto [p, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
        // from_chars fails on a value too large for int64_t, and that yields nullopt.
        if (ec != std::errc()) return std::nullopt;
    }
    return negative ? -value : value;
}

namespace {
bool Renumbered(int type) noexcept {
    return type == AnalogueExtension || type == TalkBack || type == IntercomStation || type == DigitalTelephone;
}
}  // namespace

int CountRenumbered(const SYSTEM_CONFIG& c) noexcept {
    int n = 0;
    for (int k = 0; k < kPortRecords; ++k) n += Renumbered(c.records[k].qxt_type);
    return n;
}

RenumberResult RenumberExtensions(SYSTEM_CONFIG& c, int64_t first, int* count) {
    if (first <= 0) return RenumberResult::NotPositive;
    const int n = CountRenumbered(c);
    // The count is written before the range test, so a caller sees it even when the numbering is
    // refused.
    if (count) *count = n;
    // A 10-digit number would be cut to 9 and give duplicates.
    if (first + n - 1 > kLargestCallNumber || first > kLargestCallNumber) return RenumberResult::TooLarge;
    int64_t next = first;
    char buf[24];
    for (int k = 0; k < kPortRecords; ++k) {
        QXT_RECORD& r = c.records[k];
        if (!Renumbered(r.qxt_type)) continue;
        // Each number is formatted without a terminator and stored by its length.
        auto res = std::to_chars(buf, buf + sizeof buf, next);
        r.call_number.set(std::string_view(buf, std::size_t(res.ptr - buf)));
        ++next;
    }
    // next_call_number is one past the last number given: from 100 with three ports they get 100,
    // 101 and 102, and it becomes 103.
    c.header.next_call_number = static_cast<int32_t>(next);
    RaiseRequest(c.header.reload_request);
    return RenumberResult::Renumbered;
}

}  // namespace qx::editor
