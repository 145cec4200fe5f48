// What the tool lets a technician write into a field beyond what the field's
// width allows: fields kept by the operations, and the values each field's
// readers understand (the choices the editor offers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/catalog.h"

namespace qxcfg {

// Scope of a field: the header, or a record of a QXT type (0..255).
constexpr int kHeaderScope = -1;

// Why the field may not be set by hand, or nullptr when it may.
const char* ReadOnlyReason(int scope, std::string_view field) noexcept;

// Empty when the value stored at `base` for `element` is one the field may
// hold; otherwise the reason, naming the allowed values.
std::string CheckStoredValue(int scope, const qx::FieldInfo& f, const uint8_t* base, int element);

}  // namespace qxcfg
