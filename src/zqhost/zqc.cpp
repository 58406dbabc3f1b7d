/*
 * Turns a byte buffer into lowercase hex text, two digits per byte, high nibble first. A null
 * buffer yields empty text.
 */
#include "zqhost/zqc.h"

namespace Zqc {

std::string bin2hex(const unsigned char* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    if (!data) return text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0f]);
    }
    return text;
}

}  // namespace Zqc
