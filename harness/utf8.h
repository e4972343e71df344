// UTF-8 helpers for text that comes from outside: it may hold any bytes.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// Decoding that never fails: each invalid sequence (its longest valid start,
// or one byte) becomes U+FFFD, as careful decoders do.
std::string utf8_lossy(std::string_view bytes);

}  // namespace harness
