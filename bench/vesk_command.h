// A run of a vesk in a home of the benchmark's own: the home's variables set
// for that child only, all three streams piped.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "process/process.h"

inline process::Command vesk_in_home(std::string program, const std::filesystem::path& home,
                                     std::vector<std::string> args) {
    process::Command command;
    command.program = std::move(program);
    command.args = std::move(args);
    command.env_set = {{"HOME", home.string()}, {"USERPROFILE", home.string()}, {"QBX_HOME", (home / ".qbx").string()}};
    command.in = command.out = command.err = process::Stdio::Pipe;
    return command;
}
