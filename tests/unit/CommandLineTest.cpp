// SPDX-License-Identifier: GPL-2.0-or-later
// The command line's reading: what each set of arguments asks for, and the message for each mistake.
#include <gtest/gtest.h>

#include "avifile/AVIFile.h"
#include "grabreel/app/CommandLine.h"
#include "grabreel/app/RecordingIndicator.h"

using namespace commandline;

namespace {

// Passes argument lists to parseCommandLine and checks the ParsedCommandLine that comes back:
// first its action, then the record options or the text that belong to that action. The helper
// parse puts the program name in front, so each test lists only what a user types after it. Tests
// of accepted recordings stop at a wrong action and print the text, where a refusal puts its
// reason. The last test leaves the parser and checks the tooltip text of recordingProgressText.
ParsedCommandLine parse(QStringList arguments) {
    arguments.prepend(QStringLiteral("grabreel"));
    return parseCommandLine(arguments);
}

TEST(CommandLine, NoArgumentsOpensTheWizard) {
    EXPECT_EQ(parse({}).action, Action::OpenWizard);
}

TEST(CommandLine, StopAsksTheRecordingInProgress) {
    EXPECT_EQ(parse({"--stop"}).action, Action::StopRecording);
}

TEST(CommandLine, HelpAndVersionPrintWithoutRecording) {
    const ParsedCommandLine help = parse({"--help"});
    EXPECT_EQ(help.action, Action::PrintText);
    for (const char* option :
         {"--record", "--screen", "--window", "--follow", "--region", "--fps", "--cursor", "--codec",
          "--quality", "--seconds", "--force", "--audio", "--stop"})
        EXPECT_NE(help.text.find(option), std::string::npos) << option;
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with this line.
    EXPECT_EQ(help.text.rfind("Usage: grabreel [options]\n", 0), 0u);
    EXPECT_NE(help.text.find("zmbv, mjpeg, h264"), std::string::npos);

    const ParsedCommandLine version = parse({"--version"});
    EXPECT_EQ(version.action, Action::PrintText);
    // Only the beginning is compared, so a new release number does not break the test.
    EXPECT_EQ(version.text.rfind("grabreel ", 0), 0u);
}

TEST(CommandLine, RecordingDefaults) {
    const ParsedCommandLine parsed = parse({"--record", "out.avi"});
    ASSERT_EQ(parsed.action, Action::Record) << parsed.text;
    const RecordOptions& options = parsed.record;
    EXPECT_EQ(options.file, "out.avi");
    EXPECT_EQ(options.kind, CaptureMode::EntireScreen);
    EXPECT_FALSE(options.region.has_value());
    EXPECT_EQ(options.framesPerSecond, 30);
    EXPECT_FALSE(options.cursor);
    EXPECT_EQ(options.codec, makeFourCC('Z', 'M', 'B', 'V'));
    // Zero stands for no quality given. It cannot be typed, since --quality accepts 1 to 10000 and
    // refuses 0.
    EXPECT_EQ(options.quality, 0u);
    EXPECT_FALSE(options.seconds.has_value());
    EXPECT_FALSE(options.force);
    EXPECT_EQ(options.audio, "") << "no sound unless asked for";
}

TEST(CommandLine, EveryOptionIsRead) {
    // The values also cover spellings: a file name joined by "=" and holding a space, a codec in
    // capitals where the help shows h264, and 86400, the largest number of seconds accepted.
    const ParsedCommandLine window =
        parse({"--record=a b.avi", "--window", "0x1a00007", "--region", "10,20,300,200", "--fps", "15",
               "--cursor", "--codec", "H264", "--quality", "7500", "--seconds", "86400", "--force", "--audio",
               "alsa_input.usb-mic"});
    ASSERT_EQ(window.action, Action::Record) << window.text;
    EXPECT_EQ(window.record.file, "a b.avi");
    EXPECT_EQ(window.record.kind, CaptureMode::Window);
    EXPECT_EQ(window.record.window, "0x1a00007");
    // The region is typed as X,Y,W,H but kept as edges: 10,20,300,200 gives right 10 + 300 = 310
    // and bottom 20 + 200 = 220.
    EXPECT_EQ(window.record.region, (platform::Rect{10, 20, 310, 220}));
    EXPECT_EQ(window.record.framesPerSecond, 15);
    EXPECT_TRUE(window.record.cursor);
    EXPECT_EQ(window.record.codec, makeFourCC('H', '2', '6', '4'));
    EXPECT_EQ(window.record.quality, 7500u);
    EXPECT_EQ(window.record.seconds, 86400);
    EXPECT_TRUE(window.record.force);
    EXPECT_EQ(window.record.audio, "alsa_input.usb-mic");

    const ParsedCommandLine follow =
        parse({"--record", "f.avi", "--follow", "640x480", "--codec", "raw", "--fps", "60"});
    ASSERT_EQ(follow.action, Action::Record) << follow.text;
    EXPECT_EQ(follow.record.framesPerSecond, 60);
    EXPECT_EQ(follow.record.kind, CaptureMode::FollowMouse);
    EXPECT_EQ(follow.record.followWidth, 640);
    EXPECT_EQ(follow.record.followHeight, 480);
    // A FourCC has four characters, so the three letters of DIB are filled up with a space.
    EXPECT_EQ(follow.record.codec, makeFourCC('D', 'I', 'B', ' '));
}

TEST(CommandLine, EveryCodecNameHasItsCode) {
    // The names come from the program's own table, so a codec added there is tested here with no
    // new case.
    for (const CodecName& codec : codecNames()) {
        const ParsedCommandLine parsed = parse({"--record", "c.avi", "--codec", codec.name});
        ASSERT_EQ(parsed.action, Action::Record) << codec.name << ": " << parsed.text;
        EXPECT_EQ(parsed.record.codec, codec.code) << codec.name;
    }
}

TEST(CommandLine, MistakesAreRefusedWithTheirReason) {
    struct Case {
        QStringList arguments;
        // Only a part of the message, searched for anywhere in the text, so a case may leave out
        // the wording around it.
        const char* reason;
    };
    // Number ranges are tried one step outside each end: 9 and 61 for --fps, 0 and 10001 for
    // --quality, 0 and 86401 for --seconds. Some cases could draw two complaints and fix which one
    // is given: --stop twice is reported as a repeat, not as failing to go alone. Repeats are
    // recognised across spellings, so "--fps 10" with "--fps=20" and "-h" with "--help" are
    // refused too.
    const std::vector<Case> cases = {
        {{"--frobnicate"}, "Unknown option 'frobnicate'"},
        {{"stray"}, "Unexpected argument 'stray'."},
        {{"--fps", "20"}, "--fps needs --record <file>"},
        {{"--record"}, "Missing value after '--record'"},
        {{"--record", ""}, "--record needs a file name"},
        {{"--record", "o.avi", "--screen", "--follow", "100x100"},
         "Choose one of --screen, --window and --follow"},
        {{"--record", "o.avi", "--window", ""}, "--window needs a window id or title"},
        {{"--record", "o.avi", "--follow", "100"}, "--follow takes WxH"},
        {{"--record", "o.avi", "--follow", "1x100"}, "--follow takes WxH"},
        {{"--record", "o.avi", "--follow", "70000x100"}, "--follow takes WxH"},
        {{"--record", "o.avi", "--follow", "100x100", "--region", "0,0,10,10"},
         "--region does not go with --follow"},
        {{"--record", "o.avi", "--region", "0,0,10"}, "--region takes X,Y,W,H"},
        {{"--record", "o.avi", "--region", "-1,0,10,10"}, "--region takes X,Y,W,H"},
        {{"--record", "o.avi", "--region", "0,0,0,10"}, "--region takes X,Y,W,H"},
        {{"--record", "o.avi", "--fps", "9"}, "--fps takes a whole number from 10 to 60, not '9'"},
        {{"--record", "o.avi", "--fps", "61"}, "--fps takes a whole number from 10 to 60, not '61'"},
        {{"--record", "o.avi", "--fps", "2x"}, "--fps takes a whole number"},
        {{"--record", "o.avi", "--codec", "divx"}, "Unknown --codec 'divx'"},
        {{"--record", "o.avi", "--quality", "0"}, "--quality takes a whole number from 1 to 10000"},
        {{"--record", "o.avi", "--quality", "10001"}, "--quality takes a whole number from 1 to 10000"},
        {{"--record", "o.avi", "--seconds", "0"}, "--seconds takes a whole number from 1 to 86400"},
        {{"--record", "o.avi", "--seconds", "86401"}, "--seconds takes a whole number from 1 to 86400"},
        {{"--record", "a.avi", "--record", "b.avi"}, "--record is given more than once."},
        {{"--record=a.avi", "--fps", "10", "--seconds", "5", "--fps=20"}, "--fps is given more than once."},
        {{"--record", "o.avi", "--force", "--force"}, "--force is given more than once."},
        {{"-h", "--help"}, "--help is given more than once."},
        {{"--audio", "system"}, "--audio needs --record <file>"},
        {{"--stop", "--record", "o.avi"}, "--stop goes alone."},
        {{"--stop", "--stop"}, "--stop is given more than once."},
        {{"--record", "o.avi", "--audio", ""}, "--audio takes system, mic, both or a sound source's name"},
        {{"--record", "o.avi", "--audio", "mic\nx"},
         "--audio takes system, mic, both or a sound source's name"},
    };
    for (const Case& c : cases) {
        const ParsedCommandLine parsed = parse(c.arguments);
        EXPECT_EQ(parsed.action, Action::Refuse) << c.arguments.join(' ').toStdString();
        EXPECT_NE(parsed.text.find(c.reason), std::string::npos)
            << c.arguments.join(' ').toStdString() << " gave: " << parsed.text;
        // Whatever the reason, a refusal must also tell the user how to get the help.
        EXPECT_NE(parsed.text.find("grabreel --help"), std::string::npos);
    }
}

TEST(RecordingIndicator, TooltipShowsElapsedTimeAndFrames) {
    // Each progress is elapsed milliseconds, then frames. Part seconds are cut, not rounded: 59999
    // ms shows 0:59. From 3600000 ms on an hours field appears and the minutes take two digits,
    // 1:00:00, and hours do not turn into days: 86400000 ms shows 24:00:00.
    const std::vector<std::pair<RecordingProgress, std::string>> cases = {
        {{0, 0}, "Recording: 0:00, 0 frames written"},
        {{59999, 1799}, "Recording: 0:59, 1799 frames written"},
        {{65000, 1950}, "Recording: 1:05, 1950 frames written"},
        {{3600000, 108000}, "Recording: 1:00:00, 108000 frames written"},
        {{86400000, 2592000}, "Recording: 24:00:00, 2592000 frames written"},
    };
    for (const auto& [progress, text] : cases) EXPECT_EQ(recordingProgressText(progress), text);
}

}  // namespace
