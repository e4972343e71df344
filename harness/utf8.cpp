#include "utf8.h"

#include <cstdio>

namespace harness {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the
// bytes there are invalid; `prefix` gets the length of the longest start of
// a valid sequence, which is what one replacement character stands for.
std::size_t valid_sequence(std::string_view s, std::size_t& prefix) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        prefix = 1;
        return 0;
    }
    prefix = 1;
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= s.size()) return 0;
        unsigned char c = byte(i);
        bool ok = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        if (!ok) return 0;
        prefix = i + 1;
    }
    return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t prefix = 0;
        std::size_t length = valid_sequence(bytes, prefix);
        if (length) {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        } else {
            text.append(replacement);
            bytes.remove_prefix(prefix);
        }
    }
    return text;
}

bool utf8_valid(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t prefix = 0;
        std::size_t length = valid_sequence(bytes, prefix);
        if (!length) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string control_escape(unsigned char c) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u{%x}", c);
    return escape;
}

}  // namespace harness
