// Values quoted in error messages. A message travels as a C string, so a NUL
// inside a value would cut it short (and with it the rest of the message).
#pragma once

#include <string>

namespace ravek {

// `value` with every control byte (NUL, newline, DEL, ...) written as \xNN and
// every other byte unchanged.
std::string printable(const std::string& value);

}  // namespace ravek
