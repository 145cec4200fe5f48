/*
 * Keeps the QXTs' call numbers in a sorted array whose entry 0 holds the empty number, and
 * resolves dialled digits to a QXT. InstallNumbers rebuilds the array under the exclusive lock:
 * clear, insert each number, sort, mark runs of equal numbers as groups. SearchNumber reads under
 * the shared lock and is called again with each longer number and the position it returned; for a
 * group, Select rotates the NextCandidate marker under the exclusive lock.
 */
#include "processor/calls/number_table.h"

#include <cstring>
#include <mutex>

#include "config/operations.h"
#include "processor/frame/log.h"

namespace qx::calls {

namespace {

std::size_t BoundedLength(const char* s, std::size_t limit) { return strnlen(s, limit); }

// Unsigned bytes; a prefix sorts before the longer number.
bool Greater(const char* a, const char* b) {
    // The empty number sorts first, so entry 0 stays at 0; "12" sorts before "123" because its NUL
    // is smaller than '3'.
    return std::strcmp(a, b) > 0;  // strcmp compares as unsigned char
}

}  // namespace

TNUMBER_TABLE_CLASS::TNUMBER_TABLE_CLASS() { Clear(); }

// Clears every slot, so EntryAt past Count shows an empty entry; count_ = 1 keeps entry 0 as the
// empty number.
void TNUMBER_TABLE_CLASS::Clear() {
    for (auto& e : entries_) {
        std::memset(e.Number, 0, sizeof e.Number);
        e.Qxt = nullptr;
        e.GroupSize = 1;
        e.NextCandidate = false;
    }
    count_ = 1;
}

void TNUMBER_TABLE_CLASS::InstallNumbers(NumberedQxt* const* qxtTable) {
    std::unique_lock guard(lock_);
    Clear();
    if (qxtTable) {
        for (uint32_t slot = 0; slot < kEntries; ++slot) {
            NumberedQxt* qxt = qxtTable[slot];
            if (!qxt) continue;
            std::string_view number = qxt->GetCallNumber();
            if (!number.empty()) InsertNumber(number, qxt);
        }
    }
    SortNumbers();
}

void TNUMBER_TABLE_CLASS::InsertNumber(std::string_view number, NumberedQxt* qxt) {
    // Entry 0 is reserved, so at most kEntries - 1 numbers fit.
    if (count_ >= kEntries) {
        frame::WriteLog("NumberTable: #01 NumberTable overflow", 2);
        return;
    }
    // An embedded NUL ends the number, as it would in the record.
    std::size_t n = 0;
    while (n < number.size() && number[n] != 0) ++n;
    if (n > kStorableLength) {
        frame::WriteLog("NumberTable: #01 Tried to insert too long call number", 2);
        return;
    }
    if (n == 0) return;
    Entry& e = entries_[count_];
    if (n) std::memcpy(e.Number, number.data(), n);
    e.Number[n] = 0;
    e.Qxt = qxt;
    ++count_;
}

void TNUMBER_TABLE_CLASS::SortNumbers() {
    if (count_ < 2) {
        frame::WriteLog("NumberTable: #02 Too few elements to sort NumberTable", 2);
        return;
    }
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (uint32_t i = 0; i + 1 < count_; ++i) {
            if (Greater(entries_[i].Number, entries_[i + 1].Number)) {
                Entry t = entries_[i];
                entries_[i] = entries_[i + 1];
                entries_[i + 1] = t;
                swapped = true;
            }
        }
    }
    // Groups are found from 1, after the empty entry. Sorted "", "100", "200", "200", "200": the
    // run at 2 has end 5 and run 3, so entries 2 to 4 get GroupSize 3 and entry 2 is marked next.
    uint32_t i = 1;
    while (i < count_) {
        uint32_t end = i + 1;
        while (end < count_ && std::strcmp(entries_[end].Number, entries_[i].Number) == 0) ++end;
        uint32_t run = end - i;
        if (run >= 2) {
            for (uint32_t k = i; k < end; ++k) {
                entries_[k].GroupSize = run;
                entries_[k].NextCandidate = false;
            }
            entries_[i].NextCandidate = true;
        }
        i = end;
    }
}

bool TNUMBER_TABLE_CLASS::SearchNumber(const char* number, uint32_t& position, const uint8_t* callerIccr,
                                       NumberedQxt*& qxtOut) {
    qxtOut = nullptr;
    std::size_t length = number ? BoundedLength(number, kNumberLength + 1) : 0;
    if (length == 0) {
        frame::WriteLog("NumberTable: #03 Tried to search for empty number", 2);
        position = 0;
        return true;
    }
    std::shared_lock guard(lock_);
    const uint32_t count = count_;
    if (length > kNumberLength) {  // no entry is that long
        position = count;
        return true;
    }
    uint32_t found = 0;
    // Several digits with a fresh position: a plain scan for the whole number.
    if (length >= 2 && position == 0) {
        uint32_t i = 0;
        while (i < count && std::strcmp(entries_[i].Number, number) != 0) ++i;
        if (i >= count) {
            position = count;
            return true;
        }
        found = i;
    } else {
        // Otherwise only the last digit is compared, from where the previous call stopped. Entries
        // "", "12", "123": "1" stops at entry 1 and returns false since "12" is longer; "12" from
        // position 1 matches entry 1 exactly and is decided there.
        const char d = number[length - 1];
        uint32_t i = position;  // a stale position past Count finds nothing
        while (i < count && !(BoundedLength(entries_[i].Number, length) == length && entries_[i].Number[length - 1] == d))
            ++i;
        if (i >= count) {
            position = count;
            return true;
        }
        position = i;
        if (entries_[i].Number[length] != 0) return false;  // longer: more digits
        // Same length but different earlier digits: decided as not found, qxtOut stays nullptr.
        if (std::strcmp(entries_[i].Number, number) != 0) return true;
        found = i;
    }
    if (entries_[found].GroupSize <= 1) {
        position = found;
        qxtOut = entries_[found].Qxt;
        return true;
    }
    // std::shared_mutex cannot be upgraded, so the shared lock is released and Select re-checks
    // under the exclusive one.
    guard.unlock();
    return Select(found, number, position, callerIccr, qxtOut);
}

// i is at least 1, because entry 0 holds the empty number that a non-empty number never equals, so
// entries_[i - 1] exists.
bool TNUMBER_TABLE_CLASS::Select(uint32_t i, const char* number, uint32_t& position, const uint8_t* callerIccr,
                                 NumberedQxt*& qxtOut) {
    std::unique_lock guard(lock_);
    // The table may have been rebuilt between the shared and the exclusive
    // lock: only hunt when i still starts a group.
    if (i >= count_ || std::strcmp(entries_[i].Number, number) != 0 ||
        std::strcmp(entries_[i - 1].Number, number) == 0) {
        position = count_;
        qxtOut = nullptr;
        return true;
    }
    if (entries_[i].GroupSize < 2) {  // no longer a group after a rebuild
        position = i;
        qxtOut = entries_[i].Qxt;
        return true;
    }
    // Each attempt takes the marked entry, moves the mark to the next one, wrapping to the group's
    // start, and keeps the entry if free and sharing a service group with the caller. Group 5 to 7
    // marked at 6 tries 6, 7, 5, 6; after n + 1 misses the last tried entry is still returned.
    const uint32_t n = entries_[i].GroupSize;
    uint32_t candidate = i;
    for (uint32_t attempt = 0; attempt < n + 1; ++attempt) {
        candidate = i;
        for (uint32_t k = i; k < i + n; ++k)
            if (entries_[k].NextCandidate) candidate = k;
        entries_[candidate].NextCandidate = false;
        entries_[candidate + 1 < i + n ? candidate + 1 : i].NextCandidate = true;
        const GroupSet* b = nullptr;
        if (entries_[candidate].Qxt->IsFree(&b) && b && callerIccr && GroupsIntersect(callerIccr, b->g)) break;
    }
    position = candidate;
    qxtOut = entries_[candidate].Qxt;
    return true;
}

uint32_t TNUMBER_TABLE_CLASS::Count() const {
    std::shared_lock guard(lock_);
    return count_;
}

TNUMBER_TABLE_CLASS::Entry TNUMBER_TABLE_CLASS::EntryAt(uint32_t index) const {
    std::shared_lock guard(lock_);
    // Past kEntries the result is value-initialized: empty number, null QXT, GroupSize 0.
    return index < kEntries ? entries_[index] : Entry{};
}

}  // namespace qx::calls
