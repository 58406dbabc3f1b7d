// Option keys whose values must never reach the log: passwords, secrets,
// secret keys, tokens, credentials and the TLS settings under auth.ssl.
// Callers log such an option by its name only.
#pragma once

#include <string_view>

namespace glfs_secret_option {

// True when `key` looks like it names a secret: it holds "passw", "secret",
// "seckey", "token" or "credential", or begins with "auth.ssl", in any case.
bool looks_secret(std::string_view key);

}  // namespace glfs_secret_option
