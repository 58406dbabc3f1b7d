// The host registry: named values in sections, kept in the node's settings
// store (SQLite by default, see zqhost/backend.h). Construct on the stack for
// each access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zqhost/export.h"

class ZQHOST_API ZQPlatformInfo {
public:
    ZQPlatformInfo();
    ~ZQPlatformInfo();

    // Non-zero when the value exists and reads as a decimal number (a
    // leading '-' wraps, so "-1" gives 2^64-1); stores it in *value.
    int getNumber(const std::string& section, const std::string& name, uint64_t* value);
    // 1 when the value exists (stored in *text), 0 otherwise.
    int getString(const std::string& section, const std::string& name, std::string* text);
    // Stores the first `length` bytes of `text`. Non-zero on success.
    int setString(const std::string& section, const std::string& name, const char* text, size_t length);
    // Removes the value. Non-zero on success (the value existed and is gone).
    int deleteField(const std::string& section, const std::string& name);
};

namespace zqhost {
// The section that zqpx_utils::get_reg_key / set_reg_key use.
inline constexpr const char* kNamedValueSection = "Spoolward";
}  // namespace zqhost
