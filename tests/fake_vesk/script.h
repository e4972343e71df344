// The fake vesk's script: rules read from a small text file, matched in
// order against the argument list. The format is described at the top of
// fake_vesk.cpp and in README.md.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fake_vesk {

// A mistake in the script, with the line it was found on.
class ScriptError : public std::runtime_error {
public:
    ScriptError(int line, const std::string& what)
        : std::runtime_error("script line " + std::to_string(line) + ": " + what) {}
};

enum class Op {
    // the rule goes on after these
    Out, Err, Flood, StdinTo, Append, Sleep, Touch, Mkdir, Remove, Move, WaitFor, CloseStdin, Linger, Call,
    JoinParentGroup, IgnoreSignals, ForgetHome, Escape, Chdir, StdinName, BindMount, DeepTree, Immutable,
    // these end the call
    Delegate, Hang, Kill, Exit,
};

// How an escaping background process leaves the fake's process group.
enum class Escape { Setsid, Group };

struct EscapeSpec {
    Escape how = Escape::Setsid;
    bool keep_streams = false;  // holds standard output and error open
};

struct Action {
    Op op = Op::Exit;
    std::string text;                // bytes to write, a path, or a stream (out, err)
    std::string path;                // for append: the file; for move and bind-mount: where to; for
                                     // escape: the file it keeps writing to (empty: none)
    long long number = 0;            // milliseconds, a byte count, an exit code or a depth
    std::vector<std::string> words;  // for call and delegate; empty: the caller's own
    EscapeSpec escape;               // for escape
};

struct Condition {
    enum class Kind { Set, Unset, Exists, Missing };
    Kind kind = Kind::Set;
    std::string subject;  // a variable name or a path
};

struct Rule {
    int line = 0;
    std::vector<std::string> words;  // matched one to one against the arguments
    bool any_rest = false;           // a final "*": more arguments may follow
    std::vector<Condition> conditions;
    std::vector<Action> actions;
};

struct Script {
    std::optional<std::string> log_path;
    std::vector<Rule> rules;
};

// Throws ScriptError.
Script parse_script(std::string_view text);

// C-style escapes: \n \r \t \0 \\ \xNN (exactly two hex digits). Throws
// std::invalid_argument for any other escape.
std::string unescape(std::string_view text);

// The rule's words against the arguments; its conditions are not looked at.
bool words_match(const Rule& rule, const std::vector<std::string>& args);

// Replaces $NAME and ${NAME} by the variable's value; `lookup` gives
// nothing for an unset variable, which is an error (std::invalid_argument).
template <typename Lookup>
std::string expand_variables(std::string_view text, Lookup lookup);

}  // namespace fake_vesk

// ---- template definitions ----

namespace fake_vesk {

namespace detail {
inline bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
}  // namespace detail

template <typename Lookup>
std::string expand_variables(std::string_view text, Lookup lookup) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '$') {
            out += text[i];
            continue;
        }
        bool braced = i + 1 < text.size() && text[i + 1] == '{';
        std::size_t start = i + (braced ? 2 : 1);
        std::size_t end = start;
        while (end < text.size() && detail::is_name_char(text[end])) ++end;
        if (end == start || (braced && (end >= text.size() || text[end] != '}')))
            throw std::invalid_argument("'$' must be followed by a variable name: " + std::string(text));
        std::string name(text.substr(start, end - start));
        std::optional<std::string> value = lookup(name);
        if (!value) throw std::invalid_argument("variable " + name + " is not set");
        out += *value;
        i = braced ? end : end - 1;
    }
    return out;
}

}  // namespace fake_vesk
