/*
 * Builds CLI11 validators that check one argument's text while the command line is parsed. Each
 * lambda returns an empty string to accept the text, or a message quoting the rejected text;
 * is_option_char holds the characters option_name allows.
 */
#include "validators.h"

#include <string>

namespace zqglfs {

namespace {

bool is_option_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

}  // namespace

CLI::Validator brick_name() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // The first colon splits host from path, so the host never holds a colon. Example:
            // "n1:/data" passes ("/" at index 3, size 8 > 4), while "n1:/" (size 4) is refused for
            // its empty path.
            const size_t colon = text.find(':');
            const std::string host = text.substr(0, colon);
            const bool host_ok =
                colon != std::string::npos && !host.empty() && host.find_first_of(" \t\n/") == std::string::npos;
            const bool path_ok = host_ok && text.compare(colon + 1, 1, "/") == 0 && text.size() > colon + 2;
            if (host_ok && path_ok) return "";
            return "a brick is HOST:/PATH, not '" + text + "'";
        },
        "", "brick");
}

CLI::Validator path_in_volume() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (!text.empty() && text[0] == '/') return "";
            return "a path inside the volume begins with /, not '" + text + "'";
        },
        "", "path in volume");
}

CLI::Validator option_name() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // An empty name fails because ok starts false.
            bool ok = !text.empty();
            for (char c : text) ok = ok && is_option_char(c);
            if (ok) return "";
            return "an option name has only letters, digits, '.', '-' and '_', not '" + text + "'";
        },
        "", "option name");
}

}  // namespace zqglfs
