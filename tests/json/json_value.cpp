/*
 * Parses JSON text into test_json::Value trees by recursive descent. Reader::document() reads one
 * value through any(), which looks at the first non-blank byte and hands off to object(), array(),
 * string(), word() or number(), then requires that only blanks follow. All Reader state is the
 * viewed text and the byte offset at_, which every helper moves past what it consumed. Each
 * failure throws std::runtime_error naming that offset, and parse() turns it into an empty
 * optional and, when asked, a message.
 */
#include "json_value.h"

#include <stdexcept>

namespace test_json {

namespace {

class Reader {
public:
    // Keeps a std::string_view, not a copy, so the text must outlive the Reader; parse() builds
    // and uses it within one statement, which meets that.
    explicit Reader(std::string_view text) : text_(text) {}

    Value document() {
        // The top value is read at depth 0, and each array item or object member one level deeper
        // than its container.
        Value value = any(0);
        blanks();
        // Trailing blanks are allowed but nothing else: for "1 2" number() stops at byte 1,
        // blanks() moves to byte 2, and the call fails with "text after the value at byte 2".
        if (at_ < text_.size()) fail("text after the value");
        return value;
    }

private:
    // Counts nesting below the top value: in "[[1]]" the 1 is read at depth 2. any() fails once
    // depth exceeds 256, which bounds how deep any(), object() and array() recurse into each
    // other.
    static constexpr int max_depth = 256;

    [[noreturn]] void fail(const std::string& why) const {
        // Every message ends with the current offset, e.g. "expected ':' at byte 7"; parse()
        // catches exactly this exception type.
        throw std::runtime_error(why + " at byte " + std::to_string(at_));
    }
    bool more() const { return at_ < text_.size(); }
    // Yields '\0' once the text is used up, so comparisons against an expected byte fail at the
    // end instead of reading past the view; a NUL inside the text looks the same, and inside a
    // string raw_character() rejects it as a control byte.
    char peek() const { return more() ? text_[at_] : '\0'; }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++at_;
    }
    void blanks() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
    }
    void word(std::string_view w) {
        // substr() clamps at the end of the text, so a cut-off "tru" compares unequal and fails.
        // Only the word is consumed: in "trueX" the X is left for the caller, which then fails on
        // it.
        if (text_.substr(at_, w.size()) != w) fail("unknown word");
        at_ += w.size();
    }

    Value any(int depth) {
        if (depth > max_depth) fail("nested too deep");
        blanks();
        Value value;
        switch (peek()) {
            case '{': value.kind = Value::Kind::Object, object(value, depth); break;
            case '[': value.kind = Value::Kind::Array, array(value, depth); break;
            case '"': value.kind = Value::Kind::String, value.text = string(); break;
            case 't': value.kind = Value::Kind::Bool, word("true"), value.boolean = true; break;
            // boolean keeps its default false, so only the kind needs setting.
            case 'f': value.kind = Value::Kind::Bool, word("false"); break;
            // kind stays at its default Null; only the spelling is checked.
            case 'n': word("null"); break;
            // Any other first byte is read as a number, so a stray letter, a leading '.' or the
            // end of the text fails there; empty input gives "expected a digit at byte 0".
            default: value.kind = Value::Kind::Number, value.text = number();
        }
        return value;
    }

    void object(Value& value, int depth) {
        expect('{');
        blanks();
        if (peek() == '}') return void(++at_);
        for (;;) {
            blanks();
            // Names must be strings: string() fails on anything but '"', which also rejects a
            // trailing comma as in {"a":1,}.
            std::string name = string();
            // Checked before the member's value is read, so the error offset lies just past the
            // repeated name.
            if (value.has(name)) fail("duplicate name \"" + name + "\"");
            blanks();
            expect(':');
            value.members.emplace_back(std::move(name), any(depth + 1));
            blanks();
            if (peek() == '}') return void(++at_);
            expect(',');
        }
    }

    void array(Value& value, int depth) {
        expect('[');
        blanks();
        if (peek() == ']') return void(++at_);
        for (;;) {
            // A trailing comma as in [1,] reaches any() with ']', which is read as a number and
            // fails with "expected a digit".
            value.items.push_back(any(depth + 1));
            blanks();
            if (peek() == ']') return void(++at_);
            expect(',');
        }
    }

    std::string number() {
        std::size_t start = at_;
        // Requires at least one digit and consumes all that follow; used for the integer part
        // unless it is a lone 0, for the fraction and for the exponent.
        auto digits = [&] {
            std::size_t first = at_;
            while (more() && peek() >= '0' && peek() <= '9') ++at_;
            if (at_ == first) fail("expected a digit");
        };
        if (peek() == '-') ++at_;
        // A leading zero stands alone: for "01" number() returns "0" and leaves the 1, so the
        // document fails as text after the value, or inside an array on the expected ','.
        if (peek() == '0') ++at_;
        else digits();
        // A '.' needs digits after it: "1." fails with "expected a digit".
        if (peek() == '.') ++at_, digits();
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            digits();
        }
        // The number is kept exactly as written, sign and exponent included, e.g. "-0.5E+3";
        // converting it is up to the caller.
        return std::string(text_.substr(start, at_ - start));
    }

    unsigned hex4() {
        unsigned code = 0;
        // at_ advances after each digit in the loop header, so exactly four bytes are consumed;
        // past the end peek() yields '\0', which is no hex digit and fails.
        for (int i = 0; i < 4; ++i, ++at_) {
            char c = peek();
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) fail("bad \\u escape");
            // Accumulates most significant digit first: "01aF" gives ((0*16+1)*16+10)*16+15 = 431.
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return code;
    }

    static void append_utf8(std::string& out, unsigned code) {
        // Picks one to four bytes by the code point's size; e.g. 0x100 takes the two-byte branch
        // and becomes 0xC4 (0xC0 | 0x100>>6) then 0x80 (0x80 | 0x100&0x3F). escaped_code() never
        // yields a surrogate or more than 0x10FFFF, so the four-byte lead stays within range.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    unsigned escaped_code() {
        unsigned code = hex4();
        // A low surrogate may only appear as the second half of a pair.
        if (code >= 0xDC00 && code <= 0xDFFF) fail("lone low surrogate");
        if (code < 0xD800 || code > 0xDBFF) return code;
        if (text_.substr(at_, 2) != "\\u") fail("lone high surrogate");
        at_ += 2;
        unsigned low = hex4();
        if (low < 0xDC00 || low > 0xDFFF) fail("lone high surrogate");
        return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }

    // One UTF-8 sequence as it stands in the text, checked.
    void raw_character(std::string& out) {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[at_ + i]); };
        unsigned char lead = byte(0);
        // Bytes below 0x20 must be escaped inside strings; 0x7F is accepted as is.
        if (lead < 0x20) fail("raw control character in a string");
        // Sequence length from the lead byte as UTF-8 defines it; leads 0x80 to 0xC1 and 0xF5
        // upward get 0 and fail.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        // Also rejects a sequence cut off by the end of the text, before any byte past the end is
        // read.
        if (length == 0 || at_ + length > text_.size()) fail("invalid UTF-8");
        // The second byte's range narrows for four leads: E0 and F0 exclude overlong forms, ED
        // excludes the surrogate range, F4 stops at U+10FFFF; every other lead allows 0x80 to
        // 0xBF.
        unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        for (std::size_t i = 1; i < length; ++i) {
            unsigned char c = byte(i);
            // Bytes after the second must be plain continuation bytes, 0x80 to 0xBF.
            if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) fail("invalid UTF-8");
        }
        out.append(text_.substr(at_, length));
        at_ += length;
    }

    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            // Without this, peek() at the end would return '\0' and the string would fail as a
            // control byte instead of as unterminated.
            if (!more()) fail("unterminated string");
            char c = peek();
            if (c == '"') {
                ++at_;
                return out;
            }
            if (c != '\\') {
                raw_character(out);
                continue;
            }
            ++at_;
            char e = peek();
            // Both the backslash and the escape letter are consumed before the switch; at the end
            // of the text e is '\0' and falls to the default.
            ++at_;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': append_utf8(out, escaped_code()); break;
                // Steps back so the reported offset is the escape letter's.
                default: --at_, fail("bad escape");
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

const Value& Value::at(std::string_view name) const {
    // Returns the first member with that name; parse() never stores two, but members is public and
    // a Value built by hand may.
    for (const auto& [member, value] : members)
        if (member == name) return value;
    throw std::out_of_range("no member \"" + std::string(name) + "\"");
}

bool Value::has(std::string_view name) const {
    for (const auto& member : members)
        if (member.first == name) return true;
    return false;
}

std::vector<std::string> Value::names() const {
    std::vector<std::string> all;
    for (const auto& member : members) all.push_back(member.first);
    return all;
}

std::optional<Value> parse(std::string_view text, std::string* error) {
    try {
        // The Reader temporary lives until the end of this statement, so its view of text stays
        // valid while document() runs.
        return Reader(text).document();
    } catch (const std::runtime_error& why) {
        // The message, e.g. "unterminated string at byte 12", reaches the caller only when it
        // passed somewhere to put it.
        if (error) *error = why.what();
        return std::nullopt;
    }
}

}  // namespace test_json
