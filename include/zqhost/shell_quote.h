// The one quoting helper for command lines. A piece made only of letters,
// digits and _ - . / : , @ % + = comes back unchanged, so commands for
// ordinary names stay byte-exact; anything else (including the empty
// string) is single-quoted for /bin/sh and cannot change what runs.
#pragma once

#include <string>

#include "zqhost/export.h"

namespace zqhost {

ZQHOST_API std::string quote_arg(const std::string& piece);

// True when quote_arg would return the piece unchanged.
ZQHOST_API bool is_plain_arg(const std::string& piece);

}  // namespace zqhost
