// The few operating-system services vesk needs that the standard library
// does not offer portably: process id, binary standard streams, UTF-8
// arguments and environment, and the user's home directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk::platform {

// Puts standard input and output in binary mode (message bodies pass through
// byte for byte) and makes a closed output pipe an error instead of a signal.
void prepare_standard_streams();

// The command-line words after the program name, as UTF-8.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The value of an environment variable as UTF-8; nullopt when unset or empty.
std::optional<std::string> environment_utf8(const char* name);

std::uint64_t current_process_id();

// HOME on POSIX; USERPROFILE (then HOME) on Windows.
std::optional<std::filesystem::path> user_home_directory();

// Conversions between UTF-8 text and paths, the same on every platform.
std::filesystem::path path_from_utf8(const std::string& text);
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace vesk::platform
