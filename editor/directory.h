// The directory of call numbers: which records are listed, in which order,
// and the edits made from the list. Works straight on the mapped image.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/layout.h"

namespace qx::editor {

enum class ShowMode { All, PhysicalOnly, VirtualsOnly, ModeIncludesOnly };

struct DirectoryFilter {
    ShowMode show = ShowMode::All;
    bool range_enabled = false;
    std::string from, to;
    bool description_enabled = false;
    bool description_longer_16 = false;
    std::string description;
    bool type_enabled = false;
    std::string type_name;
    bool a_enabled = false;
    GroupSet a_set{};
    bool b_enabled = false;
    GroupSet b_set{};

    bool Passes(const QXT_RECORD& r) const;
};

struct DirectoryRow {
    int record = -1;         // 0..1401
    int service_index = -1;  // 0..249 for service records
    int board = -1;          // port records
    int individual = -1;
};

enum class SortMode { Physical = 0, ByCallNumber = 1, ByDescription = 2 };

// Service group windows a record gets: 0 none, 1/2 A and B part, 3 B part
// only, 4 paged or alarmed groups on the A part plus the B part.
int GroupCategory(int qxt_type) noexcept;
// The type column's text (bounded; "ERROR in QXT type" for a bad code).
std::string TypeDisplayName(int qxt_type);
// The types the type filter offers: 4..19 and 21..38.
std::vector<int> FilterTypes();

enum class EditResult { Stored, Unchanged, CallNumberTooLong, TextTooLong, TruncatedTo16 };

struct CopyOptions {
    bool description = false;
    bool call_number = false;
    bool service_groups = false;
    bool other_settings = false;
    bool confirm_each = true;
};

class Directory {
public:
    explicit Directory(SYSTEM_CONFIG& config) : c_(config) {}

    DirectoryFilter filter;

    // Rebuilds the list in physical order and asks the processor to rebuild
    // its number table (numbers_changed).
    void Reload();
    // Reloads, then sorts (stable).
    void Sort(SortMode mode);
    SortMode sort_mode() const noexcept { return sort_mode_; }
    // Rebuilds in the remembered order when an item window asked for it;
    // true when it did.
    bool RefreshIfRequested();

    const std::vector<DirectoryRow>& rows() const noexcept { return rows_; }
    QXT_RECORD& record(int row) const { return c_.records[rows_.at(row).record]; }
    SYSTEM_CONFIG& config() const noexcept { return c_; }
    int RowOfRecord(int record) const noexcept;

    EditResult SetCallNumber(int row, std::string_view text);
    EditResult SetDescription(int row, std::string_view text);

    enum class AddResult { Added, TooMany, BadType };
    // Writes the factory record of a service type into the first free
    // service record; `index` gets its service index.
    AddResult AddService(int type, int* index = nullptr);
    static bool IsDeletable(const QXT_RECORD& r) noexcept;
    // Frees a service row; false when the row is no service.
    bool DeleteService(int row);

    // Copies a template's settings to every listed extension or digital
    // telephone. `confirm` is asked per target when confirm_each is set.
    int CopySettings(int template_record, const CopyOptions& options,
                     const std::function<bool(const QXT_RECORD&)>& confirm = {});

    // The comma-separated export of the rows as listed. `line_end` ends
    // every line. Rows whose description holds a comma go to `shifted`.
    std::string ExportText(std::string_view line_end = "\r\n", std::vector<int>* shifted = nullptr) const;
    // Writes the export; false (and `error`) when the list is empty or the
    // file cannot be written completely.
    bool Export(const std::string& path, std::string* error = nullptr) const;

private:
    void Build();

    SYSTEM_CONFIG& c_;
    std::vector<DirectoryRow> rows_;
    SortMode sort_mode_ = SortMode::Physical;
};

}  // namespace qx::editor
