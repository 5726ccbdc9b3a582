// SPDX-License-Identifier: GPL-2.0-or-later
// moving_picture WxH [still]: ffmpeg's testsrc2 at 30 frames per second, shown in a borderless window of
// that size at the screen's corner until killed, saying "showing" once the first frame is on the screen.
// The benchmarks record it. With "still" the first frame stays and only a line of text's worth of it
// (480 x 20 pixels) changes, every 200 ms, as in a terminal that writes a line now and then. Each frame goes
// to the X server with one shared-memory put: an SDL window drawn through software OpenGL cost the machine
// two thirds of a core at 1920x1080, taken from the recorders being measured.
//
//   moving_picture 1920x1080
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Fills length bytes from fd; false at the end of the stream.
bool readFully(int fd, char* into, size_t length) {
    while (length > 0) {
        const ssize_t got = read(fd, into, length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// ffmpeg writing raw B, G, R, A frames at their own pace (-re) into a pipe; its read end is returned.
int startSource(int width, int height, pid_t& source) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "fatal", "-re", "-f", "lavfi", "-i"};
    args.insert(args.end(),
                {"testsrc2=size=" + size + ":rate=30", "-f", "rawvideo", "-pix_fmt", "bgra", "pipe:1"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&source, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (spawned != 0) {
        close(ends[0]);
        return -1;
    }
    return ends[0];
}

}  // namespace

int main(int argc, char** argv) {
    int width = 0, height = 0;
    const bool still = argc == 3 && std::string(argv[2]) == "still";
    if ((argc != 2 && !still) || std::sscanf(argv[1], "%dx%d", &width, &height) != 2 || width <= 0 ||
        height <= 0) {
        std::fprintf(stderr, "usage: moving_picture WxH [still]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display || !XShmQueryExtension(display)) {
        std::fprintf(stderr, "moving_picture: no X server with shared memory\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);

    // Override-redirect: no window manager moves it or adds a frame.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, screen);
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0,
                                        static_cast<unsigned>(width), static_cast<unsigned>(height), 0, depth,
                                        InputOutput, visual, CWOverrideRedirect | CWBackPixel, &attributes);
    XStoreName(display, window, "Moving picture");
    XMapRaised(display, window);
    const GC gc = XCreateGC(display, window, 0, nullptr);

    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image || image->bits_per_pixel != 32 || image->bytes_per_line != width * 4) {
        std::fprintf(stderr, "moving_picture: the screen does not keep 32-bit pixels\n");
        return 1;
    }
    const size_t frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    segment.shmid = shmget(IPC_PRIVATE, frameBytes, IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = True;
    if (segment.shmid < 0 || segment.shmaddr == reinterpret_cast<char*>(-1) ||
        !XShmAttach(display, &segment)) {
        std::fprintf(stderr, "moving_picture: no shared-memory segment\n");
        return 1;
    }
    XSync(display, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both sides detach, however this ends

    pid_t source = -1;
    const int frames = startSource(width, height, source);
    if (frames < 0) {
        std::fprintf(stderr, "moving_picture: cannot start ffmpeg\n");
        return 1;
    }
    // The next frame is read only once the server has drawn this one (XSync), so the segment is never
    // written while the server copies from it.
    // The still scene's changing line: under the picture's middle, as wide as fits.
    const int lineWidth = std::min(width, 480), lineHeight = std::min(height, 20);
    const int lineX = (width - lineWidth) / 2, lineY = height / 2 + lineHeight;
    for (int frame = 0; readFully(frames, image->data, frameBytes); ++frame) {
        const bool first = frame == 0;
        if (!still || first) {
            XShmPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), False);
        } else if (frame % 6 == 0) {
            // A new shade each time, so the line changes whatever the test picture shows there.
            for (int row = lineY; row < lineY + lineHeight && row < height; ++row)
                std::memset(image->data + static_cast<size_t>(row) * static_cast<size_t>(width) * 4 +
                                static_cast<size_t>(lineX) * 4,
                            (frame / 6 * 37) & 0xff, static_cast<size_t>(lineWidth) * 4);
            XShmPutImage(display, window, gc, image, lineX, lineY, lineX, lineY,
                         static_cast<unsigned>(lineWidth), static_cast<unsigned>(lineHeight), False);
        } else {
            continue;
        }
        XSync(display, False);
        if (first) {
            std::puts("showing");  // what a caller waits for before recording
            std::fflush(stdout);
        }
    }
    close(frames);
    kill(source, SIGTERM);
    waitpid(source, nullptr, 0);
    XShmDetach(display, &segment);
    image->data = nullptr;  // the segment's, not the heap's
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    XFreeGC(display, gc);
    XCloseDisplay(display);
    return 0;
}
