/*
 * Sorts a command's words into positional words and allowed flags in one pass, so that each
 * command can then check how many positionals it got. A "--" word turns off flag recognition for
 * every later word. A flag outside the allowed list aborts the command with UsageError.
 */
#include "args.hpp"

#include <algorithm>

#include "output.hpp"

namespace vesk {

SplitArguments split_arguments(const std::vector<std::string>& words, std::vector<std::string_view> allowed_flags) {
    SplitArguments split;
    bool flags_ended = false;
    for (const std::string& word : words) {
        // A lone "-" has size 1 and stays positional. For the words {"--all", "--", "-x"} with
        // "--all" allowed, flags become {"--all"} and positionals become {"-x"}; a repeated flag
        // is kept once in the set.
        const bool looks_like_flag = !flags_ended && word.size() > 1 && word.front() == '-';
        if (!looks_like_flag) {
            split.positionals.push_back(word);
        } else if (word == "--") {
            flags_ended = true;
        } else if (std::find(allowed_flags.begin(), allowed_flags.end(), word) != allowed_flags.end()) {
            split.flags.insert(word);
        } else {
            throw UsageError("vesk: unknown option " + word);
        }
    }
    return split;
}

void require_positional_count(const SplitArguments& args, std::size_t min_count, std::size_t max_count,
                              std::string_view command) {
    const std::size_t count = args.positionals.size();
    if (count < min_count) {
        throw UsageError("vesk " + std::string(command) + ": missing argument");
    }
    if (count > max_count) {
        throw UsageError("vesk " + std::string(command) + ": too many arguments");
    }
}

}  // namespace vesk
