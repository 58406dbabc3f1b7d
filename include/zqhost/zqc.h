#pragma once

#include <cstddef>
#include <string>

#include "zqhost/export.h"

namespace Zqc {
// Lower-case hexadecimal text of `length` bytes.
ZQHOST_API std::string bin2hex(const unsigned char* data, size_t length);
}  // namespace Zqc
