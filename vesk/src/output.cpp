/*
 * Standard-stream helpers for the commands: status lines go to standard error and are flushed at
 * once, payload bytes go to standard output with a success flag, standard input is read whole into
 * one string, and the usage text is kept here.
 */
#include "output.hpp"

#include <cstdio>

namespace vesk {

// Flushing after every line means a watcher of standard error sees each status line as soon as it
// is reported, in order.
void report(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool write_stdout(std::string_view bytes) {
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    // The flush result counts as well: bytes can sit in the buffer and only fail when flushed, for
    // example once the reading end has closed (SIGPIPE is ignored on POSIX, see
    // prepare_standard_streams).
    const bool flushed = std::fflush(stdout) == 0;
    return written == bytes.size() && flushed;
}

std::string read_all_stdin() {
    std::string data;
    char chunk[64 * 1024];
    std::size_t got = 0;
    // Reads 64 KiB chunks until fread returns 0, which happens both at end of input and on a read
    // error; an error just ends the data early, and empty input gives an empty string.
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        data.append(chunk, got);
    }
    return data;
}

std::string usage_text() {
    return "Usage: vesk <command> [arguments]\n"
           "\n"
           "Commands:\n"
           "  list                              list the perches\n"
           "  setup <id>                        set a perch up\n"
           "  stop <id> | stop --all            take a perch (or every perch) down\n"
           "  poll <id> [--setup] [--once]      wait for messages and print them\n"
           "  send <to> [<from>] [--deferred]   leave a message read from standard input\n"
           "  deliver <to> [<from>]             the same as send\n"
           "  reply <to> [<from>]               answer a message that came from <to>\n"
           "  reboot [<id>]                     set your perch up afresh\n"
           "  cleanup-session [<session>]       take down the perches of a session\n"
           "  session-resume                    list the perches a session can resume\n"
           "  live commune <to> [<from>]        leave a note at a live perch\n"
           "  live psyche-download [<id>]       show the state of a perch\n"
           "  live signoff [true|false] [<id>]  take your perch down; true drops waiting messages\n"
           "\n"
           "Where <from> or <id> is left out, your perch is the one set up under your\n"
           "VESK_SESSION_ID. Perches live in $QBX_HOME/veskery (default ~/.qbx/veskery).\n";
}

}  // namespace vesk
