/*
 * Decides whether an option key names a secret by folding it to lower case, then accepting it when
 * it begins with "auth.ssl" or when any listed fragment appears anywhere in it.
 */
#include "glfs_secret_option.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace glfs_secret_option {
namespace {

// Option names are ASCII; folding the case keeps "Auth.SSL-Allow" from
// slipping past.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

constexpr std::string_view kSecretParts[] = {"passw", "secret", "seckey", "token", "credential"};
constexpr std::string_view kSecretPrefix = "auth.ssl";

}  // namespace

bool looks_secret(std::string_view key) {
    const std::string folded = lower(key);
    if (folded.starts_with(kSecretPrefix)) return true;
    // A fragment matches anywhere in the key, not as a whole word: "ssl.PassWord" folds to
    // "ssl.password", which holds "passw".
    return std::any_of(std::begin(kSecretParts), std::end(kSecretParts),
                       [&](std::string_view part) { return folded.find(part) != std::string::npos; });
}

}  // namespace glfs_secret_option
