// ZQPlatformInfo and the by-name registry helpers over the registry store in
// force (zqhost::registry()).
#include "zqhost/registry.h"

#include <errno.h>

#include <cctype>
#include <cstdlib>

#include "zqhost/backend.h"
#include "zqhost/zqpx_utils.h"

namespace {

// Decimal with strtoull's rules (so "-1" wraps to 2^64-1, which the log
// level relies on), but the whole value must be the number: an empty,
// non-numeric or overflowing value does not read.
bool parse_number(const std::string& text, uint64_t* value) {
    const char* begin = text.c_str();
    const char* p = begin;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(begin, &end, 10);
    if (errno == ERANGE) return false;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    // A NUL inside the stored bytes also ends the number early: refuse it.
    if (static_cast<size_t>(end - begin) != text.size()) return false;
    *value = n;
    return true;
}

}  // namespace

ZQPlatformInfo::ZQPlatformInfo() = default;
ZQPlatformInfo::~ZQPlatformInfo() = default;

int ZQPlatformInfo::getNumber(const std::string& section, const std::string& name, uint64_t* value) {
    std::string text;
    uint64_t n = 0;
    if (!zqhost::registry().get(section, name, text) || !parse_number(text, &n)) return 0;
    if (value) *value = n;
    return 1;
}

int ZQPlatformInfo::getString(const std::string& section, const std::string& name, std::string* text) {
    std::string value;
    if (!zqhost::registry().get(section, name, value)) return 0;
    if (text) *text = std::move(value);
    return 1;
}

int ZQPlatformInfo::setString(const std::string& section, const std::string& name, const char* text, size_t length) {
    if (!text && length != 0) return 0;
    return zqhost::registry().set(section, name, std::string(text ? text : "", length)) ? 1 : 0;
}

int ZQPlatformInfo::deleteField(const std::string& section, const std::string& name) {
    return zqhost::registry().remove(section, name) ? 1 : 0;
}

namespace zqpx_utils {

int get_reg_key(const std::string& name, std::string& value) {
    return zqhost::registry().get(zqhost::kNamedValueSection, name, value) ? 0 : -1;
}

int set_reg_key(const std::string& name, const std::string& value) {
    return zqhost::registry().set(zqhost::kNamedValueSection, name, value) ? 0 : -1;
}

}  // namespace zqpx_utils
