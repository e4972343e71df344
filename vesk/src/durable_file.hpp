// Writing files so that they survive a power loss once the call returns: the
// file's bytes are flushed to the disk before it is renamed into place, and
// the directory after, so that the new name is on the disk too.
//
// A bench-only build defines VESK_WITHOUT_FLUSHES to measure what the
// flushes cost; the shipped vesk always flushes.
#pragma once

#include <filesystem>
#include <string_view>

namespace vesk::durable {

// Creates (or empties) `file`, writes `bytes` and flushes them to the disk.
// False when anything failed.
bool write_flushed(const std::filesystem::path& file, std::string_view bytes);

// Renames `from` to `to`, replacing `to`, and makes the rename itself durable
// (the directory is flushed on POSIX; a write-through move on Windows).
bool rename_flushed(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a directory's entries (names made or removed in it) to the disk.
// Nothing on Windows, whose moves are written through. False on failure.
bool flush_directory(const std::filesystem::path& dir);

}  // namespace vesk::durable
