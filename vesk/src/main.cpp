// vesk: leave and collect messages at named perches.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "output.hpp"
#include "platform.hpp"

namespace {

// Written to standard output as is, trailing newline included.
constexpr std::string_view kVersion = "vesk 0.1.0\n";

// Maps the first word to a command handler and hands it the remaining words. Handlers report
// failure by throwing UsageError or CommandFailure, which main turns into exit codes.
int dispatch(const std::vector<std::string>& words) {
    if (words.empty()) {
        throw vesk::UsageError("vesk: no command given");
    }
    const std::string& command = words[0];
    const vesk::Words rest(words.begin() + 1, words.end());

    if (command == "help" || command == "--help" || command == "-h") {
        // Help goes to standard output and counts as success only if that write succeeds, so a
        // closed output gives a failure exit.
        return vesk::write_stdout(vesk::usage_text()) ? vesk::kExitOk : vesk::kExitFailure;
    }
    if (command == "--version") {
        return vesk::write_stdout(kVersion) ? vesk::kExitOk : vesk::kExitFailure;
    }
    if (command == "list") return vesk::run_list(rest);
    if (command == "setup") return vesk::run_setup(rest);
    if (command == "stop") return vesk::run_stop(rest);
    if (command == "cleanup-session") return vesk::run_cleanup_session(rest);
    if (command == "session-resume") return vesk::run_session_resume(rest);
    if (command == "reboot") return vesk::run_reboot(rest);
    // Both words run the same handler; the word itself is passed on so the handler can tell them
    // apart.
    if (command == "send" || command == "deliver") return vesk::run_send(rest, command);
    if (command == "reply") return vesk::run_reply(rest);
    if (command == "poll") return vesk::run_poll(rest);
    if (command == "live") return vesk::run_live(rest);
    throw vesk::UsageError("vesk: unknown command " + command);
}

}  // namespace

// Standard streams are prepared before any output, since every outcome below writes through report
// or write_stdout.
int main(int argc, char** argv) {
    vesk::platform::prepare_standard_streams();
    try {
        return dispatch(vesk::platform::utf8_arguments(argc, argv));
    } catch (const vesk::UsageError& error) {
        vesk::report(error.what());
        vesk::report(vesk::usage_text());
        return vesk::kExitUsage;
    } catch (const vesk::CommandFailure& failure) {
        vesk::report(failure.what());
        // The command chooses its own exit code.
        return failure.exit_code();
    } catch (const std::exception& error) {
        // Any other std::exception gets a "vesk: " prefix and the generic failure code.
        vesk::report(std::string("vesk: ") + error.what());
        return vesk::kExitFailure;
    }
}
