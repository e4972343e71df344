// Exit codes, the two kinds of command errors, and the standard streams.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A command that cannot go on. Its text goes to standard error as it is,
// with no usage text: callers match markers in it.
class CommandFailure : public std::runtime_error {
public:
    CommandFailure(int exit_code, const std::string& text) : std::runtime_error(text), exit_code_(exit_code) {}
    int exit_code() const { return exit_code_; }

private:
    int exit_code_;
};

// A command line that names no command or has the wrong number of words;
// answered with the usage text and exit code 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& text) : std::runtime_error(text) {}
};

// One line of status or diagnostics on standard error.
void report(std::string_view line);

// Writes and flushes; false when standard output is gone.
bool write_stdout(std::string_view bytes);

// All of standard input, byte for byte.
std::string read_all_stdin();

std::string usage_text();

}  // namespace vesk
