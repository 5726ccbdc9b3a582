// SPDX-License-Identifier: GPL-2.0-or-later
// What a distribution checks before it ships the program: the files `cmake --install` lays out pass
// their validators, and no built or installed binary searches the working directory for libraries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryFolder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::readFile;

using testsupport::CommandResult;

// Standard output and standard error together, in order.
CommandResult runCommand(const std::vector<std::string>& argv, std::vector<std::string> environment = {}) {
    return testsupport::run(argv,
                            testsupport::CommandOptions().environment(std::move(environment)).mergeErrors());
}

bool isElf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const char elf[4] = {0x7f, 'E', 'L', 'F'};
    char magic[4] = {};
    return in.read(magic, 4) && std::equal(magic, magic + 4, elf);
}

// The RPATH and RUNPATH entries of an ELF file, as readelf shows them.
std::vector<std::string> searchPaths(const fs::path& file) {
    const CommandResult dynamic = runCommand({"readelf", "-d", file});
    std::vector<std::string> entries;
    std::istringstream lines(dynamic.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(RPATH)") == std::string::npos && line.find("(RUNPATH)") == std::string::npos)
            continue;
        const size_t open = line.find('['), close = line.rfind(']');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string list = line.substr(open + 1, close - open - 1);
        for (size_t start = 0;;) {
            const size_t end = list.find(':', start);
            entries.push_back(list.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return entries;
}

// An empty entry is the working directory, and so is any relative one, seen from wherever the program
// is started. Absolute entries and those from the file's own folder ($ORIGIN) are not.
bool namesTheWorkingDirectory(const std::string& entry) {
    return entry.empty() ||
           (entry[0] != '/' && entry.rfind("$ORIGIN", 0) != 0 && entry.rfind("${ORIGIN}", 0) != 0);
}

// The tree `cmake --install` lays out, once for all tests here.
class InstalledTree : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testsupport::TemporaryFolder>("vistrel-packaging-");
        prefix_ = folder_->path();
        install_ = runCommand({VISTREL_CMAKE, "--install", VISTREL_BUILD_DIR, "--prefix", prefix_});
    }
    static void TearDownTestSuite() { folder_.reset(); }
    void SetUp() override { ASSERT_EQ(install_.exitCode, 0) << install_.out; }

    static std::unique_ptr<testsupport::TemporaryFolder> folder_;
    static fs::path prefix_;
    static CommandResult install_;
};
std::unique_ptr<testsupport::TemporaryFolder> InstalledTree::folder_;
fs::path InstalledTree::prefix_;
CommandResult InstalledTree::install_;

#define SKIP_WITHOUT(tool)               \
    if (!testsupport::haveProgram(tool)) \
    GTEST_SKIP() << tool " is not installed (scripts/install-deps installs it)"

TEST_F(InstalledTree, NoBuiltOrInstalledBinarySearchesTheWorkingDirectory) {
    std::vector<fs::path> folders = {prefix_};
    for (const char* output : {"bin", "tests", "bench"})
        if (fs::exists(fs::path(VISTREL_BUILD_DIR) / output))
            folders.push_back(fs::path(VISTREL_BUILD_DIR) / output);
    int installed = 0, built = 0;
    for (const fs::path& folder : folders)
        for (const auto& file : fs::recursive_directory_iterator(folder)) {
            if (!file.is_regular_file() || !isElf(file.path())) continue;
            (folder == prefix_ ? installed : built) += 1;
            const std::vector<std::string> entries = searchPaths(file.path());
            std::string list;
            for (const std::string& entry : entries) list += (list.empty() ? "" : ":") + entry;
            EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), namesTheWorkingDirectory))
                << file.path() << " searches " << list;
        }
    EXPECT_EQ(installed, 2);  // grabreel and libhookling.so
    EXPECT_GE(built, 2);
}

TEST_F(InstalledTree, MetainfoPassesAppstreamValidation) {
    SKIP_WITHOUT("appstreamcli");
    const fs::path installed = prefix_ / "share/metainfo/org.vistrel.Vistrel.metainfo.xml";
    const fs::path withAddress =
        fs::path(VISTREL_TEST_BIN_DIR) / "packaging/org.vistrel.Vistrel.metainfo.xml";
    for (const fs::path& metainfo : {installed, withAddress}) {
        SCOPED_TRACE(metainfo);
        const CommandResult validation = runCommand({"appstreamcli", "validate", "--no-net", metainfo});
        EXPECT_EQ(validation.exitCode, 0) << validation.out;
        const std::string text = readFile(metainfo);
        EXPECT_NE(text.find("<launchable type=\"desktop-id\">vistrel.desktop</launchable>"),
                  std::string::npos);
        EXPECT_NE(text.find("<binary>grabreel</binary>"), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(prefix_ / "share/applications/vistrel.desktop"));

    // With a web address, each screenshot is one that docs/screenshots holds.
    const std::string text = readFile(withAddress);
    EXPECT_NE(text.find("<url type=\"homepage\">https://vistrel.test</url>"), std::string::npos);
    int screenshots = 0;
    const std::string base = "<image>https://vistrel.test/screenshots/";
    for (size_t at = text.find(base); at != std::string::npos; at = text.find(base, at + 1), ++screenshots) {
        const size_t start = at + base.size();
        const std::string name = text.substr(start, text.find("</image>", start) - start);
        EXPECT_TRUE(fs::exists(fs::path(VISTREL_SOURCE_DIR) / "docs/screenshots" / name)) << name;
    }
    EXPECT_GE(screenshots, 1);
}

TEST_F(InstalledTree, DesktopEntryPassesValidation) {
    SKIP_WITHOUT("desktop-file-validate");
    const fs::path entry = prefix_ / "share/applications/vistrel.desktop";
    const CommandResult validation = runCommand({"desktop-file-validate", entry});
    EXPECT_EQ(validation.exitCode, 0) << validation.out;
    EXPECT_EQ(validation.out, "");
    const std::string text = readFile(entry);
    for (const char* line :
         {"\nExec=grabreel\n", "\nIcon=vistrel\n", "\nStartupWMClass=vistrel\n", "\nKeywords="})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_TRUE(fs::exists(prefix_ / "bin/grabreel"));
    EXPECT_TRUE(fs::exists(prefix_ / "share/icons/hicolor/scalable/apps/vistrel.svg"));
}

TEST_F(InstalledTree, ManPageFormatsWithoutWarnings) {
    SKIP_WITHOUT("man");
    const fs::path page = prefix_ / "share/man/man1/grabreel.1";
    ASSERT_TRUE(fs::exists(page));
    // As Debian's checks run it: every warning of the formatter on standard error, the page discarded.
    const CommandResult check = testsupport::run(
        {"man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page},
        testsupport::CommandOptions().environment({"LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80"}));
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.err, "");
    const CommandResult page80 =
        testsupport::run({"man", "-l", page}, testsupport::CommandOptions().environment({"MANWIDTH=80"}));
    const CommandResult text =
        testsupport::run({"col", "-b"}, testsupport::CommandOptions().input(page80.out));
    for (const char* section : {"SYNOPSIS", "OPTIONS", "EXIT STATUS", "FILES"})
        EXPECT_NE(text.out.find(section), std::string::npos) << section;
}

TEST_F(InstalledTree, ProgramAndLibraryPassHardeningCheck) {
#ifndef VISTREL_HARDENED
    GTEST_SKIP() << "this build is not hardened (WITH_HARDENING off, sanitizers, or no optimisation)";
#endif
    SKIP_WITHOUT("hardening-check");
    // Debian 12's own start files carry no control-flow-protection marking, so no program built on it
    // can show one; everything else is required.
    const CommandResult program =
        runCommand({"hardening-check", "--nocfprotection", prefix_ / "bin/grabreel"});
    EXPECT_EQ(program.exitCode, 0) << program.out;
    // The library's fortifiable calls are proven safe when compiled (poll on one descriptor), so the
    // plain functions are called, which the check cannot tell from an unfortified build.
    const CommandResult library = runCommand({"hardening-check", "--nocfprotection", "--nofortify",
                                              prefix_ / VISTREL_INSTALL_LIBDIR / "vistrel/libhookling.so"});
    EXPECT_EQ(library.exitCode, 0) << library.out;
}

}  // namespace
