// What the rack editor and the board windows know about each board type:
// the window a board opens, its rows and the port types a row may hold.
// Renumbering the extensions and reading the number boxes live here too, so
// that they are tested without windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/layout.h"

namespace qx::editor {

struct PortChoice {
    const char* text;
    uint8_t type;
};

struct BoardWindowKind {
    uint8_t board_type;
    const char* class_name;  // the window's object name
    const char* unit;        // the prefix of its messages
    int rows;
    std::vector<PortChoice> offered;  // in the order of the choice list
};

// The board window of a board type, or nullptr for a board without one.
const BoardWindowKind* BoardWindowOf(int board_type) noexcept;
// Whether a board type is one the rack editor knows (with or without a window).
bool KnownBoardType(int board_type) noexcept;

// The caption of a board's window; rack and slot counted from 0.
std::string BoardWindowCaption(const BOARD_RECORD& board, int rack, int slot);

// The section a row of a board window belongs to ("" for boards without
// sections) and its number inside the section, counted from 1.
struct RowLabel {
    const char* section;
    int number;
};
RowLabel BoardRowLabel(int board_type, int row) noexcept;

// Rows an AEXT16 window enables.
int EnabledRows(const BOARD_RECORD& board) noexcept;

// The text a row shows for a port type: the choice's text, the digital
// telephone's text on extension boards, otherwise the type's display name.
std::string PortChoiceText(int board_type, int qxt_type);

// A number typed into a box: optional spaces, a sign, digits and a fraction
// that is dropped; at most `max_chars` characters are read. nullopt for a
// text that is not a number (or not one of 64 bits).
std::optional<int64_t> ReadEntryNumber(std::string_view text, std::size_t max_chars = 19);

constexpr int32_t kLargestCallNumber = 999999999;

enum class RenumberResult { Renumbered, NotPositive, TooLarge };
// Gives the extension-type ports (4, 5, 11, 12) consecutive numbers from
// `first` in record order, then sets next_call_number and reload_request.
// Refused without a change when the last number would need 10 digits.
RenumberResult RenumberExtensions(SYSTEM_CONFIG& c, int64_t first, int* count = nullptr);
// How many ports RenumberExtensions numbers.
int CountRenumbered(const SYSTEM_CONFIG& c) noexcept;

}  // namespace qx::editor
