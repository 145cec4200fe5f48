// The fixed layout of the configuration file qx.mcf, shared by the processor
// and the editor. Both programs map the whole file and work on it in place,
// so every struct below is the file's bytes, with no padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/fields.h"

namespace qx {

// The header comes first, then 36 board records of 102 bytes, then 1403 records of 600 bytes: 4548
// + 3672 + 841800 = 850020.
constexpr std::size_t kConfigFileSize = 850020;
constexpr std::size_t kHeaderSize = 4548;
constexpr std::size_t kBoardRecordSize = 102;
constexpr std::size_t kRecordSize = 600;
// Equal to kHeaderSize, because the board table follows the header directly.
constexpr std::size_t kBoardTableOffset = 4548;
// 4548 + 36 × 102 = 8220.
constexpr std::size_t kPortRecordsOffset = 8220;
// 8220 + 1152 × 600 = 699420, where the first service record starts.
constexpr std::size_t kVirtualRecordsOffset = 699420;
// 699420 + 250 × 600 = 849420; the spare's 600 bytes then end the file at 850020.
constexpr std::size_t kSpareRecordOffset = 849420;
// 242 is the common part of every record: 1 + 1 + 10 + 99 + 1 + 1 + 64 + 64 + 1 bytes, laid out in
// QXT_RECORD.
constexpr std::size_t kRecordBodyOffset = 242;  // type-specific bytes start here

constexpr int kRacks = 2;
// Racks and slots are counted from 0 in code; DescribeRecord and CheckImage show them from 1.
constexpr int kSlotsPerRack = 18;
constexpr int kBoards = kRacks * kSlotsPerRack;  // 36
constexpr int kIndividualsPerBoard = 32;
constexpr int kPortRecords = kBoards * kIndividualsPerBoard;  // 1152
constexpr int kVirtualRecords = 250;
constexpr int kAllRecords = kPortRecords + kVirtualRecords + 1;  // 1403, with the spare
// The spare is the last record, after 1152 port records (0..1151) and 250 service records
// (1152..1401).
constexpr int kSpareRecordNumber = kAllRecords - 1;               // 1402
// A call number lives in a Text<10>, so at most 9 characters fit before the NUL.
constexpr int kCallNumberMaxLength = 9;

// Five characters and a NUL fill the six-byte version field exactly.
constexpr const char* kCurrentVersion = "09.01";

#pragma pack(push, 1)

// The offset comments are enforced by the QX_AT asserts at the end, so moving or resizing a field
// breaks the build rather than the file format.
struct SystemHeader {
    Text<6> version;                        // 0
    uint8_t reserved_6[94];                 // 6
    Text<100> installation_id;              // 100
    Text<10> serial_number;                 // 200
    uint8_t reserved_210[7];                // 210
    uint8_t numbers_changed;                // 217
    uint8_t reload_request;                 // 218
    Text<100> pccp_port;                    // 219
    uint8_t registry_display_open;          // 319
    uint8_t registry_debug_open;            // 320
    uint8_t power_display_open[4];          // 321
    uint8_t dx_display_open;                // 325
    uint8_t pccp_debug_open;                // 326
    uint8_t clo_debug_enabled;              // 327
    I32 clo_close_timeout;                  // 328
    I32 next_call_number;                   // 332
    // 64 names of 64 bytes, one per service group: 336 + 4096 = 4432.
    Text<64> service_group_name[kServiceGroups];  // 336
    uint8_t reserved_4432[100];             // 4432
    uint8_t cp_watchdog_enabled;            // 4532
    uint8_t stop_request;                   // 4533
    uint8_t log_level;                      // 4534
    uint8_t reserved_4535;                  // 4535
    uint8_t directory_refresh;              // 4536
    uint8_t reserved_4537;                  // 4537
    uint8_t groups_changed;                 // 4538
    uint8_t ext_error_alarm;                // 4539
    uint8_t is_mode_file;                   // 4540
    // Signed so that -1 fits; CheckImage accepts -1..9 here.
    int8_t loaded_mode_file;                // 4541
    uint8_t use_pccp_v2;                    // 4542
    uint8_t day_mode;                       // 4543
    uint8_t rtc_source;                     // 4544
    uint8_t limit_description_16;           // 4545
    uint8_t reserved_4546[2];               // 4546
};

// Three named bytes and 99 reserved bytes make up the 102-byte board record.
struct BOARD_RECORD {
    uint8_t board_type;  // 0
    uint8_t line_count;  // 1
    uint8_t pcm_master;  // 2
    uint8_t reserved_3[99];
};

// Bytes 242..599 of a record, seen as one record type. Every body struct is
// exactly this size so that it can overlay any record.
constexpr std::size_t kBodySize = kRecordSize - kRecordBodyOffset;  // 358

// The first bytes of every port record's body.
#define QX_PORT_BODY_PREFIX      \
    uint8_t reserved_242[2];     \
    I32 board_address; /* 244 */ \
    I32 task_number /* 248 */

// Lets code reach a port record's address and task number without knowing its type; the 348-byte
// rest brings the struct to the 358 bytes as() demands.
struct PortBody {
    QX_PORT_BODY_PREFIX;
    uint8_t rest[kBodySize - 10];
};

// Types 4 (analogue extension), 11 (intercom station) and 12 (digital telephone).
struct ExtensionBody {
    // Every port body begins with these 10 bytes at file offsets 242..251, before its own fields
    // at 252.
    QX_PORT_BODY_PREFIX;
    Text<10> hotline_number;      // 252
    uint8_t hotline_enabled;      // 262
    uint8_t reserved_263;         // 263
    uint8_t pulse_dial_swedish;   // 264
    uint8_t pulse_dial_enabled;   // 265
    uint8_t knock_knock;          // 266
    uint8_t reserved_267[2];      // 267
    uint8_t logging;              // 269
    uint8_t reserved_270[2];      // 270
    uint8_t display_mode;         // 272
    uint8_t time_update_pending;  // 273 live
    // Ten 6-byte texts at 274..333.
    Text<6> hot_number[10];       // 274
    uint8_t hot_numbers_enabled;  // 334
    uint8_t reserved_335;         // 335
    // Live block 336..363: written by the processor while it runs.
    uint8_t wakeup_active;        // 336
    uint8_t wakeup_repeat;        // 337
    uint8_t wakeup_hour;          // 338
    uint8_t wakeup_minute;        // 339
    uint8_t dnd_active;           // 340
    uint8_t dnd_timed;            // 341
    uint8_t dnd_end_hour;         // 342
    uint8_t dnd_end_minute;       // 343
    Text<10> dnd_service_number;  // 344
    Text<10> dnd_transfer_number; // 354
    // One byte with two names; which name applies depends on whether the record is type 11 or type
    // 12.
    union {                       // 364
        uint8_t tone_before_disconnect;  // type 11
        uint8_t no_direct_in;            // type 12
    };
    // "600 - 365" sizes the tail so the struct ends at file byte 600: 123 named bytes (242..364)
    // plus 235 reserved make 358. Every body struct sizes its reserved tail the same way, so the
    // tail's first number is the file offset where it begins.
    uint8_t reserved_365[600 - 365];
};

// Type 5, talk-back station. Shares the extension family's live block.
struct TalkBackBody {
    QX_PORT_BODY_PREFIX;
    // Offsets 252..263 are reserved here, where an extension keeps its hotline fields, so the
    // shared fields after them sit at the same offsets as in ExtensionBody.
    uint8_t reserved_252[12];     // 252
    uint8_t pulse_dial_swedish;   // 264
    uint8_t pulse_dial_enabled;   // 265
    uint8_t knock_knock;          // 266
    uint8_t reserved_267[2];      // 267
    uint8_t logging;              // 269
    uint8_t reserved_270[2];      // 270
    uint8_t display_mode;         // 272
    uint8_t time_update_pending;  // 273
    // 274 + 62 = 336, so the wake-up and DND bytes start where they do in ExtensionBody.
    uint8_t reserved_274[62];     // 274
    uint8_t wakeup_active;        // 336
    uint8_t wakeup_repeat;        // 337
    uint8_t wakeup_hour;          // 338
    uint8_t wakeup_minute;        // 339
    uint8_t dnd_active;           // 340
    uint8_t dnd_timed;            // 341
    uint8_t dnd_end_hour;         // 342
    uint8_t dnd_end_minute;       // 343
    Text<10> dnd_service_number;  // 344
    Text<10> dnd_transfer_number; // 354
    // Five 10-byte texts at 364..413.
    Text<10> cg_dial[5];          // 364
    uint8_t reserved_414[600 - 414];
};

// Type 6, analogue two-wire trunk.
struct TrunkBody {
    QX_PORT_BODY_PREFIX;
    uint8_t reserved_252[10];      // 252
    // These levels are signed, unlike most bytes of the body.
    int8_t rx_level;               // 262
    int8_t tx_level;               // 263
    uint8_t logging;               // 264
    uint8_t reserved_265[3];       // 265
    I32 trunk_word_1;              // 268
    I32 trunk_word_2;              // 272
    uint8_t cp_16khz;              // 276
    uint8_t line_feed_valid;       // 277
    uint8_t reserved_278[6];       // 278
    uint8_t incoming_mode;         // 284
    // Five 10-byte routes at 285..334; byte 335 is reserved before the I32 at 336.
    Text<10> route_day[5];         // 285
    uint8_t reserved_335;          // 335
    I32 hunt_timeout_day;          // 336
    uint8_t b_answer_mode;         // 340
    uint8_t reserved_341[3];       // 341
    I32 timed_delay;               // 344
    uint8_t release_on_empty_b;    // 348
    uint8_t busy_tone_disconnect;  // 349
    uint8_t reserved_350[2];       // 350
    I32 busy_timeout;              // 352
    Text<10> prefix;               // 356
    uint8_t reserved_366[10];      // 366
    uint8_t await_dial_tone;       // 376
    uint8_t prefix_mute;           // 377
    uint8_t block_no_line_feed;    // 378
    // 100 bytes at 379..478, followed by one reserved byte before the I32 at 480.
    Text<100> cdm_group;           // 379
    uint8_t reserved_479;          // 479
    I32 delay_before_hunting;      // 480
    uint8_t hookoff_when_routing;  // 484
    // 485..534, laid out like route_day.
    Text<10> route_night[5];       // 485
    uint8_t reserved_535;          // 535
    I32 hunt_timeout_night;        // 536
    uint8_t reserved_540[600 - 540];
};

// Type 7, audio in/out.
struct AudioBody {
    QX_PORT_BODY_PREFIX;
    uint8_t reserved_252[10];       // 252
    int8_t in_level;                // 262
    int8_t out_level;               // 263
    uint8_t reserved_264[16];       // 264
    uint8_t out_m_pulse_seized;     // 280
    uint8_t out_m_close_seized;     // 281
    uint8_t out_m_close_connected;  // 282
    uint8_t out_ear_acknowledge;    // 283
    uint8_t out_disconnect_no_ear;  // 284
    uint8_t out_audio_in;           // 285
    uint8_t out_audio_out;          // 286
    uint8_t multiple_listeners;     // 287
    uint8_t out_timeout_enabled;    // 288
    uint8_t reserved_289[3];        // 289
    I32 out_timeout;                // 292
    uint8_t in_disconnect_no_ear;   // 296
    uint8_t in_connect_on_ear;      // 297
    uint8_t in_m_pulse_seized;      // 298
    uint8_t in_m_close_seized;      // 299
    uint8_t in_m_close_connected;   // 300
    uint8_t in_audio_in;            // 301
    uint8_t in_audio_out;           // 302
    uint8_t in_timeout_enabled;     // 303
    I32 in_timeout;                 // 304
    // Five 10-byte routes at 308..357.
    Text<10> in_route[5];           // 308
    uint8_t reserved_358[2];        // 358
    I32 hunt_timeout;               // 360
    uint8_t reserved_364[600 - 364];
};

// Type 13, relay output.
struct RelayBody {
    QX_PORT_BODY_PREFIX;
    // 252..279 are reserved, so the relay flags start at 280.
    uint8_t reserved_252[28];        // 252
    uint8_t normally_open;           // 280
    uint8_t on_ringing;              // 281
    uint8_t on_pa;                   // 282
    uint8_t on_keys;                 // 283
    uint8_t keep_when_disconnected;  // 284
    uint8_t reserved_285[600 - 285];
};

// Types 2 (DX), 3 (PWR_COM) and 14 (Real Time Clock).
struct SystemIndividualBody {
    QX_PORT_BODY_PREFIX;
    // The only named field; the rest of the body is reserved.
    I32 power_supply_number;  // 252
    uint8_t reserved_256[600 - 256];
};

#undef QX_PORT_BODY_PREFIX

// Service records: type-specific bytes from 242.

struct PriorityCallBody {            // 22
    // Service bodies have no port prefix, so their fields begin right at file byte 242.
    uint8_t override_privilege;      // 242
    uint8_t double_call_enable;      // 243
    uint8_t first_call_priority;     // 244: 1 priority, 0 direct in
    uint8_t reserved_245[600 - 245];
};

struct ShortNumberBody {             // 23
    // 242..341 are reserved ahead of the two 70-byte texts at 342 and 412.
    uint8_t reserved_242[100];       // 242
    Text<70> dial_string;            // 342
    Text<70> terminate_string;       // 412
    uint8_t reserved_482[2];         // 482
    I32 digit_count;                 // 484
    uint8_t reserved_488[600 - 488];
};

// Paging (24) and alarm (33) calls share their first fields.
struct PagingBody {                  // 24
    uint8_t reserved_242[2];         // 242
    I32 timeout_minutes;             // 244
    uint8_t priority;                // 248
    uint8_t interrupt_busy;          // 249
    uint8_t max_volume;              // 250
    uint8_t attention_sound;         // 251
    uint8_t allow_answering;         // 252
    uint8_t close_on_answer;         // 253
    uint8_t reserved_254[600 - 254];
};

// The bytes 242..251 match PagingBody, so either view reads the same timeout and priority. Byte
// 256 holds the tone and 252..255 are reserved where PagingBody keeps its answer flags.
struct AlarmCallBody {               // 33
    uint8_t reserved_242[2];         // 242
    I32 timeout_minutes;             // 244
    uint8_t priority;                // 248
    uint8_t interrupt_busy;          // 249
    uint8_t max_volume;              // 250
    uint8_t attention_sound;         // 251
    uint8_t reserved_252[4];         // 252
    // Named for codes 1..8 by AlarmToneName.
    uint8_t alarm_tone;              // 256
    uint8_t reserved_257[600 - 257];
};

struct NumberAliasBody {             // 25
    // Ten 10-byte texts fill 242..341; RingingGroupBody, CallPickupBody and both conference bodies
    // use the same span for their lists.
    Text<10> targets[10];            // 242
    uint8_t first_free;              // 342: 1 first free, 0 round going
    uint8_t rotation_position;       // 343
    uint8_t reserved_344[600 - 344];
};

struct WakeUpOrderBody {             // 27
    uint8_t order_mode;              // 242: 0 cancel, 1 single, 2 repeated, 3 cancel all
    uint8_t reserved_243[600 - 243];
};

struct SetDateTimeBody {             // 28
    uint8_t set_what;                // 242: 0 date, 1 time, 2 both
    uint8_t distribute_time;         // 243
    uint8_t reserved_244[600 - 244];
};

struct RingingGroupBody {            // 29
    Text<10> members[10];            // 242
    uint8_t connect_busy;            // 342
    uint8_t group_position;          // 343
    uint8_t reserved_344[600 - 344];
};

struct CallPickupBody {              // 30
    Text<10> numbers[10];            // 242
    uint8_t pickup_incoming;         // 342
    uint8_t pickup_internal;         // 343
    uint8_t list_only;               // 344
    uint8_t collect_number;          // 345
    uint8_t reserved_346[600 - 346];
};

struct MusicWhenFreeBody {           // 31
    Text<10> music_channel;          // 242
    uint8_t disconnect_music;        // 252
    uint8_t reserved_253[600 - 253];
};

struct SemiDuplexConferenceBody {    // 32
    Text<10> members[10];            // 242
    uint8_t collect_members;         // 342
    uint8_t direct_in;               // 343
    uint8_t speak_when_direct_in;    // 344
    // 345..354, right after the three flag bytes.
    Text<10> master;                 // 345
    uint8_t await_ringing;           // 355
    uint8_t reserved_356[600 - 356];
};

struct ModeSelectBody {              // 34
    uint8_t mode_file_number;        // 242
    uint8_t reserved_243[600 - 243];
};

struct DoNotDisturbBody {            // 35
    Text<10> transfer_number;        // 242
    uint8_t transfer_mode;           // 252: 0 cancel, 1 collect, 2 fixed
    uint8_t use_timeout;             // 253
    uint8_t reserved_254[2];         // 254
    I32 timeout_hours;               // 256
    uint8_t reserved_260[600 - 260];
};

struct DirectInBody {                // 36
    uint8_t request;                 // 242: 0 cancel, 1 request
    uint8_t reserved_243[600 - 243];
};

struct DayNightBody {                // 37
    uint8_t mode;                    // 242: 0 day, 1 night, 2 check
    uint8_t callback_acknowledge;    // 243
    uint8_t reserved_244[600 - 244];
};

struct ConferenceBody {              // 38
    Text<10> members[10];            // 242
    uint8_t collect_members;         // 342
    uint8_t auto_answer;             // 343
    uint8_t reserved_344[12];        // 344
    uint8_t immediate;               // 356
    uint8_t allow_join;              // 357
    uint8_t noise_gating;            // 358
    uint8_t reserved_359[600 - 359];
};

// A 600-byte port or service record: the common header, then the body whose
// meaning depends on qxt_type (see the *Body structs above).
struct QXT_RECORD {
    // Decides which body view applies; CheckImage checks it against the record's region (port or
    // service).
    uint8_t qxt_type;           // 0
    // CheckImage expects DstForType(qxt_type) here, except for Null and NullVirtual.
    uint8_t dst;                // 1
    Text<10> call_number;       // 2
    Text<99> description;       // 12
    uint8_t in_mode_changes;    // 111
    uint8_t debug_window_open;  // 112
    // Two 64-byte sets at 113..176 and 177..240.
    GroupSet a_groups;          // 113
    GroupSet b_groups;          // 177
    uint8_t b_equals_a;         // 241
    uint8_t body[kBodySize];    // 242

    // as() does not look at qxt_type, so the caller must pick the Body that matches it. The
    // static_assert rejects any body that is not exactly 358 bytes. Every field type has alignment
    // 1, so the body array is suitably placed for any Body.
    template <class Body>
    Body& as() noexcept {
        static_assert(sizeof(Body) == kBodySize, "a record body must cover bytes 242..599");
        return *reinterpret_cast<Body*>(body);
    }
    template <class Body>
    const Body& as() const noexcept {
        static_assert(sizeof(Body) == kBodySize, "a record body must cover bytes 242..599");
        return *reinterpret_cast<const Body*>(body);
    }
    // Meant for port records, whose first 10 body bytes hold the address and task in every port
    // body.
    PortBody& port() noexcept { return as<PortBody>(); }
    const PortBody& port() const noexcept { return as<PortBody>(); }
};

// The whole file as one struct, asserted below to be 850020 bytes.
struct SYSTEM_CONFIG {
    SystemHeader header;                           // 0
    BOARD_RECORD boards[kBoards];                  // 4548
    // records[0..1151] are ports, [1152..1401] are services and [1402] is the spare.
    QXT_RECORD records[kAllRecords];               // 8220: ports, services, spare

    // records[1402], at file offset 849420.
    QXT_RECORD& spare() noexcept { return records[kSpareRecordNumber]; }
    const QXT_RECORD& spare() const noexcept { return records[kSpareRecordNumber]; }
};

#pragma pack(pop)

// Record addressing. Callers pass indices in range; the checked variants
// return nullptr for anything outside the file.
constexpr int BoardIndex(int rack, int slot) noexcept { return rack * kSlotsPerRack + slot; }
// Not the same as BoardIndex: rack 1 slot 2 is board index 20 but address 34. It equals
// PackAddressByte for racks 0..3 and slots 0..31.
constexpr int BoardAddress(int rack, int slot) noexcept { return rack * 32 + slot; }
// Valid values are rack 0..1 and slot 0..17.
constexpr bool ValidRackSlot(int rack, int slot) noexcept {
    return rack >= 0 && rack < kRacks && slot >= 0 && slot < kSlotsPerRack;
}
// The packed address byte of CreateBoard: slot in bits 0..4, rack in bits 5..6.
constexpr uint8_t PackAddressByte(int rack, int slot) noexcept { return uint8_t((rack & 3) << 5 | (slot & 31)); }
// Reverses PackAddressByte: 34 gives rack 1 and slot 2.
constexpr int RackOfAddressByte(uint8_t a) noexcept { return (a >> 5) & 3; }
constexpr int SlotOfAddressByte(uint8_t a) noexcept { return a & 31; }
// Board 1 individual 5 is record 1 × 32 + 5 = 37.
constexpr int PortRecordNumber(int board, int individual) noexcept { return board * kIndividualsPerBoard + individual; }
// Service index 0 is record 1152 and index 249 is 1401.
constexpr int VirtualRecordNumber(int index) noexcept { return kPortRecords + index; }

// Out-of-range indices give nullptr instead of an address outside the arrays.
inline BOARD_RECORD* BoardRecordAt(SYSTEM_CONFIG& c, int board) noexcept {
    return board >= 0 && board < kBoards ? &c.boards[board] : nullptr;
}
inline QXT_RECORD* RecordAt(SYSTEM_CONFIG& c, int number) noexcept {
    return number >= 0 && number < kAllRecords ? &c.records[number] : nullptr;
}
inline QXT_RECORD* PortRecordAt(SYSTEM_CONFIG& c, int board, int individual) noexcept {
    // Each coordinate is checked on its own, so individual 32 on board 0 is refused even though
    // record 32 exists.
    if (board < 0 || board >= kBoards || individual < 0 || individual >= kIndividualsPerBoard) return nullptr;
    return &c.records[PortRecordNumber(board, individual)];
}
inline QXT_RECORD* VirtualRecordAt(SYSTEM_CONFIG& c, int index) noexcept {
    return index >= 0 && index < kVirtualRecords ? &c.records[VirtualRecordNumber(index)] : nullptr;
}
// The const overloads reuse the mutable ones by casting const away; they only compute an address
// and write nothing.
inline const BOARD_RECORD* BoardRecordAt(const SYSTEM_CONFIG& c, int board) noexcept {
    return BoardRecordAt(const_cast<SYSTEM_CONFIG&>(c), board);
}
inline const QXT_RECORD* RecordAt(const SYSTEM_CONFIG& c, int number) noexcept {
    return RecordAt(const_cast<SYSTEM_CONFIG&>(c), number);
}
inline const QXT_RECORD* PortRecordAt(const SYSTEM_CONFIG& c, int board, int individual) noexcept {
    return PortRecordAt(const_cast<SYSTEM_CONFIG&>(c), board, individual);
}
inline const QXT_RECORD* VirtualRecordAt(const SYSTEM_CONFIG& c, int index) noexcept {
    return VirtualRecordAt(const_cast<SYSTEM_CONFIG&>(c), index);
}

// Byte offset of a record in the file.
constexpr std::size_t RecordOffset(int number) noexcept { return kPortRecordsOffset + kRecordSize * std::size_t(number); }

// ---- Layout checks -------------------------------------------------------

#define QX_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "::" #f " must be at " #off)
// Adds 242 so that body offsets can be written as file offsets, matching the comments in each body
// struct.
#define QX_BODY_AT(T, f, off) static_assert(kRecordBodyOffset + offsetof(T, f) == (off), #T "::" #f " must be at " #off)

// A size change to any field shifts these totals, and the build fails here.
static_assert(sizeof(SYSTEM_CONFIG) == kConfigFileSize);
static_assert(sizeof(SystemHeader) == kHeaderSize);
static_assert(sizeof(BOARD_RECORD) == kBoardRecordSize);
static_assert(sizeof(QXT_RECORD) == kRecordSize);
QX_AT(SYSTEM_CONFIG, boards, kBoardTableOffset);
QX_AT(SYSTEM_CONFIG, records, kPortRecordsOffset);
// 8220 + 1152 × 600 = 699420.
static_assert(RecordOffset(kPortRecords) == kVirtualRecordsOffset);
static_assert(RecordOffset(kSpareRecordNumber) == kSpareRecordOffset);
// 8220 + 1403 × 600 = 850020, so the records end exactly at the end of the file.
static_assert(RecordOffset(kAllRecords) == kConfigFileSize);
// The last port record: 8220 + 1151 × 600 = 698820.
static_assert(RecordOffset(1151) == 698820);
static_assert(kBoardTableOffset + kBoards * kBoardRecordSize == kPortRecordsOffset);

// version is not listed, because as the first field it is at 0 by construction.
QX_AT(SystemHeader, installation_id, 100);
QX_AT(SystemHeader, serial_number, 200);
QX_AT(SystemHeader, numbers_changed, 217);
QX_AT(SystemHeader, reload_request, 218);
QX_AT(SystemHeader, pccp_port, 219);
QX_AT(SystemHeader, registry_display_open, 319);
QX_AT(SystemHeader, registry_debug_open, 320);
QX_AT(SystemHeader, power_display_open, 321);
QX_AT(SystemHeader, dx_display_open, 325);
QX_AT(SystemHeader, pccp_debug_open, 326);
QX_AT(SystemHeader, clo_debug_enabled, 327);
QX_AT(SystemHeader, clo_close_timeout, 328);
QX_AT(SystemHeader, next_call_number, 332);
QX_AT(SystemHeader, service_group_name, 336);
QX_AT(SystemHeader, reserved_4432, 4432);
QX_AT(SystemHeader, cp_watchdog_enabled, 4532);
QX_AT(SystemHeader, stop_request, 4533);
QX_AT(SystemHeader, log_level, 4534);
QX_AT(SystemHeader, directory_refresh, 4536);
QX_AT(SystemHeader, groups_changed, 4538);
QX_AT(SystemHeader, ext_error_alarm, 4539);
QX_AT(SystemHeader, is_mode_file, 4540);
QX_AT(SystemHeader, loaded_mode_file, 4541);
QX_AT(SystemHeader, use_pccp_v2, 4542);
QX_AT(SystemHeader, day_mode, 4543);
QX_AT(SystemHeader, rtc_source, 4544);
QX_AT(SystemHeader, limit_description_16, 4545);

QX_AT(QXT_RECORD, call_number, 2);
QX_AT(QXT_RECORD, description, 12);
QX_AT(QXT_RECORD, in_mode_changes, 111);
QX_AT(QXT_RECORD, debug_window_open, 112);
QX_AT(QXT_RECORD, a_groups, 113);
QX_AT(QXT_RECORD, b_groups, 177);
QX_AT(QXT_RECORD, b_equals_a, 241);
// Pins the common part of a record to exactly kRecordBodyOffset bytes.
QX_AT(QXT_RECORD, body, 242);

QX_BODY_AT(PortBody, board_address, 244);
QX_BODY_AT(PortBody, task_number, 248);
QX_BODY_AT(ExtensionBody, board_address, 244);
QX_BODY_AT(ExtensionBody, hotline_number, 252);
QX_BODY_AT(ExtensionBody, hotline_enabled, 262);
QX_BODY_AT(ExtensionBody, pulse_dial_swedish, 264);
QX_BODY_AT(ExtensionBody, knock_knock, 266);
QX_BODY_AT(ExtensionBody, logging, 269);
QX_BODY_AT(ExtensionBody, display_mode, 272);
QX_BODY_AT(ExtensionBody, time_update_pending, 273);
QX_BODY_AT(ExtensionBody, hot_number, 274);
QX_BODY_AT(ExtensionBody, hot_numbers_enabled, 334);
QX_BODY_AT(ExtensionBody, wakeup_active, 336);
QX_BODY_AT(ExtensionBody, wakeup_minute, 339);
QX_BODY_AT(ExtensionBody, dnd_active, 340);
QX_BODY_AT(ExtensionBody, dnd_end_minute, 343);
QX_BODY_AT(ExtensionBody, dnd_service_number, 344);
QX_BODY_AT(ExtensionBody, dnd_transfer_number, 354);
// Both union names must share byte 364.
QX_BODY_AT(ExtensionBody, tone_before_disconnect, 364);
QX_BODY_AT(ExtensionBody, no_direct_in, 364);
QX_BODY_AT(TalkBackBody, pulse_dial_swedish, 264);
QX_BODY_AT(TalkBackBody, display_mode, 272);
QX_BODY_AT(TalkBackBody, wakeup_active, 336);
QX_BODY_AT(TalkBackBody, dnd_service_number, 344);
QX_BODY_AT(TalkBackBody, cg_dial, 364);
QX_BODY_AT(TrunkBody, rx_level, 262);
QX_BODY_AT(TrunkBody, logging, 264);
QX_BODY_AT(TrunkBody, trunk_word_1, 268);
QX_BODY_AT(TrunkBody, trunk_word_2, 272);
QX_BODY_AT(TrunkBody, cp_16khz, 276);
QX_BODY_AT(TrunkBody, line_feed_valid, 277);
QX_BODY_AT(TrunkBody, incoming_mode, 284);
QX_BODY_AT(TrunkBody, route_day, 285);
QX_BODY_AT(TrunkBody, hunt_timeout_day, 336);
QX_BODY_AT(TrunkBody, b_answer_mode, 340);
QX_BODY_AT(TrunkBody, timed_delay, 344);
QX_BODY_AT(TrunkBody, release_on_empty_b, 348);
QX_BODY_AT(TrunkBody, busy_tone_disconnect, 349);
QX_BODY_AT(TrunkBody, busy_timeout, 352);
QX_BODY_AT(TrunkBody, prefix, 356);
QX_BODY_AT(TrunkBody, await_dial_tone, 376);
QX_BODY_AT(TrunkBody, prefix_mute, 377);
QX_BODY_AT(TrunkBody, block_no_line_feed, 378);
QX_BODY_AT(TrunkBody, cdm_group, 379);
QX_BODY_AT(TrunkBody, delay_before_hunting, 480);
QX_BODY_AT(TrunkBody, hookoff_when_routing, 484);
QX_BODY_AT(TrunkBody, route_night, 485);
QX_BODY_AT(TrunkBody, hunt_timeout_night, 536);
QX_BODY_AT(AudioBody, in_level, 262);
QX_BODY_AT(AudioBody, out_level, 263);
QX_BODY_AT(AudioBody, out_m_pulse_seized, 280);
QX_BODY_AT(AudioBody, out_timeout_enabled, 288);
QX_BODY_AT(AudioBody, out_timeout, 292);
QX_BODY_AT(AudioBody, in_disconnect_no_ear, 296);
QX_BODY_AT(AudioBody, in_timeout_enabled, 303);
QX_BODY_AT(AudioBody, in_timeout, 304);
QX_BODY_AT(AudioBody, in_route, 308);
QX_BODY_AT(AudioBody, hunt_timeout, 360);
QX_BODY_AT(RelayBody, normally_open, 280);
QX_BODY_AT(RelayBody, keep_when_disconnected, 284);
QX_BODY_AT(SystemIndividualBody, power_supply_number, 252);
QX_BODY_AT(PriorityCallBody, first_call_priority, 244);
QX_BODY_AT(ShortNumberBody, dial_string, 342);
QX_BODY_AT(ShortNumberBody, terminate_string, 412);
QX_BODY_AT(ShortNumberBody, digit_count, 484);
QX_BODY_AT(PagingBody, timeout_minutes, 244);
QX_BODY_AT(PagingBody, priority, 248);
QX_BODY_AT(PagingBody, close_on_answer, 253);
QX_BODY_AT(AlarmCallBody, timeout_minutes, 244);
QX_BODY_AT(AlarmCallBody, attention_sound, 251);
QX_BODY_AT(AlarmCallBody, alarm_tone, 256);
QX_BODY_AT(NumberAliasBody, first_free, 342);
QX_BODY_AT(NumberAliasBody, rotation_position, 343);
QX_BODY_AT(SetDateTimeBody, distribute_time, 243);
QX_BODY_AT(RingingGroupBody, connect_busy, 342);
QX_BODY_AT(RingingGroupBody, group_position, 343);
QX_BODY_AT(CallPickupBody, collect_number, 345);
QX_BODY_AT(MusicWhenFreeBody, disconnect_music, 252);
QX_BODY_AT(SemiDuplexConferenceBody, collect_members, 342);
QX_BODY_AT(SemiDuplexConferenceBody, master, 345);
QX_BODY_AT(SemiDuplexConferenceBody, await_ringing, 355);
QX_BODY_AT(DoNotDisturbBody, transfer_mode, 252);
QX_BODY_AT(DoNotDisturbBody, use_timeout, 253);
QX_BODY_AT(DoNotDisturbBody, timeout_hours, 256);
QX_BODY_AT(DayNightBody, callback_acknowledge, 243);
QX_BODY_AT(ConferenceBody, auto_answer, 343);
QX_BODY_AT(ConferenceBody, immediate, 356);
QX_BODY_AT(ConferenceBody, allow_join, 357);
QX_BODY_AT(ConferenceBody, noise_gating, 358);

#undef QX_AT
#undef QX_BODY_AT

// Bytes 336..363 of an extension-family record: kept across mode merges.
constexpr std::size_t kLiveBlockBegin = 336;
// 28 bytes: four wake-up bytes, four DND bytes and two 10-byte texts, at the same offsets in
// ExtensionBody and TalkBackBody.
constexpr std::size_t kLiveBlockEnd = 364;  // exclusive

}  // namespace qx
