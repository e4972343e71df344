// Just enough JSON for perch records: one flat object whose members are
// strings or numbers. Nested values are skipped rather than rejected, so a
// record written by a newer tool still reads.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Member name to value: strings unescaped, other scalars as their literal text.
using FlatJsonObject = std::map<std::string, std::string, std::less<>>;

// nullopt when the text is not a JSON object.
std::optional<FlatJsonObject> parse_flat_json_object(std::string_view text);

// The text as a JSON string literal, quotes included.
std::string json_quote(std::string_view text);

}  // namespace vesk
