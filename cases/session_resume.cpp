// Session resume lists a normal perch and leaves out a worker perch, from
// perch records that the case writes itself.
#include "cases.h"

using namespace fixture;

namespace {

// Both records share pid, mode, started and session_id; they differ only in vesk_id and in state,
// listener against working.
constexpr std::string_view normal_record =
    R"({"vesk_id":"testbird","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"listener"})";
constexpr std::string_view worker_record =
    R"({"vesk_id":"testbird-w1","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"working"})";

// Gives a perch directory the layout the case relies on: an inbox directory, an empty ready file
// and info.json holding the given record.
void plant_perch(const std::filesystem::path& perch, std::string_view record) {
    make_directories(perch / "inbox");
    write_whole_file(perch / "ready", "");
    write_whole_file(perch / "info.json", record);
}

}  // namespace

HARNESS_CASE(native_session_resume_skip_worker) {
    auto home = setup_home();
    auto root = home.path() / ".qbx" / "veskery";
    make_directories(root);
    plant_perch(root / "testbird", normal_record);
    plant_perch(root / "testbird-w1", worker_record);
    auto out = named_run(vesk_command(home).args({"session-resume"}).stdin_bytes(""),
                         "failed to run vesk session-resume");
    auto text = out.stdout_text();
    check_contains(text, "testbird", "session-resume should include normal perch 'testbird', got: {stdout}");
    // Since testbird is a prefix of testbird-w1, the check above passes either way; only this
    // check tells the two perches apart.
    check_not_contains(text, "testbird-w1", "session-resume should NOT include worker perch 'testbird-w1', got: {stdout}");
}
