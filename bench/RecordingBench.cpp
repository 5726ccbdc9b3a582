// Recording 1920 x 1080 at 30 fps for 20 s with ZMBV, MJPEG and H.264: the fraction of sample
// positions that got a frame and the CPU time per frame, beside ffmpeg's x11grab recording the same
// display with the same codec into AVI in the same run, printed as ratios.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "avifile/AVIFile.h"
#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/recorder/AviWriter.h"
#include "tests/support/XServer.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSeconds = 20, kFps = 30, kPositions = kSeconds * kFps;

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Packets that carry a picture (empty ones mark positions without a frame).
int picturesIn(const std::string& file) {
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" +
                                file + "' | awk '$1 > 0' | wc -l";
    int count = 0;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        if (fscanf(pipe, "%d", &count) != 1) count = 0;
        pclose(pipe);
    }
    return count;
}

struct Result {
    int frames = 0;
    double cpu = 0;
};

Result recordWithGrabreel(const std::string& file, uint32_t fourcc) {
    Application.Initialize(qApp);
    Application.setMessageBoxObserver([](const MessageBoxRequest&) { return IDOK; });
    TCaptureForm form;
    form.show();
    form.FPSCombo->setCurrentIndex(4);  // "30"
    form.NextBtn->click();              // the entire screen: on to the output file
    // The save dialog and the compressor dialog answered as a person would.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll.stop();
            // What a person types into the name field: the dialog keeps an earlier selection otherwise.
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(QString::fromStdString(file));
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        }
    });
    poll.start();
    form.BrowseBtn->click();
    form.NextBtn->click();
    CompressOptions = {};
    CompressOptions.fccType = streamtypeVIDEO;
    CompressOptions.fccHandler = fourcc;
    form.NextBtn->setEnabled(true);
    form.NextBtn->click();
    form.SecondsSpinEdit->setValue(kSeconds);
    const double before = cpuSeconds(RUSAGE_SELF);
    form.StartBtn->click();
    testsupport::waitUntil(
        [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return Application.Terminated();
        },
        std::chrono::seconds(kSeconds + 30));
    Result result{FramesWritten, cpuSeconds(RUSAGE_SELF) - before};
    Application.setMessageBoxObserver({});
    return result;
}

Result recordWithFfmpeg(const std::string& display, const std::string& file, const std::string& codec) {
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-framerate", "30", "-video_size",
               "1920x1080", "-i", display.c_str(), "-t", "20", "-c:v", codec.c_str(),
               file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {picturesIn(file), cpuSeconds(RUSAGE_CHILDREN) - before};
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::XvfbServer server(1920, 1080);
    server.makeDefault();
    testsupport::WindowManager manager(server.name());
    // Something that moves over much of the screen.
    testsupport::ChildProcess picture("ffmpeg", {"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                                 "testsrc2=size=1280x720:rate=30", "-f", "sdl2", "Moving picture"});
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const fs::path folder = fs::temp_directory_path() / ("recording-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);

    struct Codec {
        const char* name;
        uint32_t fourcc;
        const char* ffmpegEncoder;
    };
    const Codec codecs[] = {{"ZMBV", makeFourCC('Z', 'M', 'B', 'V'), "zmbv"},
                            {"MJPEG", makeFourCC('M', 'J', 'P', 'G'), "mjpeg"},
                            {"H.264", makeFourCC('H', '2', '6', '4'), "libx264"}};
    std::printf("%-6s %22s %22s %24s %24s\n", "codec", "filled grabreel/ffmpeg", "ratio", "CPU ms/frame g/f",
                "ratio");
    // Codecs named on the command line (ZMBV, MJPEG, H.264) narrow the run.
    const auto wanted = [&](const char* name) {
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], name) == 0) return true;
        return argc < 2;
    };
    for (const Codec& codec : codecs) {
        if (!wanted(codec.name)) continue;
        const Result ours = recordWithGrabreel((folder / (std::string(codec.ffmpegEncoder) + "-g.avi")).string(),
                                               codec.fourcc);
        const Result theirs =
            recordWithFfmpeg(server.name(), (folder / (std::string(codec.ffmpegEncoder) + "-f.avi")).string(),
                             codec.ffmpegEncoder);
        const double ourFill = static_cast<double>(ours.frames) / kPositions;
        const double theirFill = static_cast<double>(theirs.frames) / kPositions;
        const double ourCpu = ours.frames ? 1000 * ours.cpu / ours.frames : 0;
        const double theirCpu = theirs.frames ? 1000 * theirs.cpu / theirs.frames : 0;
        std::printf("%-6s %10.1f%% / %6.1f%% %22.2f %11.2f / %8.2f %24.2f\n", codec.name, 100 * ourFill,
                    100 * theirFill, theirFill > 0 ? ourFill / theirFill : 0, ourCpu, theirCpu,
                    theirCpu > 0 ? ourCpu / theirCpu : 0);
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
