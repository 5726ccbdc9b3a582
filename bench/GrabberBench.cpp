// SPDX-License-Identifier: GPL-2.0-or-later
// The grabber's cost per frame at 1920 x 1080 beside the floor (one shared-memory copy and one pass
// over the pixels) and beside ffmpeg's x11grab reading the same display in the same run; then a soak
// that shows whether memory, X resources, shared-memory segments or file descriptors grow.
//
//   grabber_bench [--frames N] [--soak N]
#include <QApplication>

#include <dirent.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/app/RecordingControl.h"
#include "grabreel/recorder/ScreenGrabber.h"
#include "tests/support/QtApplication.h"
#include "tests/support/SharedMemory.h"
#include "tests/support/XServer.h"

// After Qt's headers, whose names Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>

// Starts a virtual X server of its own, covers its screen with a test pattern and times three ways
// of reading that screen: the program's capture source, a bare shared-memory copy and an ffmpeg
// process. The first two run in this process through the same timing helper; ffmpeg is a child
// whose usage is collected when it exits. A second, follow-mouse source then copies frames in a
// long loop, with the process's resources counted early and at the end. The server must be up and
// made the default before Qt starts or a display is opened.
extern char** environ;

namespace {

// The server's screen, the pattern window, both in-process captures and ffmpeg's -video_size take
// these two values, so all sides read the same number of pixels.
constexpr int Width = 1920;
constexpr int Height = 1080;

// Holds an average per frame when it comes from perFrame, but the total of a whole run when it
// comes from ffmpegRun; main turns the totals into an average.
struct Cost {
    double cpuMs = 0;
    double wallMs = 0;
};

// Adds user and system time: 1 s 250000 us of user time and 500000 us of system time give 1.75.
double cpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

// Runs the callback once untimed, so first-use costs stay out of the average, then frames times.
// The count must be above zero because both results are divided by it. RUSAGE_SELF covers every
// thread of the process, so work a source hands to other threads is counted too.
Cost perFrame(int frames, const std::function<void()>& frame) {
    frame();  // warm up
    const double cpu = ownCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) frame();
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    // Seconds become milliseconds per frame: 0.6 s of CPU over 300 frames gives 2 ms.
    return {(ownCpuSeconds() - cpu) * 1000.0 / frames, wall.count() / frames};
}

// ffmpeg capturing frames of the display into a null output: its CPU time and wall time.
Cost ffmpegRun(const std::string& display, int frames) {
    const std::string size = std::to_string(Width) + "x" + std::to_string(Height);
    const std::string count = std::to_string(frames);
    std::vector<std::string> args{"ffmpeg",     "-nostdin", "-loglevel",   "fatal", "-f", "x11grab",
                                  "-framerate", "30",       "-video_size", size,    "-i", display,
                                  "-frames:v",  count,      "-f",          "null",  "-"};
    // These pointers lead into the strings of args, which must stay unchanged until the child has
    // called execvp; the null entry ends the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp("ffmpeg", argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers the
        // child inherited, which belong to the parent.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would add up every child
    // waited for so far.
    wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg failed (status %d)\n", status);
        // Two failed runs cancel out to 0 in main's subtraction, and the ffmpeg ratio is then not
        // printed.
        return {-1, -1};
    }
    return {cpuSeconds(usage) * 1000.0, wall.count()};
}

// One shared-memory copy of the screen and one pass over its pixels into a bottom-up buffer.
class Floor {
  public:
    explicit Floor(Display* display) : display_(display) {
        const int screen = DefaultScreen(display);
        // Without data this only lays the image out; bytes_per_line is then known and gives the
        // size of the segment.
        image_ = XShmCreateImage(display, DefaultVisual(display, screen),
                                 static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, nullptr,
                                 &info_, Width, Height);
        const size_t bytes = static_cast<size_t>(image_->bytes_per_line) * Height;
        info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        XShmAttach(display, &info_);
        // The round trip makes sure the server has handled the attach before the segment is marked
        // for removal. Once marked, it lasts until the last side detaches, so even a crash leaves
        // none behind.
        XSync(display, False);
        shmctl(info_.shmid, IPC_RMID, nullptr);
        out_.resize(bytes);
    }
    ~Floor() {
        XShmDetach(display_, &info_);
        XSync(display_, False);
        // The pixels are the segment's, not the heap's; shmdt below gives them back.
        image_->data = nullptr;
        XDestroyImage(image_);
        shmdt(info_.shmaddr);
    }
    void frame() {
        XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes);
        const auto line = static_cast<size_t>(image_->bytes_per_line);
        // Screen row 0 lands in the last row of the buffer, row 1079, and row 1079 in the first.
        for (int y = 0; y < Height; ++y)
            std::memcpy(out_.data() + static_cast<size_t>(Height - 1 - y) * line, image_->data + y * line,
                        line);
    }

  private:
    Display* display_;
    // The image keeps a pointer to this structure, so it has to live as long as the image does.
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
    std::vector<uint8_t> out_;
};

// Something to look at: a window over the whole screen with a pattern in it.
void fillScreen(Display* display) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window =
        XCreateWindow(display, DefaultRootWindow(display), 0, 0, Width, Height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(display, window);
    XSync(display, False);
    // What is drawn into a window that is not yet viewable is lost, so the pattern waits for the
    // map to take effect.
    testsupport::waitUntil([&] {
        XWindowAttributes a;
        return XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable;
    });
    XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                                 nullptr, Width, Height, 32, 0);
    // Allocated with malloc because XDestroyImage releases the pixels with the image.
    image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * Height));
    // Red, green and blue vary differently: the pixel at x 100, y 50 gets red 188 (700 & 255),
    // green 150 and blue 86 (100 ^ 50).
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            XPutPixel(image, x, y,
                      static_cast<unsigned long>(((x * 7) & 0xff) << 16 | ((y * 3) & 0xff) << 8 |
                                                 ((x ^ y) & 0xff)));
    GC gc = XCreateGC(display, window, 0, nullptr);
    XPutImage(display, window, gc, image, 0, 0, 0, 0, Width, Height);
    XFreeGC(display, gc);
    XDestroyImage(image);
    XSync(display, False);
}

struct Resources {
    long rssKb = 0;
    long fds = 0;
    long segments = 0;
    long xResources = -1;  // -1: the server cannot say
};

// The second field of statm counts resident pages: with 4096-byte pages, 25000 of them are 100000
// KiB.
long rssKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long openFds() {
    long count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count - 3;  // ".", ".." and the directory's own descriptor
}

long ownSegments() {
    return static_cast<long>(testsupport::sharedMemoryOfThisProcess().segments);
}

// Every resource the server holds for this process's connections.
long xResourcesOfThisProcess(Display* display) {
    int event = 0, error = 0;
    if (!XResQueryExtension(display, &event, &error)) return -1;
    // Client 0 stands for all clients of the server; the mask asks for the process id of each.
    XResClientIdSpec all{0, XRES_CLIENT_ID_PID_MASK};
    long ids = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &all, &ids, &values) != Success) return -1;
    long total = 0;
    for (long i = 0; i < ids; ++i) {
        // One process can hold several connections, such as Qt's and the bench's own, so the sum
        // runs over every client with this process id.
        if (XResGetClientPid(&values[i]) != getpid()) continue;
        int types = 0;
        XResType* counts = nullptr;
        if (XResQueryClientResources(display, values[i].spec.client, &types, &counts)) {
            for (int t = 0; t < types; ++t) total += counts[t].count;
            XFree(counts);
        }
    }
    XResClientIdsDestroy(ids, values);
    return total;
}

Resources measure(Display* display) {
    return {rssKb(), openFds(), ownSegments(), xResourcesOfThisProcess(display)};
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 300;
    int soak = 10000;
    // Options are read in pairs; an unknown name is skipped with its value, and a last word
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--soak")) soak = std::atoi(argv[i + 1]);
    }

    testsupport::XvfbServer server(Width, Height, 24);
    server.makeDefault();
    const auto app = testsupport::makeApplication(testsupport::QtPlatform::Xcb, argc, argv);
    Application.Initialize(app.get());
    Application.setMessageBoxObserver([](const MessageBoxRequest& box) {
        std::fprintf(stderr, "message: %s\n", box.text.c_str());
        return IDOK;
    });
    auto form = std::make_unique<TCaptureForm>();
    Display* display = XOpenDisplay(nullptr);
    fillScreen(display);

    // The whole screen with the cursor, as ffmpeg draws it by default.
    CaptureForm->FullSRBtn->setChecked(true);
    CaptureForm->RLeft->setValue(0);
    CaptureForm->RTop->setValue(0);
    CaptureForm->RWidth->setValue(Width);
    CaptureForm->RHeight->setValue(Height);
    IncludeCursor = true;
    // The source a recording copies with, into one of its pooled frames.
    std::unique_ptr<recording::FrameSource> source = PrepareCaptureSurface();
    // A missing source also leaves the frame null, so the one check below covers both failures.
    std::unique_ptr<recording::CapturedFrame> frame = source ? source->makeFrame() : nullptr;
    if (!frame) {
        std::fprintf(stderr, "the capture source could not be made\n");
        return 1;
    }

    const Cost grabber = perFrame(frames, [&] { source->copy(*frame); });
    Cost floor;
    {
        // The inner scope releases this segment and its image before the soak counts resources.
        Floor copy(display);
        floor = perFrame(frames, [&] { copy.frame(); });
    }
    // ffmpeg's start-up is taken out: the difference of a long and a short run.
    const Cost ffmpegShort = ffmpegRun(server.name(), 30);
    const Cost ffmpegLong = ffmpegRun(server.name(), 30 + frames / 2);
    // With 300 frames the runs capture 180 and 30, and the difference is divided by 150. --frames
    // must therefore be at least 2.
    const Cost ffmpeg{(ffmpegLong.cpuMs - ffmpegShort.cpuMs) / (frames / 2),
                      (ffmpegLong.wallMs - ffmpegShort.wallMs) / (frames / 2)};

    std::printf("%dx%d, %d frames\n", Width, Height, frames);
    std::printf("%-34s %10s %10s\n", "ms per frame", "CPU", "wall");
    std::printf("%-34s %10.3f %10.3f\n", "source copy (cursor)", grabber.cpuMs, grabber.wallMs);
    std::printf("%-34s %10.3f %10.3f\n", "floor: shm copy + one pass", floor.cpuMs, floor.wallMs);
    // x11grab waits for its 30 fps pace, so its wall time says nothing of its cost and the pace is
    // shown instead.
    std::printf("%-34s %10.3f %10s\n", "ffmpeg x11grab -f null", ffmpeg.cpuMs, "(30 fps)");
    std::printf("grabber / floor:  CPU %.2fx  wall %.2fx\n", grabber.cpuMs / floor.cpuMs,
                grabber.wallMs / floor.wallMs);
    if (ffmpeg.cpuMs > 0)
        std::printf("grabber / ffmpeg: CPU %.2fx (target 0.8x)\n", grabber.cpuMs / ffmpeg.cpuMs);

    // Soak: the rectangle that follows a moving pointer, wider than the screen so part of every frame
    // lies past its edge, with the cursor drawn in: every per-frame object is made and released.
    CaptureForm->RectRgnRBtn->setChecked(true);
    CaptureForm->WSpinEdit->setValue(Width + 80);
    CaptureForm->HSpinEdit->setValue(200);
    frame.reset();
    source = PrepareCaptureSurface();
    frame = source ? source->makeFrame() : nullptr;
    if (!frame) {
        std::fprintf(stderr, "the follow-mouse source could not be made\n");
        return 1;
    }
    Resources early;
    int failed = 0;
    // The first tenth lets caches and pools fill, so the two measurements compare a settled
    // process with itself: after 1000 and after 10000 frames by default.
    const int warmUp = soak / 10;
    for (int i = 0; i < soak; ++i) {
        // With no source window the position is absolute on the root window. The strides spread
        // the pointer over the screen: frame 100 puts it at 1780, 980.
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, (i * 37) % Width,
                     (i * 53) % Height);
        // Xlib would otherwise keep the request in its buffer and the pointer would not move
        // before the copy.
        XFlush(display);
        if (!source->copy(*frame)) ++failed;
        if (i + 1 == warmUp) early = measure(display);
    }
    const Resources late = measure(display);
    std::printf("soak: %d frames (%d failed), after %d and after %d:\n", soak, failed, warmUp, soak);
    std::printf("  RSS %ld KiB -> %ld KiB (%+ld)\n", early.rssKb, late.rssKb, late.rssKb - early.rssKb);
    std::printf("  file descriptors %ld -> %ld\n", early.fds, late.fds);
    std::printf("  shared-memory segments %ld -> %ld\n", early.segments, late.segments);
    if (late.xResources >= 0)
        std::printf("  X resources of this process %ld -> %ld\n", early.xResources, late.xResources);
    else
        std::printf("  X resources: the server has no X-Resource extension\n");

    // The frame goes before the source that made it, and the source before the form; the Qt
    // application and the server go last, as main returns.
    frame.reset();
    source.reset();
    form.reset();
    XCloseDisplay(display);
    return 0;
}
