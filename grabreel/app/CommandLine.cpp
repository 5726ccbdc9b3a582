// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/app/CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <algorithm>

#include "avifile/AVIFile.h"
#include "avifile/Compressors.h"
#include "grabreel/recorder/FrameTiming.h"

namespace commandline {

namespace {

using recording::kMaxCommandLineFramesPerSecond;
using recording::kMinFramesPerSecond;
constexpr int kMaxSide = 65536;  // as far as the wizard's fields go
// One day, 24 x 60 x 60. The type matches RecordOptions::seconds, so an accepted value fits
// without loss.
constexpr int32_t kMaxSeconds = 86400;
constexpr uint32_t kMaxQuality = 10000;

// Builds a fresh result instead of changing the one being filled, so a refusal carries no
// half-read options. The text ends with its own newline and is complete for printing.
ParsedCommandLine refuse(const QString& why) {
    ParsedCommandLine parsed;
    parsed.action = Action::Refuse;
    parsed.text = "grabreel: " + why.toStdString() + "\nTry 'grabreel --help' for more information.\n";
    return parsed;
}

// A whole number within [low, high], or nothing.
std::optional<int64_t> wholeNumber(const QString& text, int64_t low, int64_t high) {
    // toLongLong gives 0 for text it cannot read, so only this flag tells a typed 0 from a
    // failure. A number too large for 64 bits clears it too.
    bool ok = false;
    // Base 10 is fixed, so "0x10" is refused and "010" reads as ten, not as octal eight.
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < low || value > high) return std::nullopt;
    return value;
}

// Reads "640x480" as {640, 480}. The x must be lower case with no spaces around it, and a side
// below 2 is refused, as in "1x480".
std::optional<std::pair<int, int>> size(const QString& text) {
    // Static, so the pattern is built on the first call and reused. It sets no limit on the
    // digits; wholeNumber refuses numbers that are too long.
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)x(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    const std::optional<int64_t> width = wholeNumber(match.captured(1), 2, kMaxSide);
    const std::optional<int64_t> height = wholeNumber(match.captured(2), 2, kMaxSide);
    if (!width || !height) return std::nullopt;
    return std::pair{static_cast<int>(*width), static_cast<int>(*height)};
}

// Turns a corner and a size into edges: "10,20,300,200" becomes left 10, top 20, right 310, bottom
// 220. The right and bottom edges lie just past the last pixel.
std::optional<platform::Rect> region(const QString& text) {
    // Empty parts are kept, so "1,2,3," still splits into four and fails at the empty height,
    // while "1,2,3,4," makes five and fails the count.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) return std::nullopt;
    const std::optional<int64_t> x = wholeNumber(parts[0], 0, kMaxSide);
    const std::optional<int64_t> y = wholeNumber(parts[1], 0, kMaxSide);
    const std::optional<int64_t> width = wholeNumber(parts[2], 1, kMaxSide);
    const std::optional<int64_t> height = wholeNumber(parts[3], 1, kMaxSide);
    if (!x || !y || !width || !height) return std::nullopt;
    // The sums are made in 64 bits and reach at most 65536 + 65536 = 131072, so narrowing them to
    // 32 bits loses nothing.
    return platform::Rect{static_cast<int32_t>(*x), static_cast<int32_t>(*y),
                          static_cast<int32_t>(*x + *width), static_cast<int32_t>(*y + *height)};
}

// Serves both the --codec help and the message for an unknown name, so both show the same names
// the lookup accepts.
QString codecList() {
    QStringList names;
    for (const CodecName& codec : codecNames()) names << QString::fromLatin1(codec.name);
    return names.join(QStringLiteral(", "));
}

}  // namespace

// The list is built once, on the first call, and the reference stays valid until the program's
// static objects are destroyed.
const std::vector<CodecName>& codecNames() {
    // The codec table's names, the default (the first compressor after Full Frames) first and Full Frames
    // last.
    static const std::vector<CodecName> names = [] {
        const std::vector<avifile::CompressorInfo> known = avifile::knownCompressors();
        std::vector<CodecName> listed;
        // Starting at 1 and wrapping with the remainder moves entry 0 to the end: a table of 4 is
        // read as 1, 2, 3, 0. An empty table skips the loop, so the remainder is never taken by
        // zero.
        for (size_t i = 1; i <= known.size(); ++i) {
            const avifile::CompressorInfo& codec = known[i % known.size()];
            // Only the pointer to the name is kept, while the table it came from is a local copy.
            // The characters must therefore live outside that copy.
            listed.push_back({codec.commandName, codec.fourcc});
        }
        return listed;
    }();
    return names;
}

// Checks run from general to particular: syntax, stray arguments, repeats, then --help, --version
// and --stop, and last the recording options. The first problem found is the one reported.
ParsedCommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Records the screen, a window or a rectangle that follows the pointer into an AVI file.\n"
        "Without options the setup wizard opens. With --record the recording starts at once and runs\n"
        "until Esc is pressed anywhere, the time limit passes, grabreel --stop is run, or the program\n"
        "gets SIGINT, SIGTERM or SIGHUP."));
    // Where an option has two names the long one goes last, because the messages below print
    // constLast() after two dashes.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    const QCommandLineOption stop(
        QStringLiteral("stop"), QStringLiteral("Stop the recording of this user in progress and exit: 0 when "
                                               "one was stopped, 1 when none runs."));
    // Naming a value, here "file", is what makes the parser demand one. Options declared without
    // it are plain switches.
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("Record into <file> without the wizard."),
                                    QStringLiteral("file"));
    const QCommandLineOption screen(QStringLiteral("screen"),
                                    QStringLiteral("Capture the entire screen (default)."));
    const QCommandLineOption window(
        QStringLiteral("window"),
        QStringLiteral("Capture the window with this id (decimal or 0x hex) or title; on Wayland the "
                       "desktop's dialog picks the window."),
        QStringLiteral("id-or-title"));
    const QCommandLineOption follow(QStringLiteral("follow"),
                                    QStringLiteral("Capture a <W>x<H> rectangle centred on the pointer."),
                                    QStringLiteral("WxH"));
    const QCommandLineOption regionOption(
        QStringLiteral("region"),
        QStringLiteral("Capture only this part of the screen or of the window's frame."),
        QStringLiteral("X,Y,W,H"));
    const QCommandLineOption fps(QStringLiteral("fps"),
                                 QStringLiteral("Frames per second, 10 to 60 (default 30)."),
                                 QStringLiteral("rate"));
    const QCommandLineOption cursor(QStringLiteral("cursor"),
                                    QStringLiteral("Draw the mouse cursor into the frames."));
    const QCommandLineOption codec(QStringLiteral("codec"),
                                   QStringLiteral("Compressor: %1 (default zmbv).").arg(codecList()),
                                   QStringLiteral("name"));
    const QCommandLineOption quality(QStringLiteral("quality"),
                                     QStringLiteral("Quality 1 to 10000, for compressors that have one."),
                                     QStringLiteral("q"));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("Stop after this many seconds, 1 to 86400."),
                                     QStringLiteral("n"));
    const QCommandLineOption force(QStringLiteral("force"), QStringLiteral("Overwrite an existing file."));
    const QCommandLineOption audio(
        QStringLiteral("audio"),
        QStringLiteral("Record sound too: system (what the computer plays), mic (the default input), both, "
                       "or a sound source's name."),
        QStringLiteral("source"));
    // Both the parser and the repeat check work from this list, so a new option has to be added
    // here to be recognised at all.
    const QList<QCommandLineOption> all = {help,   version, stop,         record, screen,
                                           window, follow,  regionOption, fps,    cursor,
                                           codec,  quality, seconds,      force,  audio};
    parser.addOptions(all);

    // parse() only reports failure, whereas process() would print the error and end the program
    // itself.
    if (!parser.parse(arguments)) return refuse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refuse(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
    // The parser would take the last of several values in silence (--record a.avi --record b.avi).
    const QStringList found = parser.optionNames();
    // Each use is listed under the name that was typed, so the counts of all an option's names are
    // added: "-h --help" counts as two.
    for (const QCommandLineOption& option : all) {
        qsizetype times = 0;
        for (const QString& name : option.names()) times += found.count(name);
        if (times > 1)
            return refuse(QStringLiteral("--%1 is given more than once.").arg(option.names().constLast()));
    }

    ParsedCommandLine parsed;
    // Answered before any value is checked, so "--help --fps 999" still prints the help.
    if (parser.isSet(help)) {
        parsed.action = Action::PrintText;
        // The usage line names the program as it is installed, however it was started.
        QString text = parser.helpText();
        // Swaps only the first line, up to but not including its line break; the description and
        // option list stay as generated.
        text.replace(0, text.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: grabreel [options]"));
        parsed.text = text.toStdString();
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.action = Action::PrintText;
        // The pieces are joined by the compiler, so VISTREL_VERSION has to be a string literal.
        parsed.text = "grabreel " VISTREL_VERSION "\n";
        return parsed;
    }

    if (parser.isSet(stop)) {
        // The list includes --stop itself, so a size above one means another option came with it.
        if (found.size() > 1) return refuse(QStringLiteral("--stop goes alone."));
        parsed.action = Action::StopRecording;
        return parsed;
    }

    // Every option that means something only beside --record belongs here too. One left out would
    // be ignored without --record and the wizard would open as if nothing had been typed.
    const QList<QCommandLineOption> recordingOnly = {screen, window,  follow,  regionOption, fps,  cursor,
                                                     codec,  quality, seconds, force,        audio};
    if (!parser.isSet(record)) {
        for (const QCommandLineOption& option : recordingOnly)
            if (parser.isSet(option))
                return refuse(QStringLiteral("--%1 needs --record <file>.").arg(option.names().constLast()));
        return parsed;
    }

    RecordOptions& options = parsed.record;
    parsed.action = Action::Record;
    options.file = parser.value(record).toStdString();
    // A missing value already failed in the parser; this catches an empty one, as in --record "".
    if (options.file.empty()) return refuse(QStringLiteral("--record needs a file name."));

    // With none of the three given, or with --screen, the kind keeps its default, the entire
    // screen.
    const int kinds = int{parser.isSet(screen)} + int{parser.isSet(window)} + int{parser.isSet(follow)};
    if (kinds > 1) return refuse(QStringLiteral("Choose one of --screen, --window and --follow."));
    if (parser.isSet(window)) {
        options.kind = CaptureMode::Window;
        options.window = parser.value(window).toStdString();
        // findWindowNamed matches parts of titles, and an empty text is part of every title.
        if (options.window.empty()) return refuse(QStringLiteral("--window needs a window id or title."));
    } else if (parser.isSet(follow)) {
        options.kind = CaptureMode::FollowMouse;
        const std::optional<std::pair<int, int>> followSize = size(parser.value(follow));
        // The typed text is filled in last, so a "%1" inside it is not taken for a place still to
        // be filled.
        if (!followSize)
            return refuse(QStringLiteral("--follow takes WxH, each 2 to %1, not '%2'.")
                              .arg(kMaxSide)
                              .arg(parser.value(follow)));
        options.followWidth = followSize->first;
        options.followHeight = followSize->second;
    }

    if (parser.isSet(regionOption)) {
        // Needs the kind settled above, so this block must stay after the choice of --window or
        // --follow.
        if (options.kind == CaptureMode::FollowMouse)
            return refuse(QStringLiteral("--region does not go with --follow, whose rectangle moves."));
        // Only the form is checked here; captureArea compares a screen region with the real screen
        // size later.
        options.region = region(parser.value(regionOption));
        if (!options.region)
            return refuse(QStringLiteral("--region takes X,Y,W,H (X and Y from 0, W and H from 1), not '%1'.")
                              .arg(parser.value(regionOption)));
    }

    if (parser.isSet(fps)) {
        // The limits and the message share these constants, but the --fps help text spells out 10
        // to 60 by hand and must be changed along with them.
        const std::optional<int64_t> rate =
            wholeNumber(parser.value(fps), kMinFramesPerSecond, kMaxCommandLineFramesPerSecond);
        if (!rate)
            return refuse(QStringLiteral("--fps takes a whole number from %1 to %2, not '%3'.")
                              .arg(kMinFramesPerSecond)
                              .arg(kMaxCommandLineFramesPerSecond)
                              .arg(parser.value(fps)));
        options.framesPerSecond = static_cast<int>(*rate);
    }
    options.cursor = parser.isSet(cursor);

    const QString codecName =
        parser.isSet(codec) ? parser.value(codec).trimmed().toLower() : QStringLiteral("zmbv");
    // Code 0 stands for "not found", so a listed compressor needs a nonzero code to be selectable.
    // Typed names were lowered above, so the table's names must be lower case to match.
    for (const CodecName& known : codecNames())
        if (codecName == QLatin1String(known.name)) options.codec = known.code;
    // Both texts are filled in by one call, so a "%2" in the typed name stays as typed.
    if (options.codec == 0)
        return refuse(
            QStringLiteral("Unknown --codec '%1'; choose one of %2.").arg(parser.value(codec), codecList()));

    if (parser.isSet(quality)) {
        // Starts at 1 because 0 in RecordOptions means the compressor's default, which is had by
        // leaving the option out.
        const std::optional<int64_t> value = wholeNumber(parser.value(quality), 1, kMaxQuality);
        if (!value)
            return refuse(QStringLiteral("--quality takes a whole number from 1 to %1, not '%2'.")
                              .arg(kMaxQuality)
                              .arg(parser.value(quality)));
        options.quality = static_cast<uint32_t>(*value);
    }
    if (parser.isSet(seconds)) {
        // Starts at 1 because recordFromCommandLine passes on 0 when no limit was given.
        const std::optional<int64_t> value = wholeNumber(parser.value(seconds), 1, kMaxSeconds);
        if (!value)
            return refuse(QStringLiteral("--seconds takes a whole number from 1 to %1, not '%2'.")
                              .arg(kMaxSeconds)
                              .arg(parser.value(seconds)));
        options.seconds = static_cast<int32_t>(*value);
    }
    options.force = parser.isSet(force);
    if (parser.isSet(audio)) {
        options.audio = parser.value(audio).toStdString();
        // Where char is signed, the bytes of accented UTF-8 letters are negative; without the c >=
        // 0 test they would count as control characters. A tab (0x09) is refused, a space (0x20)
        // is not.
        const bool control = std::any_of(options.audio.begin(), options.audio.end(),
                                         [](char c) { return c >= 0 && c < 0x20; });
        // An empty text would mean a recording without sound, the opposite of what --audio asks
        // for.
        if (options.audio.empty() || control)
            return refuse(QStringLiteral("--audio takes system, mic, both or a sound source's name."));
    }
    return parsed;
}

}  // namespace commandline
