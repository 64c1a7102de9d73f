/*
 * Copies a string, writing each byte below 0x20 and DEL as a four-character \xNN escape.
 */
#include "core/printable.h"

#include <cstdio>

namespace ravek {

std::string printable(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            // Five bytes hold backslash, x, two hex digits and the terminating NUL.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace ravek
