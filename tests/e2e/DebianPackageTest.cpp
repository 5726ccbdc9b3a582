// SPDX-License-Identifier: GPL-2.0-or-later
// The Debian package as a user gets it: scripts/package builds it from the sources with the
// distribution's tools and lintian passes it; dpkg installs it into a scratch root (never into the
// machine's own, where it would race the other tests and could replace a copy the user installed), the
// installed program prints its version and records a second with the installed library, and dpkg
// removes every file again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/RecordingReadBack.h"
#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"

namespace fs = std::filesystem;

namespace {

using testsupport::readFile;

using testsupport::CommandOptions;
using testsupport::CommandResult;
using testsupport::run;

std::string trimmed(std::string text) {
    const size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(trimmed(part));
    return parts;
}

// Whether this machine has a package that meets one relation of a Depends field, as
// "name", "name:any" or "name (>= version)".
bool installedToMeet(const std::string& relation) {
    const size_t open = relation.find('(');
    std::string name = trimmed(relation.substr(0, open));
    name = name.substr(0, name.find(':'));
    const CommandResult installed = run({"dpkg-query", "-W", "-f=${Status}\n${Version}", name});
    const std::vector<std::string> lines = split(installed.out, '\n');
    if (installed.exitCode != 0 || lines.size() < 2 || lines[0] != "install ok installed") return false;
    if (open == std::string::npos) return true;
    const std::vector<std::string> bound =
        split(relation.substr(open + 1, relation.find(')') - open - 1), ' ');
    if (bound.size() != 2) return false;
    return run({"dpkg", "--compare-versions", lines[1], bound[0], bound[1]}).exitCode == 0;
}

class DebianPackage : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testsupport::TemporaryFolder>("vistrel-package-test-");
        build_ = run({VISTREL_SOURCE_DIR "/scripts/package", folder_->file("out")});
        const std::vector<std::string> lines = split(build_.out, '\n');
        if (!lines.empty()) deb_ = lines.back();
    }
    static void TearDownTestSuite() { folder_.reset(); }
    void SetUp() override {
        if (!testsupport::haveProgram("dpkg-buildpackage"))
            GTEST_SKIP() << "dpkg-buildpackage is not installed (scripts/install-deps installs it)";
        // The build's own output ends in lintian's report.
        ASSERT_EQ(build_.exitCode, 0) << build_.err;
        ASSERT_TRUE(deb_.ends_with(".deb") && fs::is_regular_file(deb_)) << "last line: " << deb_;
    }
    static std::string field(const std::string& name) {
        return trimmed(run({"dpkg-deb", "--field", deb_, name}).out);
    }

    static std::unique_ptr<testsupport::TemporaryFolder> folder_;
    static CommandResult build_;
    static std::string deb_;
};
std::unique_ptr<testsupport::TemporaryFolder> DebianPackage::folder_;
CommandResult DebianPackage::build_;
std::string DebianPackage::deb_;

TEST_F(DebianPackage, PassesLintianAndDependsOnWhatItLinks) {
    for (const std::string& line : split(build_.err, '\n'))
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
    EXPECT_EQ(field("Package"), "vistrel");
    EXPECT_EQ(field("Version"), VISTREL_VERSION);

    // dpkg-shlibdeps found the libraries of the program and of libhookling.so (XTest), and every
    // relation can be met by this machine's Debian packages.
    const std::string depends = field("Depends");
    for (const char* library : {"libqt6widgets6", "libavcodec", "libxtst6", "fonts-liberation2"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from " << depends;
    for (const std::string& entry : split(depends, ',')) {
        bool met = false;
        for (const std::string& alternative : split(entry, '|')) met = met || installedToMeet(alternative);
        EXPECT_TRUE(met) << "not met here: " << entry;
    }
}

TEST_F(DebianPackage, InstalledInAScratchRootItRecordsAndRemovesCleanly) {
    const fs::path root = folder_->file("root");
    for (const char* admin : {"info", "updates", "triggers"})
        fs::create_directories(root / "var/lib/dpkg" / admin);
    std::ofstream(root / "var/lib/dpkg/status").flush();
    // The scratch root's own package database knows none of the machine's packages; the relations
    // are checked against the machine above.
    const std::vector<std::string> dpkg = {"dpkg", "--root=" + root.string(), "--log=/dev/null"};
    auto withDpkg = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), dpkg.begin(), dpkg.end());
        return run(arguments, CommandOptions().mergeErrors());
    };
    const CommandResult install = withDpkg({"--force-depends", "--install", deb_});
    ASSERT_EQ(install.exitCode, 0) << install.out;

    const std::string multiarch = trimmed(run({"dpkg-architecture", "-qDEB_HOST_MULTIARCH"}).out);
    const std::vector<std::string> files = {"usr/bin/grabreel",
                                            "usr/lib/" + multiarch + "/vistrel/libhookling.so",
                                            "usr/share/man/man1/grabreel.1.gz",
                                            "usr/share/applications/vistrel.desktop",
                                            "usr/share/icons/hicolor/scalable/apps/vistrel.svg",
                                            "usr/share/metainfo/org.vistrel.Vistrel.metainfo.xml",
                                            "usr/share/doc/vistrel/copyright"};
    for (const std::string& file : files) EXPECT_TRUE(fs::is_regular_file(root / file)) << file;

    // The installed program with the installed library, nothing from the build tree.
    const fs::path program = root / "usr/bin/grabreel";
    EXPECT_EQ(run({program, "--version"}, CommandOptions().environment({"LD_LIBRARY_PATH"})).out,
              "grabreel " VISTREL_VERSION "\n");
    const fs::path take = folder_->file("take.avi");
    testsupport::ChildProcess recording(program, {"--record", take, "--seconds", "1"},
                                        testsupport::ChildOptions()
                                            .environment({"LD_LIBRARY_PATH"})
                                            .outputTo(folder_->file("report"))
                                            .errorsTo(folder_->file("errors")));
    ASSERT_EQ(recording.waitForExit(std::chrono::seconds(60)), 0) << readFile(folder_->file("errors"));
    EXPECT_NE(readFile(folder_->file("report")).find("take.avi"), std::string::npos);
    const e2e::Completeness whole = e2e::completeness(take);
    EXPECT_GE(whole.headerFrames, 1) << whole.details;
    EXPECT_EQ(whole.headerFrames, whole.chunks) << whole.details;
    EXPECT_EQ(whole.decodeErrors, "");

    const CommandResult removal = withDpkg({"--remove", "vistrel"});
    ASSERT_EQ(removal.exitCode, 0) << removal.out;
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory() && !entry.path().string().starts_with((root / "var/lib/dpkg").string()))
            left.push_back(entry.path());
    EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left.front();
}

}  // namespace
