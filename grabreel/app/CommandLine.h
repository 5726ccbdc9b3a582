#pragma once
// The program's command line. Without arguments the wizard starts; --help and --version answer on
// standard output without a display, and anything else is refused with a usage error.

#include <optional>

// Exit statuses of a run that ends at the command line.
constexpr int ExitSuccess = 0;
constexpr int ExitUsage = 2;

// The exit status when the command line ends the run, or nothing when the program goes on.
std::optional<int> answerCommandLine(int argc, char** argv);
