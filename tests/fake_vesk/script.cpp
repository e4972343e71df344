/*
 * Turns the text of a fake vesk script into a Script of rules and tests a rule's words against an
 * argument list. parse_script reads the text line by line and cuts each line into a keyword and
 * the rest. A "rule" line opens a rule, and the lines after it add its conditions first, then its
 * actions. A "log" line may only come before the first rule. Operands are split on spaces and tabs
 * and passed through unescape, whose std::invalid_argument is rethrown as a ScriptError that
 * carries the line number.
 */
#include "script.h"

#include <charconv>
#include <map>
#include <utility>

namespace fake_vesk {

namespace {

// Only space and tab separate words, so any other whitespace, such as a stray carriage return,
// stays part of a word.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_left(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

// Words are maximal runs of non-blank characters viewed inside the given text, which must outlive
// them; "  a\tbc " gives "a" and "bc", and an empty or all-blank text gives no words.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    for (text = trim_left(text); !text.empty(); text = trim_left(text)) {
        std::size_t end = 0;
        while (end < text.size() && !is_blank(text[end])) ++end;
        words.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return words;
}

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which unescape treats as
// an error.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One line, cut into its keyword and the text after the blanks that follow it.
struct Line {
    int number = 0;
    std::string_view keyword;
    std::string_view rest;
};

// The keyword is the first word after leading blanks, and rest starts at the next non-blank but
// keeps trailing blanks; "  out hi there" gives "out" and "hi there", and a blank line gives an
// empty keyword that parse_script skips.
Line cut_line(int number, std::string_view text) {
    text = trim_left(text);
    std::size_t end = 0;
    while (end < text.size() && !is_blank(text[end])) ++end;
    return {number, text.substr(0, end), trim_left(text.substr(end))};
}

// from_chars must consume the whole text and the bounds are inclusive, so an empty text, a leading
// '+', a trailing blank or "3x" all throw.
long long parse_number(const Line& line, std::string_view text, long long low, long long high) {
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw ScriptError(line.number, std::string(line.keyword) + " needs a number from " + std::to_string(low) +
                                           " to " + std::to_string(high) + ", got '" + std::string(text) + "'");
    return value;
}

std::string unescaped(const Line& line, std::string_view text) {
    try {
        return unescape(text);
    } catch (const std::invalid_argument& error) {
        throw ScriptError(line.number, error.what());
    }
}

// Each word is unescaped on its own; no operand gives an empty list, which for call and delegate
// means the caller's own arguments.
std::vector<std::string> unescaped_words(const Line& line) {
    std::vector<std::string> words;
    for (auto word : split_words(line.rest)) words.push_back(unescaped(line, word));
    return words;
}

// An empty rest fails as well as two or more words.
std::string one_operand(const Line& line) {
    auto words = split_words(line.rest);
    if (words.size() != 1) throw ScriptError(line.number, std::string(line.keyword) + " takes exactly one operand");
    return unescaped(line, words[0]);
}

// rest is already left-trimmed, so only non-blank text after the keyword counts as an operand.
void no_operand(const Line& line) {
    if (!line.rest.empty()) throw ScriptError(line.number, std::string(line.keyword) + " takes no operand");
}

// A final "*" is dropped and sets any_rest, so "rule *" keeps no words and matches every argument
// list; a "*" anywhere else is rejected.
Rule parse_rule_header(const Line& line) {
    Rule rule;
    rule.line = line.number;
    auto words = split_words(line.rest);
    if (words.empty()) throw ScriptError(line.number, "rule needs at least one word (\"*\" matches anything)");
    if (words.back() == "*") {
        rule.any_rest = true;
        words.pop_back();
    }
    for (auto word : words) {
        if (word == "*") throw ScriptError(line.number, "\"*\" may only stand last");
        rule.words.push_back(unescaped(line, word));
    }
    return rule;
}

// nullopt means the keyword is not a condition, and add_to_rule then parses the line as an action.
std::optional<Condition::Kind> condition_kind(std::string_view keyword) {
    static const std::map<std::string_view, Condition::Kind> kinds = {
        {"if-set", Condition::Kind::Set},
        {"if-unset", Condition::Kind::Unset},
        {"if-exists", Condition::Kind::Exists},
        {"if-missing", Condition::Kind::Missing},
    };
    auto found = kinds.find(keyword);
    if (found == kinds.end()) return std::nullopt;
    return found->second;
}

// Fields not given keep their defaults, and the parsers that need path set it on the returned
// Action.
Action action_of(Op op, std::string text = {}, long long number = 0, std::vector<std::string> words = {}) {
    Action action;
    action.op = op;
    action.text = std::move(text);
    action.number = number;
    action.words = std::move(words);
    return action;
}

Action parse_flood(const Line& line) {
    auto words = split_words(line.rest);
    if (words.size() != 2 || (words[0] != "out" && words[0] != "err"))
        throw ScriptError(line.number, "flood takes a stream (out or err) and a byte count");
    // The stream stays as the literal word "out" or "err" in text, and the byte count may run from
    // 0 to 2^32 inclusive.
    return action_of(Op::Flood, std::string(words[0]), parse_number(line, words[1], 0, 1LL << 32));
}

Action parse_stdin_to(const Line& line) {
    auto words = split_words(line.rest);
    if (words.size() != 1 || (words[0] != "out" && words[0] != "err"))
        throw ScriptError(line.number, "stdin-to takes a stream (out or err)");
    return action_of(Op::StdinTo, std::string(words[0]));
}

// "append PATH TEXT": the path is the first word, the text all after it.
Action parse_append(const Line& line) {
    std::string_view rest = line.rest;
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    // rest starts with a non-blank, so end is 0 only when rest is empty.
    if (end == 0) throw ScriptError(line.number, "append takes a path and a text");
    // The text is unescaped as one piece, so inner blanks survive: "append f a  b" gives path "f"
    // and text "a  b", and an empty text is allowed.
    Action action = action_of(Op::Append, unescaped(line, trim_left(rest.substr(end))));
    action.path = unescaped(line, rest.substr(0, end));
    return action;
}

// "move PATH PATH" (from the first to the second), "bind-mount FROM TO"
// (the directory FROM mounted on TO).
Action parse_two_paths(const Line& line, Op op, std::string_view keyword) {
    auto words = split_words(line.rest);
    if (words.size() != 2) throw ScriptError(line.number, std::string(keyword) + " takes two paths");
    // The first path goes into text and the second into path, which the header names "where to".
    Action action = action_of(op, unescaped(line, words[0]));
    action.path = unescaped(line, words[1]);
    return action;
}

// "deep-tree PATH N".
Action parse_deep_tree(const Line& line) {
    auto words = split_words(line.rest);
    if (words.size() != 2) throw ScriptError(line.number, "deep-tree takes a path and a depth");
    return action_of(Op::DeepTree, unescaped(line, words[0]), parse_number(line, words[1], 1, 100000));
}

// "escape setsid|group pipes|closed MS [PATH]".
Action parse_escape(const Line& line, long long max_ms) {
    auto words = split_words(line.rest);
    if (words.size() < 3 || words.size() > 4 || (words[0] != "setsid" && words[0] != "group") ||
        (words[1] != "pipes" && words[1] != "closed"))
        throw ScriptError(line.number, "escape takes setsid or group, pipes or closed, milliseconds and a path");
    // The delay goes into number, and with three words path stays empty, meaning no file to write
    // to.
    Action action = action_of(Op::Escape, std::string(), parse_number(line, words[2], 0, max_ms));
    action.escape.how = words[0] == "setsid" ? Escape::Setsid : Escape::Group;
    action.escape.keep_streams = words[1] == "pipes";
    if (words.size() == 4) action.path = unescaped(line, words[3]);
    return action;
}

Action parse_action(const Line& line) {
    // 24 * 3600 * 1000 = 86,400,000 ms, one day, the upper bound for sleep, linger and escape.
    constexpr long long max_ms = 24LL * 3600 * 1000;
    const std::string_view k = line.keyword;
    // out and err take the rest whole, so inner blanks are kept and an empty rest is accepted.
    if (k == "out") return action_of(Op::Out, unescaped(line, line.rest));
    if (k == "err") return action_of(Op::Err, unescaped(line, line.rest));
    if (k == "flood") return parse_flood(line);
    if (k == "stdin-to") return parse_stdin_to(line);
    if (k == "append") return parse_append(line);
    // The whole rest is the number, so it must be a single word with no trailing blank.
    if (k == "sleep") return action_of(Op::Sleep, std::string(), parse_number(line, line.rest, 0, max_ms));
    if (k == "linger") return action_of(Op::Linger, std::string(), parse_number(line, line.rest, 0, max_ms));
    if (k == "exit") return action_of(Op::Exit, std::string(), parse_number(line, line.rest, 0, 255));
    if (k == "touch") return action_of(Op::Touch, one_operand(line));
    if (k == "mkdir") return action_of(Op::Mkdir, one_operand(line));
    if (k == "remove") return action_of(Op::Remove, one_operand(line));
    if (k == "move") return parse_two_paths(line, Op::Move, k);
    if (k == "wait-for") return action_of(Op::WaitFor, one_operand(line));
    if (k == "call") return action_of(Op::Call, std::string(), 0, unescaped_words(line));
    if (k == "delegate") return action_of(Op::Delegate, std::string(), 0, unescaped_words(line));
    if (k == "escape") return parse_escape(line, max_ms);
    if (k == "chdir") return action_of(Op::Chdir, one_operand(line));
    if (k == "stdin-name") return action_of(Op::StdinName, one_operand(line));
    if (k == "bind-mount") return parse_two_paths(line, Op::BindMount, k);
    if (k == "deep-tree") return parse_deep_tree(line);
    if (k == "immutable") return action_of(Op::Immutable, one_operand(line));
    if (k == "join-parent-group" || k == "ignore-signals" || k == "forget-home") {
        no_operand(line);
        return action_of(k == "join-parent-group" ? Op::JoinParentGroup
                         : k == "ignore-signals"  ? Op::IgnoreSignals
                                                  : Op::ForgetHome);
    }
    if (k == "close-stdin" || k == "hang" || k == "kill") {
        no_operand(line);
        return action_of(k == "close-stdin" ? Op::CloseStdin : k == "hang" ? Op::Hang : Op::Kill);
    }
    // Keywords are compared case-sensitively, and any unmatched keyword stops the parse.
    throw ScriptError(line.number, "unknown keyword '" + std::string(k) + "'");
}

// These four ops are the ones the header lists as ending the call.
bool ends_the_run(Op op) { return op == Op::Delegate || op == Op::Hang || op == Op::Kill || op == Op::Exit; }

// Adds one line to the rule being read.
void add_to_rule(Rule& rule, const Line& line) {
    if (auto kind = condition_kind(line.keyword)) {
        // A condition after the first action throws, so all conditions come first.
        if (!rule.actions.empty()) throw ScriptError(line.number, "conditions come before a rule's actions");
        rule.conditions.push_back({*kind, one_operand(line)});
        return;
    }
    // Only the last action needs checking, because each earlier one was checked when the action
    // after it was added.
    if (!rule.actions.empty() && ends_the_run(rule.actions.back().op))
        throw ScriptError(line.number, "nothing can follow exit, delegate, hang or kill");
    rule.actions.push_back(parse_action(line));
}

}  // namespace

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash as the last character throws rather than being kept.
        if (++i >= text.size()) throw std::invalid_argument("a lone '\\' ends the text");
        switch (text[i]) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '0': out += '\0'; break;
            case '\\': out += '\\'; break;
            case 'x': {
                // Each digit is bounds-checked, so "\x4" at the end throws; exactly two digits are
                // read, and any digit after them is literal text, e.g. digits 1 and f give 1*16+15
                // = 31.
                int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
                int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
                if (high < 0 || low < 0) throw std::invalid_argument("\\x needs two hex digits");
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                throw std::invalid_argument(std::string("unknown escape \\") + text[i]);
        }
    }
    return out;
}

Script parse_script(std::string_view text) {
    Script script;
    // Lines are counted from 1, including blank and comment lines, so error numbers match the
    // file.
    int number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // A last line without a newline is still read, and the loop then ends with the text empty.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        // Dropping one trailing '\r' accepts files with "\r\n" line endings.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        Line line = cut_line(number, raw);
        // '#' starts a comment only as the first word, so a '#' later in a line is operand text.
        if (line.keyword.empty() || line.keyword.front() == '#') continue;
        if (line.keyword == "rule") {
            script.rules.push_back(parse_rule_header(line));
        } else if (line.keyword == "log") {
            if (!script.rules.empty()) throw ScriptError(number, "log stands before the first rule");
            // Several log lines before the first rule are allowed, and the last one wins.
            script.log_path = one_operand(line);
        } else if (script.rules.empty()) {
            throw ScriptError(number, "'" + std::string(line.keyword) + "' outside a rule");
        } else {
            // Lines always join the most recent rule, so rule order in the Script is file order.
            add_to_rule(script.rules.back(), line);
        }
    }
    return script;
}

bool words_match(const Rule& rule, const std::vector<std::string>& args) {
    // With any_rest the argument list may be longer than the words; "a b *" matches ["a","b"] and
    // ["a","b","c"] but not ["a"], and without the star the lengths must be equal.
    if (rule.any_rest ? args.size() < rule.words.size() : args.size() != rule.words.size()) return false;
    for (std::size_t i = 0; i < rule.words.size(); ++i)
        if (rule.words[i] != args[i]) return false;
    return true;
}

}  // namespace fake_vesk
