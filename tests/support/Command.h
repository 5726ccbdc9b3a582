// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Running a program to its end and collecting what it prints: by an argument list, never through a
// shell, so no path or title is ever read as shell syntax.

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct CommandResult {
    int exitCode = -1;  // -1 when it could not be started or ended by a signal
    std::string out;
    std::string err;  // empty with errorsIntoOutput
};

// Read at the call: run(argv, CommandOptions().mergeErrors().environment({"MANWIDTH=80"})).
struct CommandOptions {
    std::string inputText;             // written to its standard input, then closed
    std::vector<std::string> changes;  // VAR=value, set or replaced for the program
    bool errorsIntoOutput = false;     // standard error into out, in order, as 2>&1 would

    CommandOptions& input(std::string text) {
        inputText = std::move(text);
        return *this;
    }
    CommandOptions& environment(std::vector<std::string> variables) {
        changes = std::move(variables);
        return *this;
    }
    CommandOptions& mergeErrors() {
        errorsIntoOutput = true;
        return *this;
    }
};

// This process's environment with the changes made: VAR=value set, or replaced where already set; VAR
// alone removed.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// Runs argv[0] (looked up on PATH) with the rest as its arguments and waits for its end.
CommandResult run(const std::vector<std::string>& argv, const CommandOptions& options = {});

// Whether a program of this name is on PATH.
bool haveProgram(const std::string& name);

}  // namespace testsupport
