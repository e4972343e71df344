#include "flat_json.hpp"

#include <cstdint>

namespace vesk {

namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes, chosen by its range. For example, 0xE9 is below
// 0x800, so it becomes 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// Single-use cursor over borrowed text: the string_view must outlive the reader, and read_object
// is meant to run once from pos_ = 0.
class FlatJsonReader {
public:
    explicit FlatJsonReader(std::string_view text) : text_(text) {}

    std::optional<FlatJsonObject> read_object() {
        skip_byte_order_mark();
        skip_whitespace();
        // Anything before the opening brace other than the skipped prefix and whitespace makes the
        // text not an object.
        if (!take('{')) {
            return std::nullopt;
        }
        FlatJsonObject members;
        skip_whitespace();
        if (take('}')) {
            return members;
        }
        for (;;) {
            skip_whitespace();
            std::optional<std::string> name = read_string();
            skip_whitespace();
            if (!name || !take(':')) {
                return std::nullopt;
            }
            skip_whitespace();
            bool valid = true;
            // valid and the optional are separate so that a skipped nested value (nullopt, valid)
            // differs from a broken one (not valid).
            std::optional<std::string> value = read_value(valid);
            if (!valid) {
                return std::nullopt;
            }
            if (value) {
                // A repeated name overwrites the earlier value. A nested value under a repeated
                // name leaves the earlier scalar in place.
                members[*name] = *value;
            }
            skip_whitespace();
            if (take('}')) {
                return members;
            }
            if (!take(',')) {
                return std::nullopt;
            }
        }
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }

    bool take(char expected) {
        // peek() returns '\0' at the end, so the at_end() test keeps take('\0') from succeeding
        // past the text.
        if (peek() != expected || at_end()) {
            return false;
        }
        ++pos_;
        return true;
    }

    void skip_byte_order_mark() {
        // Only at the very start of the text. Otherwise pos_ stays 0.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            pos_ = 3;
        }
    }

    void skip_whitespace() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++pos_;
        }
    }

    // A scalar's text; nullopt with `valid` still true for a skipped nested value.
    std::optional<std::string> read_value(bool& valid) {
        if (peek() == '"') {
            auto text = read_string();
            valid = text.has_value();
            return text;
        }
        if (peek() == '{' || peek() == '[') {
            valid = skip_nested();
            return std::nullopt;
        }
        std::string literal = read_literal();
        // A bare literal is taken as any run of bytes up to a delimiter; only an empty run, as in
        // {"a":}, counts as invalid.
        valid = !literal.empty();
        return literal;
    }

    std::string read_literal() {
        const std::size_t start = pos_;
        // Stops at the delimiters that can follow a value, leaving them for read_object to take.
        while (!at_end() && std::string_view(",}] \t\r\n").find(peek()) == std::string_view::npos) {
            ++pos_;
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    // Called with pos_ on the opening bracket, so the first step raises depth to 1. Strings are
    // read whole so brackets inside them are not counted. Running out of text before depth returns
    // to 0 is a failure.
    bool skip_nested() {
        int depth = 0;
        while (!at_end()) {
            const char c = peek();
            if (c == '"') {
                if (!read_string()) {
                    return false;
                }
                continue;
            }
            ++pos_;
            if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return true;
            }
        }
        return false;
    }

    std::optional<std::uint32_t> read_hex4() {
        // Fewer than four bytes left fails without moving pos_. A bad hex digit fails part-way
        // through, which is harmless because the whole parse is then abandoned.
        if (pos_ + 4 > text_.size()) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }

    // After "\u": one code point, joining a surrogate pair when one follows.
    std::optional<std::uint32_t> read_unicode_escape() {
        auto high = read_hex4();
        if (!high) {
            return std::nullopt;
        }
        const bool is_high_surrogate = *high >= 0xD800 && *high <= 0xDBFF;
        if (is_high_surrogate && text_.substr(pos_, 2) == "\\u") {
            const std::size_t before_low = pos_;
            pos_ += 2;
            auto low = read_hex4();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                return 0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00);
            }
            // When the second escape is not a low surrogate, the cursor goes back so that escape
            // is read again on its own, and the high half alone becomes 0xFFFD.
            pos_ = before_low;
        }
        // A lone surrogate of either half becomes U+FFFD, so the output never carries a surrogate
        // as UTF-8.
        return (*high >= 0xD800 && *high <= 0xDFFF) ? 0xFFFD : *high;
    }

    bool read_escape(std::string& out) {
        const char c = peek();
        ++pos_;
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': {
                auto code_point = read_unicode_escape();
                if (!code_point) {
                    return false;
                }
                append_utf8(out, *code_point);
                return true;
            }
            // Any other escaped character fails the string, and with it the whole object.
            default: return false;
        }
    }

    std::optional<std::string> read_string() {
        if (!take('"')) {
            return std::nullopt;
        }
        std::string out;
        while (!at_end()) {
            const char c = peek();
            ++pos_;
            if (c == '"') {
                return out;
            }
            if (c != '\\') {
                out.push_back(c);
            } else if (at_end() || !read_escape(out)) {
                return std::nullopt;
            }
        }
        // Text ended before the closing quote.
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<FlatJsonObject> parse_flat_json_object(std::string_view text) {
    return FlatJsonReader(text).read_object();
}

// Escapes only the quote, the backslash and bytes below 0x20; bytes of 0x80 and above pass through
// unchanged.
std::string json_quote(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            out += "\\u00";
            out.push_back(kHexDigits[byte >> 4]);
            out.push_back(kHexDigits[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace vesk
