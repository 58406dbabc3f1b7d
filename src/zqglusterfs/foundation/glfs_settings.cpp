// Settings in seconds (see the header for the rule).
#include "glfs_settings.h"

#include <string>
#include <string_view>

#include "zqhost/registry.h"

namespace glfs_settings {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The value by the rule; 0 for anything that is not a positive whole number.
int read_seconds(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    long long value = 0;
    for (const char c : text) {
        // A '-' (a negative number) or a NUL byte stops here as any other
        // non-digit does.
        if (c < '0' || c > '9') return 0;
        // Saturated: more digits cannot bring it back in range.
        if (value <= kMaxSeconds) value = value * 10 + (c - '0');
    }
    return value > kMaxSeconds ? kMaxSeconds : static_cast<int>(value);
}

}  // namespace

int seconds(const char* name, int default_seconds) {
    ZQPlatformInfo registry;
    std::string text;
    if (registry.getString(zqhost::kNamedValueSection, name, &text) != 1) return default_seconds;
    const int value = read_seconds(text);
    return value > 0 ? value : default_seconds;
}

}  // namespace glfs_settings
