// Colour on the console: whether to use it, and the words painted with it.
#pragma once

#include <string>
#include <string_view>

#include "args.h"

namespace harness {

// Standard output is a terminal (POSIX) or a console (Windows).
bool stdout_is_terminal();

// The --color choice, settled with what the run finds: `terminal` from
// stdout_is_terminal(), `no_color` and `term` the variables NO_COLOR and TERM
// (null when unset). Under auto a set, non-empty NO_COLOR turns colour off,
// and so does a TERM that is unset, empty or "dumb" (POSIX only: Windows
// consoles need no TERM).
bool color_wanted(Color choice, bool terminal, const char* no_color, const char* term);

// Colour for the run on standard output, when `wanted`. On Windows it turns
// on the console's escape sequence processing for the run and restores the
// console's mode when it goes; a console that cannot process them gets no
// colour under auto. Elsewhere nothing to do.
class ColorOutput {
public:
    ColorOutput(Color choice, bool wanted);
    ~ColorOutput();
    ColorOutput(const ColorOutput&) = delete;
    ColorOutput& operator=(const ColorOutput&) = delete;
    bool on() const { return on_; }

private:
    bool on_ = false;
    // The console's mode to put back (Windows only).
    [[maybe_unused]] unsigned long restore_mode_ = 0;
    [[maybe_unused]] bool restore_ = false;
};

enum class Paint { Green, Red, Yellow };

// The text between the escape sequences libtest writes for a terminal whose
// TERM is xterm or xterm-256color: the foreground colour, and its reset.
std::string painted(std::string_view text, Paint paint);

}  // namespace harness
