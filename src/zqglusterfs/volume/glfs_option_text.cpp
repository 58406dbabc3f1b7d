#include "glfs_option_text.h"

#include <strings.h>

namespace {

bool is_control(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// Letters, digits, ".", "-" and "_": the characters of GlusterFS's option
// keys ("performance.cache-size", "user.my_tag") and of its group names
// ("metadata-cache").
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

bool is_plain_name(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!is_name_char(c)) return false;
    return true;
}

bool has_control(const std::string& text) {
    for (const char c : text)
        if (is_control(c)) return true;
    return false;
}

}  // namespace

namespace glfs_option_text {

std::string refusal(const std::string& key, const std::string& value) {
    // The text with control bytes is left out of the reason: it would break
    // the log line it is written to.
    if (has_control(key)) return "option key holds a control character";
    if (!is_plain_name(key))
        return "option key [" + key + "] is not an option name (letters, digits, \".\", \"-\", \"_\")";
    if (has_control(value)) return "value of option [" + key + "] holds a control character";
    // The CLI reads groups/<value> for the group key: only a file name of
    // that directory, never a path out of it.
    if (strcasecmp(key.c_str(), "group") == 0 && (!is_plain_name(value) || value == "." || value == ".."))
        return "group [" + value + "] is not a plain group name";
    return std::string();
}

}  // namespace glfs_option_text
