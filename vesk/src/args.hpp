// Splitting a command's words into positional words and --flags.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct SplitArguments {
    std::vector<std::string> positionals;
    std::set<std::string, std::less<>> flags;

    bool has(std::string_view flag) const { return flags.find(flag) != flags.end(); }
};

// Words starting with '-' must be among `allowed_flags`; "--" ends the flags,
// so an id that starts with '-' can still be given. Throws UsageError.
SplitArguments split_arguments(const std::vector<std::string>& words, std::vector<std::string_view> allowed_flags);

// Throws UsageError unless min_count <= positionals <= max_count.
void require_positional_count(const SplitArguments& args, std::size_t min_count, std::size_t max_count,
                              std::string_view command);

}  // namespace vesk
