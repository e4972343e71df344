#include "terminal.h"

#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace harness {

namespace {

bool is_set(const char* value) { return value && *value; }

#ifdef _WIN32
// Older MinGW headers lack the name.
constexpr DWORD virtual_terminal_processing = 0x0004;
#endif

}  // namespace

bool stdout_is_terminal() {
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#else
    return ::isatty(STDOUT_FILENO) == 1;
#endif
}

bool color_wanted(Color choice, bool terminal, const char* no_color, const char* term) {
    if (choice != Color::Auto) return choice == Color::Always;
    if (!terminal || is_set(no_color)) return false;
#ifdef _WIN32
    (void)term;
    return true;
#else
    return is_set(term) && std::strcmp(term, "dumb") != 0;
#endif
}

ColorOutput::ColorOutput(Color choice, bool wanted) : on_(wanted) {
#ifdef _WIN32
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // Not a console (a pipe, a file): the sequences go out as they are.
    if (!on_ || !GetConsoleMode(console, &mode) || (mode & virtual_terminal_processing)) return;
    if (SetConsoleMode(console, mode | virtual_terminal_processing)) {
        restore_mode_ = mode;
        restore_ = true;
    } else if (choice == Color::Auto) {
        on_ = false;  // a console too old for the sequences would show them as text
    }
#else
    (void)choice;
#endif
}

ColorOutput::~ColorOutput() {
#ifdef _WIN32
    if (restore_) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), static_cast<DWORD>(restore_mode_));
#endif
}

std::string painted(std::string_view text, Paint paint) {
    const char* start = paint == Paint::Green ? "\x1b[32m" : paint == Paint::Red ? "\x1b[31m" : "\x1b[33m";
    return start + std::string(text) + "\x1b(B\x1b[m";
}

}  // namespace harness
