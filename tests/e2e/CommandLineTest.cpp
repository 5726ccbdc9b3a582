// SPDX-License-Identifier: GPL-2.0-or-later
// grabreel's command line, run as a user would and with no X server at all: --help and --version
// answer and exit 0, anything else is a usage error with exit status 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Command.h"

namespace fs = std::filesystem;

namespace {

// Runs the built grabreel and checks its exit status and the exact text on its two output streams.
// Each test goes through runProgram, which returns these together as a ProgramRun. The last test
// takes the help text as the list of options and looks each one up in the man page source. The
// tests share no state, so their order does not matter.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, which the man page test reports as a missing
// OPTIONS heading.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the built program with arguments and no display, capturing what it prints.
ProgramRun runProgram(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {std::string(VISTREL_BIN_DIR) + "/grabreel"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testsupport::CommandResult result =
        testsupport::run(argv, testsupport::CommandOptions().environment({"DISPLAY=", "WAYLAND_DISPLAY="}));
    return {result.exitCode, result.out, result.err};
}

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplay) {
    for (const std::string option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const ProgramRun run = runProgram({option});
        EXPECT_EQ(run.status, 0);
        // rfind limited to position 0 can match only at the very start, so the text after the
        // usage line is free to change.
        EXPECT_EQ(run.out.rfind("Usage: grabreel [options]\n", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("--version"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    const ProgramRun run = runProgram({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "grabreel " VISTREL_VERSION "\n");
    EXPECT_EQ(run.err, "");
}

TEST(CommandLine, AnythingElseIsAUsageErrorThatSaysWhat) {
    // Each message is the first line of stderr without its newline; the hint line is added in the
    // loop. The trace there uses the first argument, so no argument list may be empty.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--record"}, "grabreel: Missing value after '--record'."},
        {{"-x"}, "grabreel: Unknown option 'x'."},
        {{"--fps", "30"}, "grabreel: --fps needs --record <file>."},
        {{"--help=all"}, "grabreel: Unexpected value after '--help'."},
        {{"clip.avi"}, "grabreel: Unexpected argument 'clip.avi'."},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments.front());
        const ProgramRun run = runProgram(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, message + "\nTry 'grabreel --help' for more information.\n");
    }
}

// The man page documents each option that --help lists.
TEST(CommandLine, TheManPageDocumentsEveryOption) {
    const ProgramRun run = runProgram({"--help"});
    ASSERT_EQ(run.status, 0);
    const std::string page = readFile(fs::path(VISTREL_SOURCE_DIR) / "docs/grabreel.1.in");
    const size_t from = page.find(".SH OPTIONS");
    ASSERT_NE(from, std::string::npos);
    // The search starts at from + 1 so as not to find the OPTIONS heading again. With no later
    // heading, the count is huge and substr stops at the end of the page.
    const std::string section = page.substr(from, page.find(".SH", from + 1) - from);

    // A space, comma or start must come before the hyphen, so hyphens inside words are not taken
    // for options.
    const std::regex listed(R"((?:^|[ ,])(--?[a-z][a-z-]*))");
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), listed); it != std::sregex_iterator();
         ++it)
        options.insert((*it)[1]);
    // Without this, a pattern that matched nothing would let the loop below pass unnoticed.
    EXPECT_GE(options.size(), 3u);
    for (const std::string& name : options) {
        // roff writes each hyphen as \-.
        std::string written;
        // The raw string is a regex for a backslash and a hyphen: -h becomes \\-h, which matches
        // \-h in the page.
        for (char c : name) written += c == '-' ? R"(\\-)" : std::string(1, c);
        // The lookahead rejects a longer name, so an entry for \-\-help does not count as one for
        // \-\-he.
        EXPECT_TRUE(std::regex_search(section, std::regex(R"((?:^|\s))" + written + R"((?![a-z\\-]))")))
            << name;
    }
}

}  // namespace
