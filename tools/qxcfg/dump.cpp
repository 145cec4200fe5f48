/*
 * Renders a configuration image as text in four sections. The header lists each header field;
 * boards lists each slot holding a board. Ports and services each get one aligned row per record
 * that isn't null, optionally followed by its type-specific body fields. Values come from the
 * catalog's field descriptions through FormatField, and field values, call numbers and
 * descriptions pass through Escape. Rack, slot, individual and service numbers are printed
 * 1-based.
 */
#include "tools/qxcfg/dump.h"

#include <fmt/format.h>

#include <iterator>

#include "config/catalog.h"
#include "config/codes.h"

namespace qxcfg {

namespace {

// Text fields are quoted after escaping, so an empty text shows as "".
std::string Value(const uint8_t* base, const qx::FieldInfo& f, int element) {
    std::string v = Escape(qx::FormatField(base, f, element));
    return f.kind == qx::FieldKind::Text ? "\"" + v + "\"" : v;
}

// The set is formatted as a 64-element groups field at offset 0 of g. An empty result shows as
// "-", so the column is never blank.
std::string Groups(const qx::GroupSet& g) {
    std::string s = qx::FormatField(g.g, qx::FieldInfo{"", 0, qx::FieldKind::Groups, 64, 1});
    return s.empty() ? "-" : s;
}

// An unknown code shows as the error text with the raw code, e.g. "<error> (200)".
std::string Named(std::optional<std::string_view> name, std::string_view error, int code) {
    return name ? std::string(*name) : fmt::format("{} ({})", error, code);
}

// The type-specific fields of a record on one indented line; empty texts
// of lists are left out.
void AppendBody(std::string& out, const qx::QXT_RECORD& r) {
    const auto* base = reinterpret_cast<const uint8_t*>(&r);
    std::string line;
    for (const auto& f : qx::BodyFields(r.qxt_type)) {
        if (f.kind == qx::FieldKind::Groups) continue;
        for (int e = 0; e < f.count; ++e) {
            // An element whose first byte is 0 is skipped only in arrays of texts; a single text
            // always prints, even when empty.
            if (f.count > 1 && f.kind == qx::FieldKind::Text && base[f.offset + std::size_t(e) * f.size] == 0) continue;
            std::string name = f.count > 1 ? fmt::format("{}[{}]", f.name, e + 1) : f.name;
            line += fmt::format(" {}={}", name, Value(base, f, e));
        }
    }
    // substr(1) drops the space before the first pair, and six spaces indent the line.
    if (!line.empty()) out += "      " + line.substr(1) + "\n";
}

void AppendRecord(std::string& out, std::string_view position, const qx::QXT_RECORD& r, bool full) {
    std::string number = Escape(r.call_number.view());
    // Column widths match the headings DumpText writes, so rows line up under them; an empty call
    // number shows as "-".
    fmt::format_to(std::back_inserter(out), "  {:<10}{:<11}{:<35}{:<23}{:<10}{:<10}\"{}\"\n", position,
                   number.empty() ? "-" : number, Named(qx::QxtTypeName(r.qxt_type), qx::kQxtTypeError, r.qxt_type),
                   Named(qx::DstName(r.dst), qx::kDstError, r.dst), Groups(r.a_groups), Groups(r.b_groups),
                   Escape(r.description.view()));
    if (full) AppendBody(out, r);
}

}  // namespace

// Bytes 0x20 to 0x7e pass through unchanged, backslash included. Any other byte becomes \x and two
// lowercase hex digits, e.g. a tab gives \x09.
std::string Escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u <= 0x7e)
            out += c;
        else
            out += fmt::format("\\x{:02x}", u);
    }
    return out;
}

std::string DumpText(const qx::SYSTEM_CONFIG& c, bool full) {
    std::string out = "header\n";
    const auto* h = reinterpret_cast<const uint8_t*>(&c.header);
    for (const auto& f : qx::HeaderFields()) {
        for (int e = 0; e < f.count; ++e) {
            // Single fields always print; array elements print unless they are text elements whose
            // first byte is 0.
            if (f.count == 1) {
                fmt::format_to(std::back_inserter(out), "  {} = {}\n", f.name, Value(h, f, e));
            } else if (f.kind != qx::FieldKind::Text || h[f.offset + std::size_t(e) * f.size] != 0) {
                fmt::format_to(std::back_inserter(out), "  {}[{}] = {}\n", f.name, e + 1, Value(h, f, e));
            }
        }
    }

    out += "boards (rack/slot)\n";
    for (int b = 0; b < qx::kBoards; ++b) {
        const auto& r = c.boards[b];
        if (r.board_type == qx::board_type::NoBoard) continue;
        // Board index b maps to rack b / kSlotsPerRack + 1 and slot b % kSlotsPerRack + 1.
        fmt::format_to(std::back_inserter(out), "  {}/{:<8}{:<24}lines {:<4} pcm_master {}\n", b / qx::kSlotsPerRack + 1,
                       b % qx::kSlotsPerRack + 1,
                       Named(qx::BoardTypeName(r.board_type), qx::kBoardTypeError, r.board_type), r.line_count,
                       r.pcm_master);
    }

    out += fmt::format("ports\n  {:<10}{:<11}{:<35}{:<23}{:<10}{:<10}{}\n", "r/s/i", "number", "type", "dst",
                       "A groups", "B groups", "description");
    for (int k = 0; k < qx::kPortRecords; ++k) {
        const auto& r = c.records[k];
        if (r.qxt_type == qx::qxt_type::Null) continue;
        // Record k belongs to board k / kIndividualsPerBoard, and its individual is k %
        // kIndividualsPerBoard + 1.
        int b = k / qx::kIndividualsPerBoard;
        AppendRecord(out,
                     fmt::format("{}/{}/{}", b / qx::kSlotsPerRack + 1, b % qx::kSlotsPerRack + 1,
                                 k % qx::kIndividualsPerBoard + 1),
                     r, full);
    }

    out += fmt::format("services\n  {:<10}{:<11}{:<35}{:<23}{:<10}{:<10}{}\n", "service", "number", "type", "dst",
                       "A groups", "B groups", "description");
    for (int v = 0; v < qx::kVirtualRecords; ++v) {
        // Services are found through VirtualRecordNumber and are skipped on NullVirtual rather
        // than Null.
        const auto& r = c.records[qx::VirtualRecordNumber(v)];
        if (r.qxt_type == qx::qxt_type::NullVirtual) continue;
        AppendRecord(out, std::to_string(v + 1), r, full);
    }
    return out;
}

}  // namespace qxcfg
