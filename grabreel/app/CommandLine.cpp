#include "grabreel/app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr char ProgramName[] = "grabreel";

int usageError(const QString& why) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", ProgramName, qPrintable(why),
                 ProgramName);
    return ExitUsage;
}

}  // namespace

std::optional<int> answerCommandLine(int argc, char** argv) {
    if (argc <= 1) return std::nullopt;

    // A core application needs no display. It is given the bare program name so that the usage line
    // reads the same however the program was started.
    std::vector<char*> arguments(argv, argv + argc);
    std::string name = ProgramName;
    arguments[0] = name.data();
    int count = argc;
    QCoreApplication core(count, arguments.data());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Records the whole screen, a window or a region of it, or a rectangle that follows the mouse\n"
        "pointer into an AVI video. Without options a wizard leads through the settings.");
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version("version", "Show the version and exit.");
    parser.addOption(help);
    parser.addOption(version);

    if (!parser.parse(core.arguments())) return usageError(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return ExitSuccess;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", ProgramName, VISTREL_VERSION);
        return ExitSuccess;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError("Unexpected argument '" + parser.positionalArguments().constFirst() + "'.");
    return std::nullopt;
}
