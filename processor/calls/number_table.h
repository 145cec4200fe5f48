// The number table: dialled call numbers to QXT objects, with hunting among
// QXTs that share one number.
//
// Threads: InstallNumbers (registry thread) and hunting (CLO threads) take the
// lock exclusively; plain look-ups take it shared, so a look-up never sees a
// half-rebuilt entry. Lock order: table lock, then whatever IsFree takes.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string_view>

#include "config/fields.h"

namespace qx::calls {

// What the table asks of a QXT.
class NumberedQxt {
public:
    virtual ~NumberedQxt() = default;
    // The call number of its record (bounded by the record field).
    virtual std::string_view GetCallNumber() const = 0;
    // Free for an incoming call; hands out its B-part service groups.
    virtual bool IsFree(const GroupSet** b_groups) = 0;
};

class TNUMBER_TABLE_CLASS {
public:
    static constexpr uint32_t kEntries = 1402;
    static constexpr std::size_t kNumberLength = 10;
    // A record field holds at most 9 characters and a NUL; anything longer
    // came from an unterminated field.
    static constexpr std::size_t kStorableLength = 9;

    struct Entry {
        char Number[kNumberLength + 1];
        NumberedQxt* Qxt;
        uint32_t GroupSize;
        bool NextCandidate;
    };

    TNUMBER_TABLE_CLASS();

    // Rebuilds from the registry's QXT table (kEntries slots, empty allowed).
    void InstallNumbers(NumberedQxt* const* qxtTable);
    // The registry calls this when the configuration marks numbers changed.
    void NumbersChanged(NumberedQxt* const* qxtTable) { InstallNumbers(qxtTable); }

    // True = decided (qxtOut is the QXT, or nullptr for "not found"); false =
    // the digits begin a longer number. position is the caller's, 0 for a new
    // number. callerIccr: 64 flags; pass all ones for no restriction.
    bool SearchNumber(const char* number, uint32_t& position, const uint8_t* callerIccr, NumberedQxt*& qxtOut);

    // Snapshot readers (tests, debug window).
    uint32_t Count() const;
    Entry EntryAt(uint32_t index) const;

private:
    void Clear();
    void InsertNumber(std::string_view number, NumberedQxt* qxt);
    void SortNumbers();
    bool Select(uint32_t i, const char* number, uint32_t& position, const uint8_t* callerIccr, NumberedQxt*& qxtOut);

    mutable std::shared_mutex lock_;
    Entry entries_[kEntries];
    uint32_t count_ = 1;
};

}  // namespace qx::calls
