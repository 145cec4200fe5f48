// Operations on the configuration image shared by the processor and the
// editor: factories that write records with their factory values, file
// initialisation and conversion, level codes and the mode-file merge.
// None of them flushes: the owner of the mapping flushes after calling them.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "config/codes.h"
#include "config/layout.h"

namespace qx {

enum class OpResult {
    Ok,
    BadAddress,        // rack, slot, individual or service index outside the file
    BadType,           // a board or service type that the operation does not create
    NumbersExhausted,  // next_call_number would not fit a call number field
};
std::string_view OpResultText(OpResult r) noexcept;

// Group sets: true when some group is set in both.
bool GroupsIntersect(const GroupSet& a, const GroupSet& b) noexcept;
bool GroupsIntersect(const uint8_t* a, const uint8_t* b) noexcept;  // 64 bytes each

// "B part = A part": A[0..31] = B[0..31], A[32..63] = 0.
void ApplyBEqualsA(QXT_RECORD& r) noexcept;

// Port factories. Rack 0..1, slot 0..17, individual 0..31; anything else is
// refused and nothing is written.
OpResult ClearPort(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept;
OpResult CreateExtension(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept;
OpResult CreateAudioInOut(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept;
OpResult CreateTrunk(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept;
OpResult CreateRelay(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept;
OpResult CreateTalkBack(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept;
OpResult CreateIntercomStation(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept;
OpResult CreateDigitalTelephone(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept;

// Creates the port of a given QXT type at a position (0 empties it); the
// dispatcher the editor and the tool use. System individuals are created
// only with their board.
OpResult CreatePort(SYSTEM_CONFIG& c, int type, int rack, int slot, int individual) noexcept;

constexpr int kMaxAext16Lines = 24;

// Empties or fills one board slot. The address byte packs the slot in bits
// 0..4 and the rack in bits 5..6. A rack above 1 or a slot above 17 is
// refused, as is a board that would need call numbers of 10 digits; then
// nothing is written. An AEXT16 gets at most 24 lines.
OpResult CreateBoard(SYSTEM_CONFIG& c, int type, uint8_t address_byte, int line_count) noexcept;
inline OpResult CreateBoardAt(SYSTEM_CONFIG& c, int type, int rack, int slot, int line_count) noexcept {
    if (!ValidRackSlot(rack, slot)) return OpResult::BadAddress;
    return CreateBoard(c, type, PackAddressByte(rack, slot), line_count);
}

// True when `count` more automatic call numbers fit in 9 digits.
bool CallNumbersAvailable(const SYSTEM_CONFIG& c, int count) noexcept;

// Puts a board into a slot the way both the editor and the tool do: the same
// board again (for AEXT16 and FIO4 also the same line count) changes nothing;
// otherwise the slot is emptied and filled. A board that cannot be created
// is refused before anything is written.
enum class BoardChange { Changed, Unchanged, Refused };
struct BoardChangeResult {
    BoardChange change = BoardChange::Refused;
    OpResult reason = OpResult::Ok;  // why it was refused
};
BoardChangeResult ChangeBoard(SYSTEM_CONFIG& c, int rack, int slot, int type, int line_count) noexcept;
// Whether a board of this type counts its lines (AEXT16, FIO4).
constexpr bool BoardHasLineCount(int type) noexcept { return type == board_type::AEXT16 || type == board_type::FIO4; }

// Makes a port of another type with its factory values. On extension boards
// (AEXT8, AEXT16) a port that had a call number keeps it and its description.
// The same type again changes nothing.
BoardChangeResult ChangePortType(SYSTEM_CONFIG& c, int rack, int slot, int individual, int type) noexcept;

// Service records.
OpResult ClearVirtual(SYSTEM_CONFIG& c, int index) noexcept;
// Writes the factory record of service type 22..38 at a service index.
OpResult CreateService(SYSTEM_CONFIG& c, int index, int type) noexcept;
// The first free service record (type 20), or -1.
int FindFreeVirtual(const SYSTEM_CONFIG& c) noexcept;

void InitialiseFile(SYSTEM_CONFIG& c) noexcept;
// Converts a "07.00"/"07.01" image: QXT types above 13 move up by 6.
void ConvertFile(SYSTEM_CONFIG& c) noexcept;

enum class FileVersion { Current, Old, Unknown };
FileVersion IdentifyVersion(const SystemHeader& h) noexcept;

// Level codes 0..7 sent to the boards.
int TrunkLevelCode(int level) noexcept;
int AudioInLevelCode(int level) noexcept;
int AudioOutLevelCode(int level) noexcept;

// Limits applied where a user's entry is stored.
uint8_t LineFeedValidFromMs(long ms) noexcept;  // 50 ms units, 1..255
int ClampDndHours(long hours) noexcept;         // 1..23

// Mode files.
struct ModeMatch {
    enum Kind { Ok, VersionDiffers, BoardTypeDiffers, QxtTypeDiffers } kind = Ok;
    int index = -1;  // the first board or record that differs
    explicit operator bool() const noexcept { return kind == Ok; }
};
ModeMatch MatchModeFile(const SYSTEM_CONFIG& running, const SYSTEM_CONFIG& mode) noexcept;

struct ModeMergeResult {
    ModeMatch match;  // when it is not Ok, nothing was copied
    int records_replaced = 0;
};
// Copies the records marked in_mode_changes and the group names from a
// matching mode file (a file that does not match changes nothing); extension-family records keep their live block. The
// callback hears of each talk-back record whose active live data the merge
// overwrites (the file format keeps no live block for them).
ModeMergeResult MergeModeFile(SYSTEM_CONFIG& running, const SYSTEM_CONFIG& mode,
                              const std::function<void(int record)>& talkback_live_overwritten = {}) noexcept;

}  // namespace qx
