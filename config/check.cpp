/*
 * Walks a configuration image and collects every inconsistency as a Problem, a place plus a
 * message, rather than stopping at the first one. CheckImage checks the header, then the 36 board
 * records, then the port and service records, then call numbers across records, and last the spare
 * record. An image in the older layout gets only the header and board checks. DescribeRecord turns
 * a record number into place text, and Where puts off that formatting until a problem is actually
 * recorded.
 */
#include "config/check.h"

#include <fmt/format.h>

#include <map>
#include <string_view>

#include "config/catalog.h"
#include "config/codes.h"
#include "config/operations.h"

namespace qx {

// Port records run board by board, 32 individuals each, and boards run rack by rack. For example,
// record 600 is board 18, which gives rack 2 slot 1 individual 25. Record 1152 is service 1, and
// any number outside 0..1402 falls through to a plain "record k".
std::string DescribeRecord(int k) {
    if (k >= 0 && k < kPortRecords) {
        int board = k / kIndividualsPerBoard;
        return fmt::format("port rack {} slot {} individual {}", board / kSlotsPerRack + 1,
                           board % kSlotsPerRack + 1, k % kIndividualsPerBoard + 1);
    }
    if (k >= kPortRecords && k < kSpareRecordNumber) return fmt::format("service {}", k - kPortRecords + 1);
    if (k == kSpareRecordNumber) return "spare record";
    return fmt::format("record {}", k);
}

namespace {

// Where a problem is: a record's place is formatted only once it has one,
// as most records have none.
class Where {
public:
    explicit Where(int record) : record_(record) {}
    explicit Where(std::string text) : text_(std::move(text)) {}
    // The conversion runs when a Where is copied into a Problem, so DescribeRecord is paid only
    // for records that have a problem. text_ is mutable so this const conversion can cache the
    // result.
    operator const std::string&() const {
        if (text_.empty()) text_ = DescribeRecord(record_);
        return text_;
    }

private:
    int record_ = -1;
    mutable std::string text_;
};

// Only the Text fields of the given catalog list are examined, each element within its own size,
// so nothing beyond the field is read even when it holds no NUL. Array elements are reported from
// 1, as name[e+1].
void CheckTexts(const uint8_t* base, std::span<const FieldInfo> fields, const Where& where,
                std::vector<Problem>& out) {
    for (const auto& f : fields) {
        if (f.kind != FieldKind::Text) continue;
        for (int e = 0; e < f.count; ++e) {
            const uint8_t* p = base + f.offset + std::size_t(e) * f.size;
            bool terminated = false;
            for (int i = 0; i < f.size; ++i)
                if (p[i] == 0) {
                    terminated = true;
                    break;
                }
            if (!terminated)
                out.push_back({where, f.count > 1 ? fmt::format("{}[{}] has no terminating NUL", f.name, e + 1)
                                                  : fmt::format("{} has no terminating NUL", f.name)});
        }
    }
}

// Flag bytes must be 0 or 1; any value from 2 to 255 is reported with its number.
void CheckFlag(uint8_t v, const char* name, const Where& where, std::vector<Problem>& out) {
    if (v > 1) out.push_back({where, fmt::format("{} is {}, expected 0 or 1", name, v)});
}

}  // namespace

std::vector<Problem> CheckImage(const SYSTEM_CONFIG& c) {
    std::vector<Problem> out;
    const SystemHeader& h = c.header;
    const Where header{std::string("header")};

    // Old and unknown versions are both reported, yet the header and board checks below still run
    // on them.
    switch (IdentifyVersion(h)) {
        case FileVersion::Current: break;
        case FileVersion::Old:
            out.push_back({header, fmt::format("version \"{}\" is the older layout; convert it to \"{}\"",
                                               h.version.view(), kCurrentVersion)});
            break;
        case FileVersion::Unknown:
            out.push_back({header, fmt::format("version \"{}\" is not a configuration version (expected \"{}\")",
                                               h.version.view(), kCurrentVersion)});
            break;
    }
    CheckTexts(reinterpret_cast<const uint8_t*>(&h), HeaderFields(), header, out);
    auto port = h.pccp_port.view();
    if (port != "Com1" && port != "Com2" && port != "Com3" && port != "Com4")
        out.push_back({header, fmt::format("pccp_port \"{}\" is not Com1..Com4", port)});
    if (h.log_level > 2) out.push_back({header, fmt::format("log_level is {}, expected 0..2", h.log_level)});
    if (h.loaded_mode_file < -1 || h.loaded_mode_file > 9)
        out.push_back({header, fmt::format("loaded_mode_file is {}, expected -1..9", int(h.loaded_mode_file))});
    // 999999999 is the largest nine-digit number, the most a call number of kCallNumberMaxLength
    // characters can hold.
    if (h.next_call_number < 0 || h.next_call_number > 999999999)
        out.push_back({header, fmt::format("next_call_number {} does not fit a call number", int(h.next_call_number))});
    if (h.clo_close_timeout < 0)
        out.push_back({header, fmt::format("clo_close_timeout is {}", int(h.clo_close_timeout))});
    CheckFlag(h.use_pccp_v2, "use_pccp_v2", header, out);
    CheckFlag(h.day_mode, "day_mode", header, out);
    CheckFlag(h.rtc_source, "rtc_source", header, out);
    CheckFlag(h.is_mode_file, "is_mode_file", header, out);
    CheckFlag(h.cp_watchdog_enabled, "cp_watchdog_enabled", header, out);

    // b runs 0..35, with b / 18 the rack and b % 18 the slot, both shown from 1, so b = 20 is rack
    // 2 slot 3.
    for (int b = 0; b < kBoards; ++b) {
        const BOARD_RECORD& r = c.boards[b];
        const Where where{fmt::format("board rack {} slot {}", b / kSlotsPerRack + 1, b % kSlotsPerRack + 1)};
        // An unknown board type ends that board's checks, since the line-count rules depend on the
        // type.
        if (!BoardTypeName(r.board_type)) {
            out.push_back({where, fmt::format("board_type {} is not a board type", r.board_type)});
            continue;
        }
        if (r.board_type == board_type::AEXT16 && r.line_count > kMaxAext16Lines)
            out.push_back({where, fmt::format("AEXT16 with {} lines (at most {})", r.line_count, kMaxAext16Lines)});
        if (r.board_type == board_type::FIO4 && r.line_count != 2 && r.line_count != 4)
            out.push_back({where, fmt::format("FIO4 with {} lines (2 or 4)", r.line_count)});
        CheckFlag(r.pcm_master, "pcm_master", where, out);
    }

    // The older layout numbers its types differently; its records are
    // checked once it is converted.
    if (IdentifyVersion(h) == FileVersion::Old) return out;

    for (int k = 0; k < kSpareRecordNumber; ++k) {
        const QXT_RECORD& r = c.records[k];
        const bool is_port = k < kPortRecords;
        const Where where{k};
        int t = r.qxt_type;
        if (!QxtTypeName(t)) {
            out.push_back({where, fmt::format("qxt_type {}: {}", t, kQxtTypeError)});
            continue;
        }
        // The type must fit the record's region: records 0..1151 take port types and 1152..1401
        // take service types. A mismatch skips the rest of that record.
        if (is_port ? !IsPortRecordType(t) : !IsServiceRecordType(t)) {
            out.push_back({where, fmt::format("qxt_type {} (\"{}\") does not belong in a {} record", t,
                                              *QxtTypeName(t), is_port ? "port" : "service")});
            continue;
        }
        // Null and NullVirtual have no expected DST, so only the code-range test below applies to
        // them.
        if (t != qxt_type::Null && t != qxt_type::NullVirtual && r.dst != DstForType(t))
            out.push_back({where, fmt::format("dst {} does not match type {} (expected {})", r.dst, t, DstForType(t))});
        if (!DstName(r.dst)) out.push_back({where, fmt::format("dst {}: {}", r.dst, kDstError)});
        // Empty records stop here: their texts, flags and port fields are not checked.
        if (t == qxt_type::Null || t == qxt_type::NullVirtual) continue;

        const auto* base = reinterpret_cast<const uint8_t*>(&r);
        CheckTexts(base, CommonRecordFields(), where, out);
        CheckTexts(base, BodyFields(t), where, out);
        CheckFlag(r.in_mode_changes, "in_mode_changes", where, out);
        CheckFlag(r.b_equals_a, "b_equals_a", where, out);
        if (is_port) {
            // Example: record 37 is board 1 individual 5, which is rack 0 slot 1, so board_address
            // must be BoardAddress(0, 1) = 1. An analogue extension there expects task 6, while a
            // DX, PWR_COM or Real Time Clock expects 5.
            int board = k / kIndividualsPerBoard, individual = k % kIndividualsPerBoard;
            int rack = board / kSlotsPerRack, slot = board % kSlotsPerRack;
            int address = r.port().board_address, task = r.port().task_number;
            int expected_task = IsSystemIndividual(t) ? individual : individual + 1;
            if (address != BoardAddress(rack, slot))
                out.push_back({where, fmt::format("board_address {} differs from its slot ({})", address,
                                                  BoardAddress(rack, slot))});
            if (task != expected_task)
                out.push_back({where, fmt::format("task_number {} (expected {})", task, expected_task)});
            if (c.boards[board].board_type == board_type::NoBoard)
                out.push_back({where, "port in a slot without a board"});
        }
    }

    // Two records with one call number: the number table finds only one of
    // them. Trunks, audio ports and relays of one type share their fixed
    // numbers by design (a trunk is taken by its group's number).
    auto shared_by_design = [](int t) {
        return t == qxt_type::Trunk || t == qxt_type::AudioInOut || t == qxt_type::Relay;
    };
    // The keys are views into the image's call_number fields and stay valid as long as c does. The
    // value is the first record number seen with that number.
    std::map<std::string_view, int> first_with;
    for (int k = 0; k < kSpareRecordNumber; ++k) {
        const QXT_RECORD& r = c.records[k];
        if (r.qxt_type == qxt_type::Null || r.qxt_type == qxt_type::NullVirtual || !QxtTypeName(r.qxt_type)) continue;
        std::string_view number = r.call_number.view();
        if (number.empty()) continue;
        // emplace keeps the first record, and each later record with the same number is compared
        // only against that first record's type.
        auto [at, added] = first_with.emplace(number, k);
        if (added) continue;
        const int first_type = c.records[at->second].qxt_type;
        // Example: two trunks with number 20 pass, while a trunk and an extension with number 20
        // give a problem placed at the extension.
        if (first_type == r.qxt_type && shared_by_design(first_type)) continue;
        out.push_back({DescribeRecord(k), fmt::format("call number \"{}\" is also that of {}", number,
                                                      DescribeRecord(at->second))});
    }

    // Only the first non-zero byte of the 600-byte spare is reported, with its offset inside the
    // record.
    const auto* spare = reinterpret_cast<const uint8_t*>(&c.spare());
    for (std::size_t i = 0; i < kRecordSize; ++i)
        if (spare[i] != 0) {
            out.push_back({"spare record", fmt::format("byte {} is {}, expected 0", i, spare[i])});
            break;
        }
    return out;
}

}  // namespace qx
