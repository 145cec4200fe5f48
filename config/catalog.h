// Every field of the file by name, for tools that read and write fields by
// name (the command-line tool, dumps, checks). Built from the layout structs,
// so a name can never point at another offset than the struct's field.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "config/layout.h"

namespace qx {

enum class FieldKind : uint8_t { U8, I8, I32, Text, Groups };

struct FieldInfo {
    const char* name;
    uint32_t offset;  // from the start of the header, board record or QXT record
    FieldKind kind;
    uint16_t size;    // of one element
    uint16_t count;   // 1, or the number of elements of an array field
};

std::span<const FieldInfo> HeaderFields() noexcept;
std::span<const FieldInfo> BoardFields() noexcept;
// Bytes 0..241, the same in every record.
std::span<const FieldInfo> CommonRecordFields() noexcept;
// The type-specific fields of a QXT type (empty for types without any).
std::span<const FieldInfo> BodyFields(int qxt_type) noexcept;

const FieldInfo* FindField(std::span<const FieldInfo> fields, std::string_view name) noexcept;

// A field's value as text: numbers in decimal, texts as they stand (bounded
// to the field), group sets as "1,33" (groups as users number them).
std::string FormatField(const uint8_t* base, const FieldInfo& f, int element = 0);
// Parses and stores a value. Nothing is written when the value does not fit
// the field; `error` says why.
bool SetField(uint8_t* base, const FieldInfo& f, int element, std::string_view value, std::string* error);

}  // namespace qx
