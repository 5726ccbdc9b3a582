// SPDX-License-Identifier: GPL-2.0-or-later
// Started from a folder that holds libraries under the names grabreel loads, the program loads none of
// them: neither a library it needs at start nor the watch library it opens by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/e2e/ProgramDriver.h"
#include "tests/e2e/RecordingReadBack.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TemporaryFolder;

bool vistrelWindowShown() {
    return e2e::findWindow("Vistrel").has_value();
}

TEST(WorkingDirectory, LibrariesThereAreNeverLoaded) {
    const fs::path traps = fs::path(VISTREL_TEST_BIN_DIR) / "traps";
    struct Case {
        const char* library;  // the trap's file name in the working directory
        bool programAlone;    // a copy of the program with no watch library beside it
    };
    const Case cases[] = {
        {"libXfixes.so.3", false},  // needed at start; the program then shows its window
        {"libhookling.so", true},   // opened by name; the program then says it is missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        const TemporaryFolder work("vistrel-cwd-"), home("vistrel-cwd-");
        fs::copy_file(traps / c.library, work.file(c.library));
        fs::path program = fs::path(VISTREL_BIN_DIR) / "grabreel";
        if (c.programAlone) {
            fs::create_directories(home.file("bin"));
            fs::copy_file(program, home.file("bin/grabreel"));
            program = home.file("bin/grabreel");
        }
        testsupport::ChildProcess running(
            program, {},
            testsupport::ChildOptions().in(work.path()).environment({"LD_LIBRARY_PATH", "LD_PRELOAD"}));
        // A window (the main one, or the box that says the watch library is missing) shows only after
        // both kinds of loading have been done.
        testsupport::waitUntil([&] { return vistrelWindowShown() || !running.running(); },
                               std::chrono::seconds(20));
        EXPECT_TRUE(running.running());
        EXPECT_TRUE(vistrelWindowShown());
        EXPECT_FALSE(fs::exists(work.file("trap-was-loaded")));
    }
}

}  // namespace
