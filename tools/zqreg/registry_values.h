// The registry values the library reads: one table of section, name, kind,
// range and fallback, which zqreg checks each write against and lists with
// `zqreg keys`. The reference page (docs/registry-and-files.md) shows the
// same columns; a unit test keeps the two, and the library's own deadline
// table, in agreement.
//
// Thread-safety: constant data and pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zqreg {

enum class value_kind {
    seconds,   // a decimal number of seconds within [min, max]
    integer,   // a decimal number within [min, max]
    text,      // any text on one line
    path,      // an absolute path
    list,      // comma-separated items, none empty, no blanks
    name_map,  // comma-separated name=name pairs
};

struct registry_value {
    const char* section;
    const char* name;
    value_kind kind;
    int64_t min;           // seconds and integer only
    int64_t max;           // seconds and integer only
    const char* fallback;  // what the library does when the value is absent
    const char* summary;   // one line: what the value sets
};

// Every value the library reads, in the reference page's order.
std::span<const registry_value> registry_values();

// The row of section/name, or nullptr when the library reads no such value.
const registry_value* find_value(std::string_view section, std::string_view name);

// The known value closest in spelling to section/name (for "did you
// mean"), or nullptr when none is near.
const registry_value* nearest_value(std::string_view section, std::string_view name);

// The kind and range as `zqreg keys` and the reference page show it:
// "seconds 1..86400", "integer -1..2", "text", "absolute path", ...
std::string describe_kind(const registry_value& value);

// Empty when `text` is a good value for `value`; otherwise why it is not.
std::string check_value(const registry_value& value, std::string_view text);

}  // namespace zqreg
