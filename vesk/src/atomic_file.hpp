// Files that appear whole or not at all: written under a dot-name that every
// reader skips, then renamed into place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

// A name part unique to this call among all vesk processes, sorting in the
// order of the calls: nanosecond clock, process id, per-process counter.
std::string unique_ordered_stem();

// Writes `bytes` to dir/final_name through a temporary dot-file in `dir`.
// An existing file of that name is replaced. False when anything failed;
// no temporary file is left behind then.
bool write_file_atomically(const std::filesystem::path& dir, const std::string& final_name, std::string_view bytes);

// The whole content of a file; false when it cannot be read (it may have vanished).
bool read_whole_file(const std::filesystem::path& file, std::string& content);

}  // namespace vesk
