// The fixtures: the isolated home and its two files, the environment and
// runs of a vesk command (test_child stands in for vesk here), and the
// checks with their messages.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "fixture/checks.h"
#include "fixture/command.h"
#include "fixture/home.h"
#include "harness/harness.h"
#include "support.h"
#include "test_child_pattern.h"

#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// Reads in binary mode so line breaks stay byte for byte; a file that cannot be opened gives an
// empty range and so an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Only the directory's direct entries, by file name, in a set so the order of the listing does not
// matter; a missing directory makes directory_iterator throw.
std::set<std::string> names_in(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(directory)) names.insert(item.path().filename().string());
    return names;
}

// The message a step stops the case with, or nothing when it goes on.
std::optional<std::string> stop_message(const std::function<void()>& step) {
    try {
        step();
    } catch (const harness::Failure& failure) {
        return failure.message();
    }
    return std::nullopt;
}

// ---- the settings text ----

struct SettingsRow {
    // Row name used for the test's name and by PrintTo.
    const char* name;
    std::string vesk_bin;
    std::string expected;
};

// Names the row in test listings instead of a dump of its bytes.
void PrintTo(const SettingsRow& row, std::ostream* out) { *out << row.name; }

// Runs settings_text on each row's vesk_bin and compares the whole text.
class SettingsTextTest : public testing::TestWithParam<SettingsRow> {};

TEST_P(SettingsTextTest, HoldsTheSettingsPathInBothMembers) {
    EXPECT_EQ(fixture::settings_text(GetParam().vesk_bin), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsTextTest,
    testing::Values(
        SettingsRow{"BackslashesAndBlank", R"(C:\b\my vesk.exe)",
                    R"({"env":{"VESK":"C:/b/my vesk.exe","LIVE":"C:/b/my vesk.exe live"},"hooks":{}})"},
        SettingsRow{
            "NetworkPath", R"(\\server\share\vesk.exe)",
            R"({"env":{"VESK":"//server/share/vesk.exe","LIVE":"//server/share/vesk.exe live"},"hooks":{}})"},
        SettingsRow{
            "PosixPathUnchanged", "/opt/vesk 2/bin/vesk",
            R"({"env":{"VESK":"/opt/vesk 2/bin/vesk","LIVE":"/opt/vesk 2/bin/vesk live"},"hooks":{}})"},
        SettingsRow{"NonAsciiUnchanged", "/opt/\xC3\xA9t\xC3\xA9/vesk",
                    "{\"env\":{\"VESK\":\"/opt/\xC3\xA9t\xC3\xA9/vesk\",\"LIVE\":\"/opt/\xC3\xA9t\xC3\xA9/"
                    "vesk live\"},"
                    "\"hooks\":{}}"},
        // Still valid JSON: the quote and the control characters are escaped.
        SettingsRow{
            "DoubleQuote", R"(C:\say "hi"\vesk.exe)",
            R"({"env":{"VESK":"C:/say \"hi\"/vesk.exe","LIVE":"C:/say \"hi\"/vesk.exe live"},"hooks":{}})"},
        SettingsRow{
            "ControlCharacters", "/opt/a\tb\x01/vesk",
            R"({"env":{"VESK":"/opt/a\u0009b\u0001/vesk","LIVE":"/opt/a\u0009b\u0001/vesk live"},"hooks":{}})"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the isolated home ----

TEST(SetupHomeTest, WritesExactlyTheTwoFiles) {
    // setup_home gives a Home that owns a fresh directory for as long as it lives.
    auto home = fixture::setup_home();
    const fs::path& path = home.path();
    ASSERT_TRUE(fs::is_directory(path));
    // Compared as directories rather than as path strings, so two spellings of the temp directory
    // still match.
    EXPECT_TRUE(unit::same_directory(path.parent_path(), fs::temp_directory_path())) << path;
    // Only .claude: .qbx must not exist yet.
    EXPECT_EQ(names_in(path), std::set<std::string>{".claude"});
    EXPECT_EQ(names_in(path / ".claude"), (std::set<std::string>{"LIVE_AGENT_IDS.json", "settings.json"}));

    std::string settings = read_file(path / ".claude" / "settings.json");
    EXPECT_EQ(settings, fixture::settings_text(NATIVE_VESK_TEST_CHILD));
    // rfind at position 0 is a starts-with test, catching a byte-order mark or blank before the
    // object.
    EXPECT_EQ(settings.rfind(R"({"env":{"VESK":")", 0), 0u) << "no byte-order mark or blank before the object";

    std::string ids = read_file(path / ".claude" / "LIVE_AGENT_IDS.json");
    EXPECT_EQ(ids, R"({"ids":[],"last_used":""})");
    // The exact byte count, 25, rules out any trailing byte the comparison above would also catch,
    // but states the length outright.
    EXPECT_EQ(ids.size(), 25u);
    for (const auto* text : {&settings, &ids}) {
        ASSERT_FALSE(text->empty());
        EXPECT_EQ(text->back(), '}') << "the file must not end with a line break";
        EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos);
    }
#ifndef _WIN32
    // Value-initialized so st_mode is defined before stat fills it.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masked with 0777 to drop the file-type and special bits; 0700 means owner read, write and
    // search only.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the home must be private to its owner";
#else
    EXPECT_TRUE(unit::owner_only(path)) << "the home must be private to its owner";
#endif
}

// Both homes live only inside this block; their destructors must take the directories away.
TEST(SetupHomeTest, EachHomeIsNewAndGoesWithItsContent) {
    fs::path first_path, second_path;
    {
        auto first = fixture::setup_home();
        auto second = fixture::setup_home();
        first_path = first.path();
        second_path = second.path();
        EXPECT_NE(first_path, second_path);
        // A nested file shows that removal takes the content, not just an empty directory.
        fs::create_directories(first_path / ".qbx" / "veskery" / "p1" / "inbox");
        std::ofstream(first_path / ".qbx" / "veskery" / "p1" / "inbox" / "m1") << "message";
        // After the move the moved-to object's destructor removes the directory; second_path must
        // still be gone once both have been destroyed.
        fixture::Home moved = std::move(second);  // the moved-to object owns the directory now
        EXPECT_EQ(moved.path(), second_path);
    }
    EXPECT_FALSE(fs::exists(first_path));
    EXPECT_FALSE(fs::exists(second_path));
}

// A child that sleeps forever is handed to the home; destroying the home must end it.
TEST(HomeTest, EndsAdoptedChildrenWhenItGoes) {
    long id = 0;
#ifdef _WIN32
    // The process is opened while it still runs, so that a later check cannot hit another process
    // that reused the id.
    std::unique_ptr<unit::WatchedProcess> watched;  // opened while it runs, so that its id stays its own
#endif
    {
        auto home = fixture::setup_home();
        auto command = unit::child_command({"sleep", unit::sleep_forever});
        // All three streams go to the null device, so no pipe ties the child to this test.
        command.in = command.out = command.err = process::Stdio::Null;
        auto child = process::Child::spawn(command);
        id = child.id();
#ifdef _WIN32
        watched = std::make_unique<unit::WatchedProcess>(id);
        ASSERT_TRUE(watched->valid()) << "cannot open process " << id;
        ASSERT_TRUE(watched->running());
#endif
        // adopt takes ownership; from here the home alone is responsible for ending the child.
        home.adopt(std::move(child));
    }
#ifndef _WIN32
    bool gone = unit::process_gone(id);
    // Kills a survivor so a failed test leaves no stray sleeping process.
    if (!gone) ::kill(static_cast<pid_t>(id), SIGKILL);
#else
    bool gone = watched->gone();
    if (!gone) watched->kill();
#endif
    EXPECT_TRUE(gone) << "child " << id << " outlived its home";
}

// Three variables point HOME, USERPROFILE and QBX_HOME (home/.qbx) into the home; QBX_HOME names a
// directory that is not made here.
TEST(HomeEnvironmentTest, PointsEveryHomeLookupIntoTheHome) {
    auto home = fixture::setup_home();
    std::string path = home.path().string();
    using Env = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(fixture::home_environment(home),
              (Env{{"HOME", path}, {"USERPROFILE", path}, {"QBX_HOME", (home.path() / ".qbx").string()}}));
    EXPECT_FALSE(fs::exists(home.path() / ".qbx")) << "vesk makes .qbx itself";
}

// ---- runs of a vesk command ----

fixture::Captured run(fixture::VeskCommand command) { return std::move(command).run(); }

// test_child's "env NAME" prints "set:" and the value, or "unset".
TEST(VeskCommandTest, ChildSeesTheHomeEnvironment) {
    auto home = fixture::setup_home();
    for (const auto& [name, value] : fixture::home_environment(home)) {
        auto captured = run(fixture::vesk_command(home).args({"env", name}));
        EXPECT_EQ(captured.out, "set:" + value) << name;
    }
}

// remove_env drops the variable for that one command only: the next run and this process still see
// PATH.
TEST(VeskCommandTest, RemovedVariableIsMissingForThatRunOnly) {
    ASSERT_TRUE(unit::own_variable("PATH").has_value());
    const std::string parent_path = *unit::own_variable("PATH");
    auto home = fixture::setup_home();
    auto removed = run(std::move(fixture::vesk_command(home).args({"env", "PATH"}).remove_env("PATH")));
    EXPECT_EQ(removed.out, "unset");
    auto next = run(fixture::vesk_command(home).args({"env", "PATH"}));
    EXPECT_EQ(next.out, "set:" + parent_path);
    EXPECT_EQ(unit::own_variable("PATH"), parent_path);
}

// "read-stdin" prints the count of bytes read, then a blank; only the count before the first blank
// is compared.
TEST(VeskCommandTest, StandardInputBytes) {
    auto home = fixture::setup_home();
    // Takes the command by reference and moves from it, so each command is run once.
    auto count = [&](fixture::VeskCommand& command) {
        auto captured = run(std::move(command));
        auto out = captured.out.joined();
        return out.substr(0, out.find(' '));
    };
    auto none = fixture::vesk_command(home).arg("read-stdin");
    EXPECT_EQ(count(none), "0");
    auto some = fixture::vesk_command(home).arg("read-stdin");
    some.stdin_bytes("hello world\n");
    EXPECT_EQ(count(some), "12");
    auto replaced = fixture::vesk_command(home).arg("read-stdin");
    // A second stdin_bytes replaces the first: 3 bytes, not 22.
    replaced.stdin_bytes("first, longer bytes").stdin_bytes("xyz");
    EXPECT_EQ(count(replaced), "3");
}

TEST(VeskCommandTest, CapturesCodeAndBothStreams) {
    auto home = fixture::setup_home();
    EXPECT_EQ(run(fixture::vesk_command(home).args({"exit", "3"})).code, 3);
#ifndef _WIN32
    // A child killed by signal 9 reports code -1 (POSIX only).
    EXPECT_EQ(run(fixture::vesk_command(home).args({"raise", "9"})).code, -1);
#endif
    // 300000 bytes on each stream, far more than a usual pipe buffer holds.
    constexpr std::size_t size = 300000;
    auto captured = run(fixture::vesk_command(home).args({"out-err", std::to_string(size)}));
    EXPECT_EQ(captured.code, 0);
    // EXPECT_TRUE with == keeps a mismatch from printing all 300000 bytes.
    EXPECT_TRUE(captured.out == test_child::out_pattern(size));
    EXPECT_TRUE(captured.err == test_child::err_pattern(size));
}

// shown() wraps the command in backticks and quotes an argument that holds a blank, is empty or
// holds a quote, escaping the inner quote.
TEST(VeskCommandTest, ShownArguments) {
    auto home = fixture::setup_home();
    EXPECT_EQ(fixture::vesk_command(home).args({"deliver", "recvr", "senderid"}).shown(),
              "`vesk deliver recvr senderid`");
    EXPECT_EQ(fixture::vesk_command(home).args({"send", "two words", "", "say \"x\""}).shown(),
              R"(`vesk send "two words" "" "say \"x\""`)");
}

// Sets the runner's child time limit through its command line, as a run of
// the suite does; the destructor puts the default back.
class ChildLimit {
public:
    // The destructor sets an empty argument list, which puts the runner's default limit back.
    explicit ChildLimit(const char* seconds) { set({"--timeout", seconds}); }
    ~ChildLimit() { set({}); }

private:
    // The program name is put in front as argv[0] for harness::run, and the runner's printed
    // output is captured and dropped.
    static void set(std::vector<const char*> args) {
        args.insert(args.begin(), "native_vesk");
        testing::internal::CaptureStdout();
        harness::run(static_cast<int>(args.size()), args.data(), {});
        testing::internal::GetCapturedStdout();
    }
};

// A run that cannot be carried out (here: past the time limit) stops a named
// run with its message, a plain run with the error alone, and nothing else.
TEST(VeskCommandTest, RunKindsWhenTheRunCannotBeCarriedOut) {
    // A 0.2 s limit makes the sleeping child time out almost at once.
    ChildLimit limit("0.2");
    auto home = fixture::setup_home();
    auto sleeping = [&] { return fixture::vesk_command(home).args({"sleep", unit::sleep_forever}); };
    // The expected error names the shown command, the limit and the option.
    const std::string error = std::string("`vesk sleep ") + unit::sleep_forever +
                              "` did not end within 0.2 s (the --timeout limit) and was terminated";
    // A named run stops with its name, ": " and the error; a plain run with the error alone; a
    // cleanup run does not stop the case.
    EXPECT_EQ(stop_message([&] { fixture::named_run(sleeping(), "sleep failed"); }), "sleep failed: " + error);
    EXPECT_EQ(stop_message([&] { fixture::plain_run(sleeping()); }), error);
    EXPECT_EQ(stop_message([&] { fixture::cleanup_run(sleeping()); }), std::nullopt);
}

// ---- checks ----

TEST(CheckExitTest, MessageShowsActualThenExpected) {
    // Equal values pass, -1 included, whatever the message.
    EXPECT_EQ(stop_message([] { fixture::check_exit(0, 0, "should exit 0"); }), std::nullopt);
    EXPECT_EQ(stop_message([] { fixture::check_exit(-1, -1, ""); }), std::nullopt);
    // The failure text is "assertion `left == right` failed", then ": " and the message when there
    // is one, then the actual value as left and the expected one as right.
    EXPECT_EQ(stop_message([] { fixture::check_exit(3, 0, "setup should exit 0"); }),
              "assertion `left == right` failed: setup should exit 0\n  left: 3\n right: 0");
    EXPECT_EQ(stop_message([] { fixture::check_exit(-1, 1, ""); }),
              "assertion `left == right` failed\n  left: -1\n right: 1");
}

// The failure must carry the caller's source location, not one inside check_exit.
TEST(CheckExitTest, StopsAtTheCallersLine) {
    unsigned line = 0;
    try {
        // Set just before the call, so it names the line of check_exit.
        line = __LINE__ + 1;
        fixture::check_exit(1, 0, "x");
        FAIL() << "check_exit did not stop";
    } catch (const harness::Failure& failure) {
        EXPECT_EQ(failure.where().line(), line);
        // The file is recorded relative to the source tree.
        EXPECT_EQ(std::string(harness::relative_source(failure.where().file_name())),
                  "tests/unit/fixture_test.cpp");
    }
}

// make builds the path to check under a fresh home; exists is whether check_exists should pass.
struct ExistsRow {
    const char* name;
    std::function<fs::path(const fs::path& home)> make;
    bool exists;
};

void PrintTo(const ExistsRow& row, std::ostream* out) { *out << row.name; }

class CheckExistsTest : public testing::TestWithParam<ExistsRow> {};

// check_exists stops with the message as given when the path is missing.
TEST_P(CheckExistsTest, FileOrDirectoryLinksFollowed) {
    auto home = fixture::setup_home();
    fs::path path = GetParam().make(home.path());
    auto stop = stop_message([&] { fixture::check_exists(path, "should exist"); });
    if (GetParam().exists)
        EXPECT_EQ(stop, std::nullopt);
    else
        EXPECT_EQ(stop, "should exist");
}

// Empty is an empty path; UnderAFile is a path beneath a regular file, which cannot exist.
const ExistsRow exists_rows[] = {
    {"File", [](const fs::path& h) { return h / ".claude" / "settings.json"; }, true},
    {"Directory", [](const fs::path& h) { return h / ".claude"; }, true},
    {"Missing", [](const fs::path& h) { return h / ".qbx" / "veskery"; }, false},
    {"UnderAFile", [](const fs::path& h) { return h / ".claude" / "settings.json" / "x"; }, false},
    {"Empty", [](const fs::path&) { return fs::path(); }, false},
    // Not on Windows: there making a symbolic link needs a privilege (or
    // Developer Mode), MinGW's library makes none (create_symlink fails with
    // ENOSYS) and its status() does not see them under Wine.
#ifndef _WIN32
    {"LinkToDirectory",
     [](const fs::path& h) {
         // The link points at an existing directory, so following it finds something.
         fs::create_directory_symlink(h / ".claude", h / "link");
         return h / "link";
     },
     true},
    {"DanglingLink",
     [](const fs::path& h) {
         // A dangling link: its target "gone" is never made, so following it finds nothing.
         fs::create_symlink(h / "gone", h / "link");
         return h / "link";
     },
     false},
#endif
};

INSTANTIATE_TEST_SUITE_P(Rows, CheckExistsTest, testing::ValuesIn(exists_rows),
                         [](const auto& row) { return std::string(row.param.name); });

struct TextCheckRow {
    const char* name;
    // check_contains and check_not_contains share this signature: text, needle, message and the
    // caller's location.
    void (*check)(std::string_view, std::string_view, std::string_view, std::source_location);
    std::string text;
    std::string needle;
    // nullopt when the check passes.
    std::optional<std::string> stop;  // with message "should hold it, got: {stdout}"
};

void PrintTo(const TextCheckRow& row, std::ostream* out) { *out << row.name; }

class TextCheckTest : public testing::TestWithParam<TextCheckRow> {};

// The "{stdout}" in the message is replaced by the text that was checked.
TEST_P(TextCheckTest, ExactCaseSensitiveSubstring) {
    const auto& row = GetParam();
    EXPECT_EQ(stop_message([&] {
                  row.check(row.text, row.needle, "should hold it, got: {stdout}",
                            std::source_location::current());
              }),
              row.stop);
}

// "Sent:recvr" fails against "SENT:recvr", so the match is case-sensitive; an empty text leaves
// nothing after "got: ".
INSTANTIATE_TEST_SUITE_P(
    Rows, TextCheckTest,
    testing::Values(
        TextCheckRow{"ContainsFound", fixture::check_contains, "ok SENT:recvr\n", "SENT:recvr", std::nullopt},
        TextCheckRow{"ContainsOtherCase", fixture::check_contains, "Sent:recvr\n", "SENT:recvr",
                     "should hold it, got: Sent:recvr\n"},
        TextCheckRow{"ContainsEmptyText", fixture::check_contains, "", "x", "should hold it, got: "},
        TextCheckRow{"NotContainsAbsent", fixture::check_not_contains, "fine", "Usage:", std::nullopt},
        TextCheckRow{"NotContainsPresent", fixture::check_not_contains, "x\nUsage: vesk\n",
                     "Usage:", "should hold it, got: x\nUsage: vesk\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// A single NUL byte is not empty; and check_empty leaves "{stdout}" in its message as it stands,
// not filled in with the bytes.
TEST(CheckEmptyTest, CountsBytesOnly) {
    EXPECT_EQ(stop_message([] { fixture::check_empty(process::Bytes(), "should be empty"); }), std::nullopt);
    EXPECT_EQ(stop_message([] { fixture::check_empty(process::Bytes(std::string_view("\0", 1)), "should be empty"); }),
              "should be empty");
    EXPECT_EQ(stop_message([] { fixture::check_empty(process::Bytes("x {stdout}"), "should be empty, got: {stdout}"); }),
              "should be empty, got: {stdout}");
}

}  // namespace
