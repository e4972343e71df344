#include "runs.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace suite_test {

const std::vector<std::string>& case_names() {
    static const std::vector<std::string> names = {
        "deferred_send_does_not_wake_idle_poll",
        "native_cleanup_session_empty",
        "native_deliver",
        "native_deliver_no_target",
        "native_deliver_with_both_args_backward_compat",
        "native_deliver_without_from_arg_resolution_error",
        "native_list_empty",
        "native_live_commune_with_explicit_id",
        "native_live_commune_without_self_id_resolution_error",
        "native_live_psyche_download_without_self_id_resolution_error",
        "native_live_signoff_with_true_as_first_arg",
        "native_poll_and_deliver",
        "native_reboot_without_id_resolution_error",
        "native_reply",
        "native_reply_without_my_id_resolution_error",
        "native_send_without_from_resolution_error",
        "native_session_resume_empty",
        "native_session_resume_skip_worker",
        "native_setup",
        "native_spool_fallback",
        "native_stop_all",
        "native_stop_nonexistent",
    };
    return names;
}

namespace {

bool is_set_by(const Invocation& invocation, const std::string& name) {
    for (const auto& [set, value] : invocation.env_set)
        if (set == name) return true;
    return false;
}

process::Command command_for(const Invocation& invocation) {
    process::Command command;
    command.program = invocation.program;
    command.args = invocation.args;
    command.env_set = invocation.env_set;
    for (const char* name : {"FAKE_VESK_SCRIPT", "VESK_SESSION_ID"})
        if (!is_set_by(invocation, name)) command.env_remove.emplace_back(name);
    // Background polls share the suite's standard input: give them none.
    command.in = invocation.input.empty() ? process::Stdio::Null : process::Stdio::Pipe;
    command.out = command.err = process::Stdio::Pipe;
    return command;
}

#ifdef _WIN32
// The suite executables write their reports through std::cout and std::cerr,
// in text mode; the fake and the bundled vesk write bytes as they are.
bool is_suite(const std::string& program) {
    for (const std::string* suite :
         {&suite_on_bundled, &suite_on_fake, &suite_on_removable_fake, &suite_on_missing_vesk, &suite_on_text_vesk,
          &suite_on_forbidden_vesk})
        if (program == *suite) return true;
    return false;
}
#endif

}  // namespace

std::string from_text_mode(std::string_view written) {
    std::string text;
    text.reserve(written.size());
    for (std::size_t i = 0; i < written.size(); ++i)
        if (!(written[i] == '\r' && i + 1 < written.size() && written[i + 1] == '\n')) text += written[i];
    return text;
}

Finished run(const Invocation& invocation, std::chrono::seconds limit) {
    auto child = process::Child::spawn(command_for(invocation));
    auto output = child.communicate(invocation.input, process::Clock::now() + limit, invocation.pipe_grace);
    Finished finished;
    finished.timed_out = output.timed_out;
    finished.pipes_left_open = output.pipes_left_open;
    finished.out = std::move(output.out);
    finished.err = std::move(output.err);
#ifdef _WIN32
    if (is_suite(invocation.program)) {
        finished.out = from_text_mode(finished.out);
        finished.err = from_text_mode(finished.err);
    }
#endif
    finished.status = child.wait();
    return finished;
}

Scratch::Scratch()
    : path_(process::make_private_directory(std::filesystem::temp_directory_path().string(), "suite_test-")) {}

Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string Scratch::write(const std::string& name, std::string_view bytes) const {
    auto file_path = path_ / name;
    std::ofstream file(file_path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) throw std::runtime_error("cannot write " + file_path.string());
    return file_path.string();
}

Finished run_case_on_fake(const std::string& case_name, const std::string& script_path,
                          const std::vector<std::string>& options) {
    Invocation suite{suite_on_fake, {case_name, "--exact"}};
    suite.args.insert(suite.args.end(), options.begin(), options.end());
    suite.env_set = {{"FAKE_VESK_SCRIPT", script_path}};
    return run(suite);
}

std::string failure_section(const std::string& report) {
    const std::string heading = "\nfailures:\n\n";
    auto start = report.find(heading);
    if (start == std::string::npos) return {};
    start += heading.size();
    auto end = report.find("\nfailures:\n    ", start);
    return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string script_word(const std::filesystem::path& path) {
    std::string word;
    for (char c : path.generic_string()) {
        if (c == ' ') word += "\\x20";
        else if (c == '\\') word += "\\\\";
        else word += c;
    }
    return word;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    return text.str();
}

}  // namespace suite_test
