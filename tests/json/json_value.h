// A strict JSON reader for the tests (RFC 8259): one value, nothing after it
// but blanks; strings must be valid UTF-8 without raw control characters;
// numbers as the grammar has them; no duplicate names in an object. Objects
// keep their members in order, so tests can check the order of fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_json {

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // a string's decoded UTF-8, or a number as written
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    // The member named `name`; throws std::out_of_range when there is none.
    const Value& at(std::string_view name) const;
    bool has(std::string_view name) const;
    std::vector<std::string> names() const;  // the members' names, in order
};

// The value, or nothing with the reason in `error`.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

}  // namespace test_json
