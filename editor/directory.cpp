/*
 * Builds and edits the call-number directory, a list of rows that point at port and virtual
 * records of a SYSTEM_CONFIG. Build walks every board's individuals and then the virtual records,
 * keeping those that have a call number and pass the DirectoryFilter and the show mode. Sort
 * always rebuilds through Reload before ordering, so the rows match the records as they stand at
 * that moment. Edits write the records directly and set header flags such as numbers_changed,
 * groups_changed and reload_request, while RefreshIfRequested consumes directory_refresh. Export
 * writes the rows as comma-separated text with one column per named service group.
 */
#include "editor/directory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/codes.h"
#include "config/operations.h"
#include "platform/mapped_file.h"

namespace qx::editor {

bool DirectoryFilter::Passes(const QXT_RECORD& r) const {
    std::string_view number = r.call_number.view();
    // Call numbers are compared as text, character by character: in a range from "100" to "199",
    // "15" and "1500" pass while "20" does not.
    if (range_enabled && !(number >= std::string_view(from) && number <= std::string_view(to))) return false;
    if (description_enabled) {
        std::string_view text = r.description.view();
        if (description_longer_16) {
            // In this mode only descriptions longer than 16 characters pass, and the pattern is
            // not used.
            if (text.size() <= 16) return false;
        } else {
            std::string_view pattern = description;
            std::size_t star = pattern.find('*');
            // Only the pattern's part before its first star is compared, against as many leading
            // characters of the text: "Room*" passes "Room 12" and "Room" but not "Ro"; without a
            // star the whole text must match.
            if (star != std::string_view::npos) {
                pattern = pattern.substr(0, star);
                text = text.substr(0, std::min(star, text.size()));
            }
            if (text != pattern) return false;
        }
    }
    // The type filter compares display names, the same text the filter list shows.
    if (type_enabled && TypeDisplayName(r.qxt_type) != type_name) return false;
    if (a_enabled && !GroupsIntersect(r.a_groups, a_set)) return false;
    if (b_enabled && !GroupsIntersect(r.b_groups, b_set)) return false;
    return true;
}

int GroupCategory(int t) noexcept {
    switch (t) {
        // The category decides a row's group cells in ExportText: 0 writes none, 3 writes only B
        // marks, the others both A and B.
        case 4: case 5: case 7: case 10: case 11: case 12: return 1;
        case 6: return 2;
        case 13: case 20: case 21: case 22: case 23: case 25: case 26: case 27: case 28: case 29: case 30:
        case 31: case 32: case 34: case 35: case 36: case 37: return 3;
        case 24: case 33: return 4;
        default: return 0;
    }
}

std::string TypeDisplayName(int qxt_type) {
    auto name = QxtTypeName(qxt_type);
    return std::string(name ? *name : kQxtTypeError);
}

std::vector<int> FilterTypes() {
    std::vector<int> types;
    // 34 types in all; type 20 is not offered.
    for (int t = 4; t <= 19; ++t) types.push_back(t);
    for (int t = 21; t <= 38; ++t) types.push_back(t);
    return types;
}

void Directory::Build() {
    rows_.clear();
    const bool mode_only = filter.show == ShowMode::ModeIncludesOnly;
    auto take = [&](const QXT_RECORD& r) {
        // A record without a call number never appears, whatever the filter.
        if (r.call_number.empty() || !filter.Passes(r)) return false;
        return !mode_only || r.in_mode_changes != 0;
    };
    if (filter.show != ShowMode::VirtualsOnly) {
        for (int b = 0; b < kBoards; ++b)
            for (int i = 0; i < kIndividualsPerBoard; ++i) {
                const QXT_RECORD& r = *PortRecordAt(c_, b, i);
                // Null ports are skipped; port rows carry -1 where virtual rows carry their
                // virtual index, plus their board and individual.
                if (r.qxt_type != qxt_type::Null && take(r))
                    rows_.push_back({PortRecordNumber(b, i), -1, b, i});
            }
    }
    if (filter.show != ShowMode::PhysicalOnly) {
        for (int v = 0; v < kVirtualRecords; ++v) {
            const QXT_RECORD& r = *VirtualRecordAt(c_, v);
            // Virtual records of either null type are skipped; their rows carry -1 for board and
            // individual.
            if (r.qxt_type != qxt_type::NullVirtual && r.qxt_type != qxt_type::Null && take(r))
                rows_.push_back({VirtualRecordNumber(v), v, -1, -1});
        }
    }
}

void Directory::Reload() {
    // Every rebuild marks the numbers as changed and resets the order to physical, which Sort then
    // overrides.
    c_.header.numbers_changed = 1;
    sort_mode_ = SortMode::Physical;
    Build();
}

void Directory::Sort(SortMode mode) {
    // The rows are rebuilt in physical order first, and the stable sorts keep that order among
    // equal keys.
    Reload();
    sort_mode_ = mode;
    if (mode == SortMode::ByCallNumber) {
        std::stable_sort(rows_.begin(), rows_.end(), [&](const DirectoryRow& a, const DirectoryRow& b) {
            std::string_view x = c_.records[a.record].call_number.view();
            std::string_view y = c_.records[b.record].call_number.view();
            // Shorter numbers sort first, so digit strings order by value: "99" before "100".
            if (x.size() != y.size()) return x.size() < y.size();
            return x < y;
        });
    } else if (mode == SortMode::ByDescription) {
        std::stable_sort(rows_.begin(), rows_.end(), [&](const DirectoryRow& a, const DirectoryRow& b) {
            return c_.records[a.record].description.view() < c_.records[b.record].description.view();
        });
    }
}

bool Directory::RefreshIfRequested() {
    if (!c_.header.directory_refresh) return false;
    // The flag is cleared before re-sorting, so one request gives one rebuild, in the current sort
    // mode.
    c_.header.directory_refresh = 0;
    Sort(sort_mode_);
    return true;
}

int Directory::RowOfRecord(int record) const noexcept {
    // A linear search; -1 when the record is filtered out or not in the list.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].record == record) return int(i);
    return -1;
}

EditResult Directory::SetCallNumber(int row, std::string_view text) {
    // The length test comes first, so an overlong text is refused even when it would change
    // nothing.
    if (text.size() > std::size_t(kCallNumberMaxLength)) return EditResult::CallNumberTooLong;
    QXT_RECORD& r = record(row);
    // An identical text returns Unchanged without raising numbers_changed.
    if (r.call_number.view() == text) return EditResult::Unchanged;
    r.call_number.set(text);
    c_.header.numbers_changed = 1;
    return EditResult::Stored;
}

EditResult Directory::SetDescription(int row, std::string_view text) {
    QXT_RECORD& r = record(row);
    if (text.size() > decltype(r.description)::kMaxLength) return EditResult::TextTooLong;
    // With the 16-character limit on, a longer text is refused and not stored.
    if (c_.header.limit_description_16 && text.size() > 16) return EditResult::TruncatedTo16;
    if (r.description.view() == text) return EditResult::Unchanged;
    r.description.set(text);
    return EditResult::Stored;
}

Directory::AddResult Directory::AddService(int type, int* index) {
    // User accounts are refused here although they count as a service type; a negative index from
    // FindFreeVirtual is reported as TooMany.
    if (!IsServiceType(type) || type == qxt_type::UserAccount) return AddResult::BadType;
    int v = FindFreeVirtual(c_);
    if (v < 0) return AddResult::TooMany;
    if (CreateService(c_, v, type) != OpResult::Ok) return AddResult::BadType;
    // The new service is still added; the warning numbers it from 1.
    if (VirtualRecordAt(c_, v)->in_mode_changes)
        std::fprintf(stderr, "NumberTableUnit: service %d inherits the mark 'included in mode changes'\n", v + 1);
    // The index is reported before Reload, and the reload request is raised after it.
    if (index) *index = v;
    Reload();
    c_.header.reload_request = 1;
    return AddResult::Added;
}

bool Directory::IsDeletable(const QXT_RECORD& r) noexcept { return IsServiceType(r.qxt_type); }

bool Directory::DeleteService(int row) {
    if (row < 0 || row >= int(rows_.size())) return false;
    const DirectoryRow entry = rows_[row];
    // Only rows of virtual records whose type is a service type can be deleted; port rows have a
    // negative virtual index.
    if (entry.service_index < 0 || !IsDeletable(record(row))) return false;
    ClearVirtual(c_, entry.service_index);
    // The rows are rebuilt, so row numbers held by callers no longer refer to the same entries.
    Reload();
    c_.header.reload_request = 1;
    return true;
}

int Directory::CopySettings(int template_record, const CopyOptions& o,
                            const std::function<bool(const QXT_RECORD&)>& confirm) {
    const QXT_RECORD* t = RecordAt(c_, template_record);
    // An unknown template record copies nothing and returns 0.
    if (!t) return 0;
    int copied = 0;
    for (const DirectoryRow& row : rows_) {
        if (row.record == template_record) continue;
        QXT_RECORD& r = c_.records[row.record];
        // Only analogue extensions and digital telephones receive settings; the template's own row
        // is skipped above.
        if (r.qxt_type != qxt_type::AnalogueExtension && r.qxt_type != qxt_type::DigitalTelephone) continue;
        // Without a confirm callback every row is taken even when confirm_each is set; a declined
        // row is not counted.
        if (o.confirm_each && confirm && !confirm(r)) continue;
        if (o.description) r.description = t->description.view();
        if (o.call_number) {
            r.call_number = t->call_number.view();
            c_.header.numbers_changed = 1;
        }
        if (o.service_groups) {
            r.b_equals_a = t->b_equals_a;
            r.a_groups = t->a_groups;
            r.b_groups = t->b_groups;
            c_.header.groups_changed = 1;
        }
        // Raw settings are copied only between records of the same type.
        if (o.other_settings && r.qxt_type == t->qxt_type) {
            // The target keeps its header, its pending time update and its
            // live wake-up and do-not-disturb state: only the processor writes those.
            auto* to = reinterpret_cast<uint8_t*>(&r);
            const auto* from = reinterpret_cast<const uint8_t*>(t);
            constexpr std::size_t kTimeUpdate = 273;
            // Copies bytes 252 to 272, 274 up to kLiveBlockBegin and kLiveBlockEnd up to
            // kRecordSize, leaving bytes before 252, byte 273 and the span between the live block
            // bounds untouched.
            std::memcpy(to + 252, from + 252, kTimeUpdate - 252);
            std::memcpy(to + kTimeUpdate + 1, from + kTimeUpdate + 1, kLiveBlockBegin - kTimeUpdate - 1);
            std::memcpy(to + kLiveBlockEnd, from + kLiveBlockEnd, kRecordSize - kLiveBlockEnd);
        }
        // A row counts as copied once taken, even when no option changed it.
        ++copied;
    }
    return copied;
}

std::string Directory::ExportText(std::string_view line_end, std::vector<int>* shifted) const {
    std::vector<int> groups;
    // Only service groups with a name get a column, in group order.
    for (int g = 0; g < kServiceGroups; ++g)
        if (!c_.header.service_group_name[g].empty()) groups.push_back(g);

    std::string out = "CALL NUMEBER, DESCRIPTION, TYPE";
    for (int g : groups) fmt::format_to(std::back_inserter(out), ",{}", c_.header.service_group_name[g].view());
    out += line_end;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const QXT_RECORD& r = c_.records[rows_[i].record];
        // A comma inside a description is read as a column separator, so such rows are reported
        // through shifted, numbered from 0.
        if (shifted && r.description.view().find(',') != std::string_view::npos) shifted->push_back(int(i));
        fmt::format_to(std::back_inserter(out), "{},{},{},", r.call_number.view(), r.description.view(),
                       TypeDisplayName(r.qxt_type));
        int category = GroupCategory(r.qxt_type);
        for (int g : groups) {
            // A category-0 type writes no group cells, so its line ends after the type's comma;
            // otherwise each named group gets a cell such as "AB", "B" or an empty one.
            if (category == 0) break;
            if (category != 3 && r.a_groups.has(g)) out += 'A';
            if (r.b_groups.has(g)) out += 'B';
            out += ',';
        }
        out += line_end;
    }
    return out;
}

bool Directory::Export(const std::string& path, std::string* error) const {
    if (rows_.empty()) {
        // An empty directory is refused before anything is written.
        if (error) *error = "the directory is empty";
        return false;
    }
    std::vector<int> shifted;
    std::string text = ExportText("\r\n", &shifted);
    // Rows with a comma are logged numbered from 1; the file is written anyway, with CRLF line
    // ends.
    for (int row : shifted)
        std::fprintf(stderr, "NumberTableUnit: export row %d has a comma in its description\n", row + 1);
    // The result and error text of WriteFileAtomically are passed on to the caller.
    return platform::WriteFileAtomically(path, text.data(), text.size(), error);
}

}  // namespace qx::editor
