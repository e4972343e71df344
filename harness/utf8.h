// UTF-8 helpers for text that comes from outside: it may hold any bytes.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// Decoding that never fails: each invalid sequence (its longest valid start,
// or one byte) becomes U+FFFD, as careful decoders do.
std::string utf8_lossy(std::string_view bytes);
// True when utf8_lossy() would give the bytes back unchanged.
bool utf8_valid(std::string_view bytes);

// How a control character is shown inside text meant for people: "\u{1b}".
std::string control_escape(unsigned char c);
inline bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace harness
