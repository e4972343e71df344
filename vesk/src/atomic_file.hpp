// Files that appear whole or not at all: written under a dot-name that every
// reader skips, flushed to the disk, then renamed into place (the directory
// flushed after), so that after a power loss a file is whole or absent.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

// A name part unique to this call among all running vesk processes:
// process id and a per-process counter, "<10 digits>-<6 digits>".
std::string unique_name_part();

// Writes `bytes` to dir/final_name through a temporary dot-file in `dir`.
// An existing file of that name is replaced. False when anything failed;
// no temporary file is left behind then.
bool write_file_atomically(const std::filesystem::path& dir, const std::string& final_name, std::string_view bytes);

// The whole content of a file; false when it cannot be read (it may have vanished).
bool read_whole_file(const std::filesystem::path& file, std::string& content);

}  // namespace vesk
