// SPDX-License-Identifier: GPL-2.0-or-later
// A full-screen window of one colour for the Wayland tests, changed on command and reported once the
// compositor has shown it. A background changed through swaybg starts a new client per colour, and under
// load a colour could be replaced before it was ever drawn; here each colour is drawn before the next
// is taken.
//
//   wayland-colour WIDTH HEIGHT [RRGGBB]
//
// Reads one RRGGBB per line on standard input; prints "shown N" for the N-th colour (0: the first, from
// the arguments) once the compositor has drawn it, and ends at the end of its input.

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

// Shows one colour at a time in a full-screen Wayland window and prints a line once the compositor
// is done with each. main() binds the globals, makes the window and waits for its first configure;
// after that it polls standard input and the display together. Each colour goes through show(),
// which fills a free shared-memory buffer, commits it and dispatches events until the frame
// callback clears Client::waiting. The listeners run only inside dispatch calls on this one
// thread, so the flags they share with show() and main() need no locking.
template <typename T, void (*Destroy)(T*)>
struct Destroyer {
    void operator()(T* object) const {
        if (object) Destroy(object);
    }
};
// The destroy function is part of the type, so an Owned can start empty and be filled later with
// reset().
template <typename T, void (*Destroy)(T*)>
using Owned = std::unique_ptr<T, Destroyer<T, Destroy>>;

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Unmaps its memory when it goes. The empty state is MAP_FAILED and not null, because that is what
// mmap returns on failure, so a failed result can be stored as it is and asked about with valid().
class Mapping {
  public:
    Mapping() = default;
    Mapping(void* address, size_t size) : address_(address), size_(size) {}
    ~Mapping() {
        if (address_ != MAP_FAILED) ::munmap(address_, size_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    uint32_t* pixels() const { return static_cast<uint32_t*>(address_); }
    bool valid() const { return address_ != MAP_FAILED; }

  private:
    void* address_ = MAP_FAILED;
    size_t size_ = 0;
};

// busy is set when the buffer is committed and cleared by onRelease(); in between the compositor
// may still read the pixels. The listener keeps this struct's address, so it must not move.
struct Buffer {
    Owned<wl_buffer, wl_buffer_destroy> buffer;
    bool busy = false;
};

// Members are destroyed in reverse order, and the declarations rely on it: buffers go before their
// pool, the shell objects before the surface, and the display connection, which all the others
// belong to, goes last.
struct Client {
    Owned<wl_display, wl_display_disconnect> display;
    Owned<wl_registry, wl_registry_destroy> registry;
    Owned<wl_compositor, wl_compositor_destroy> compositor;
    Owned<wl_shm, wl_shm_destroy> shm;
    Owned<xdg_wm_base, xdg_wm_base_destroy> shell;
    Owned<wl_surface, wl_surface_destroy> surface;
    Owned<xdg_surface, xdg_surface_destroy> shellSurface;
    Owned<xdg_toplevel, xdg_toplevel_destroy> toplevel;

    int width = 0, height = 0;
    bool configured = false;
    bool closed = false;
    // Whether the compositor has yet to draw the colour committed last.
    bool waiting = false;

    std::unique_ptr<FileDescriptor> memory;
    std::unique_ptr<Mapping> mapping;
    Owned<wl_shm_pool, wl_shm_pool_destroy> pool;
    Buffer buffers[2];
    int bufferWidth = 0, bufferHeight = 0;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* client = static_cast<Client*>(data);
    const std::string which = interface;
    // Version 4 of wl_compositor is asked for because show() uses wl_surface_damage_buffer, which
    // came with that version.
    if (which == wl_compositor_interface.name)
        client->compositor.reset(
            static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4)));
    else if (which == wl_shm_interface.name)
        client->shm.reset(static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1)));
    else if (which == xdg_wm_base_interface.name)
        client->shell.reset(
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1)));
    (void)version;
}
// Nothing to do, but the entry must be there: libwayland aborts when an event arrives for a null
// listener function.
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {onGlobal, onGlobalRemove};

// A client that leaves pings unanswered may be treated as hung. The answer is only queued here;
// main() flushes before it sleeps.
void onPing(void*, xdg_wm_base* shell, uint32_t serial) {
    xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener kShell = {onPing};

// Ends a configure sequence. The toplevel's size event comes before it, so once configured is
// true, width and height already hold what the compositor asked for.
void onSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    static_cast<Client*>(data)->configured = true;
}
const xdg_surface_listener kShellSurface = {onSurfaceConfigure};

void onToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto* client = static_cast<Client*>(data);
    // Zero leaves the size to the client: the output's, as given.
    if (width > 0 && height > 0) {
        client->width = width;
        client->height = height;
    }
}
void onToplevelClose(void* data, xdg_toplevel*) {
    static_cast<Client*>(data)->closed = true;
}
const xdg_toplevel_listener kToplevel = {onToplevelConfigure, onToplevelClose};

void onRelease(void* data, wl_buffer*) {
    static_cast<Buffer*>(data)->busy = false;
}
const wl_buffer_listener kBuffer = {onRelease};

// The frame callback after the commit comes once the compositor has drawn the output with it (wlroots'
// headless output gives no presentation feedback).
void onFrameDone(void* data, wl_callback* callback, uint32_t) {
    // Ends the wait in show(). Each commit asks for a new callback that no Owned holds, so it is
    // destroyed here.
    static_cast<Client*>(data)->waiting = false;
    wl_callback_destroy(callback);
}
const wl_callback_listener kFrame = {onFrameDone};

// Makes one shared-memory file that holds both buffers, one after the other. At 1280x720 the
// stride is 1280 * 4 = 5120 bytes and one buffer 5120 * 720 = 3686400 bytes, so the file has
// 7372800 bytes and the second buffer starts at 3686400.
bool makeBuffers(Client& client) {
    const int stride = client.width * 4;
    const size_t one = static_cast<size_t>(stride) * static_cast<size_t>(client.height);
    // The old buffers, pool and mapping go before the file behind them is replaced.
    client.buffers[0].buffer.reset();
    client.buffers[1].buffer.reset();
    client.pool.reset();
    client.mapping.reset();
    client.memory = std::make_unique<FileDescriptor>(memfd_create("wayland-colour", MFD_CLOEXEC));
    if (client.memory->get() < 0 || ftruncate(client.memory->get(), static_cast<off_t>(2 * one)) != 0)
        return false;
    client.mapping = std::make_unique<Mapping>(
        mmap(nullptr, 2 * one, PROT_READ | PROT_WRITE, MAP_SHARED, client.memory->get(), 0), 2 * one);
    if (!client.mapping->valid()) return false;
    client.pool.reset(
        wl_shm_create_pool(client.shm.get(), client.memory->get(), static_cast<int32_t>(2 * one)));
    for (int i = 0; i < 2; ++i) {
        Buffer& buffer = client.buffers[i];
        buffer.buffer.reset(wl_shm_pool_create_buffer(client.pool.get(), static_cast<int32_t>(i * one),
                                                      client.width, client.height, stride,
                                                      WL_SHM_FORMAT_XRGB8888));
        buffer.busy = false;
        // The Buffer itself is the listener's data, so a release clears the flag of the right one
        // of the two.
        wl_buffer_add_listener(buffer.buffer.get(), &kBuffer, &buffer);
    }
    client.bufferWidth = client.width;
    client.bufferHeight = client.height;
    return true;
}

// Blocks until events arrive and runs their listeners. False means the connection is lost, and
// callers give up on it.
bool dispatchOnce(Client& client) {
    return wl_display_dispatch(client.display.get()) >= 0;
}

// Draws the colour into a free buffer, commits it and waits until the compositor has drawn it.
bool show(Client& client, uint32_t colour) {
    {
        // The buffer size starts at 0x0, so the first call makes the buffers; later ones do so
        // only after a configure has changed the size.
        if (client.bufferWidth != client.width || client.bufferHeight != client.height)
            if (!makeBuffers(client)) return false;
        int free = -1;
        // Picks 0 or 1, the first buffer that is not busy. With both in the compositor's hands it
        // gives -1, and events are dispatched until a release frees one.
        while ((free = !client.buffers[0].busy ? 0 : !client.buffers[1].busy ? 1 : -1) < 0)
            if (!dispatchOnce(client)) return false;
        Buffer& buffer = client.buffers[free];
        const size_t count = static_cast<size_t>(client.width) * static_cast<size_t>(client.height);
        // Counted in pixels, not bytes: at 1280x720 buffer 1 starts 921600 pixels in, the same
        // place as its byte offset 3686400 in the pool.
        uint32_t* pixels = client.mapping->pixels() + static_cast<size_t>(free) * count;
        // The format ignores the top byte; it is filled with ff. Colour 00ff00 is stored as
        // ff00ff00.
        for (size_t i = 0; i < count; ++i) pixels[i] = 0xff000000u | colour;
        wl_surface_attach(client.surface.get(), buffer.buffer.get(), 0, 0);
        wl_surface_damage_buffer(client.surface.get(), 0, 0, client.width, client.height);
        client.waiting = true;
        // The frame request belongs to the surface's pending state, so it has to come before the
        // commit it is to report on.
        wl_callback_add_listener(wl_surface_frame(client.surface.get()), &kFrame, &client);
        wl_surface_commit(client.surface.get());
        // No release can be missed by setting this after the commit, as listeners run only in the
        // dispatch loop below.
        buffer.busy = true;
        while (client.waiting)
            if (!dispatchOnce(client)) return false;
    }
    return true;
}

// Takes the six characters without a leading #, so ff8000 gives 0xff8000. The length is checked
// because strtoul alone would take fff as well, and the end pointer because it stops quietly at
// the first character it cannot use. On failure colour is left as it was.
bool parseColour(const std::string& text, uint32_t& colour) {
    if (text.size() != 6) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (end != text.c_str() + 6) return false;
    colour = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: wayland-colour WIDTH HEIGHT [RRGGBB]\n");
        return 2;
    }
    Client client;
    client.width = std::atoi(argv[1]);
    client.height = std::atoi(argv[2]);
    uint32_t first = 0;
    if (client.width <= 0 || client.height <= 0 || (argc > 3 && !parseColour(argv[3], first))) {
        std::fprintf(stderr, "wayland-colour: a size and a colour RRGGBB\n");
        return 2;
    }
    client.display.reset(wl_display_connect(nullptr));
    if (!client.display) {
        std::fprintf(stderr, "wayland-colour: no Wayland display\n");
        return 1;
    }
    client.registry.reset(wl_display_get_registry(client.display.get()));
    wl_registry_add_listener(client.registry.get(), &kRegistry, &client);
    // Returns after the compositor has handled the registry request, so onGlobal() has by then run
    // for every global it announced and the check below is meaningful.
    wl_display_roundtrip(client.display.get());
    if (!client.compositor || !client.shm || !client.shell) {
        std::fprintf(stderr, "wayland-colour: the compositor lacks wl_shm or xdg-shell\n");
        return 1;
    }
    xdg_wm_base_add_listener(client.shell.get(), &kShell, &client);
    client.surface.reset(wl_compositor_create_surface(client.compositor.get()));
    client.shellSurface.reset(xdg_wm_base_get_xdg_surface(client.shell.get(), client.surface.get()));
    xdg_surface_add_listener(client.shellSurface.get(), &kShellSurface, &client);
    client.toplevel.reset(xdg_surface_get_toplevel(client.shellSurface.get()));
    xdg_toplevel_add_listener(client.toplevel.get(), &kToplevel, &client);
    xdg_toplevel_set_title(client.toplevel.get(), "wayland-colour");
    xdg_toplevel_set_fullscreen(client.toplevel.get(), nullptr);
    // A commit without a buffer: xdg-shell wants this first, answers with a configure, and allows
    // a buffer to be attached only after that has been acknowledged.
    wl_surface_commit(client.surface.get());
    while (!client.configured)
        if (!dispatchOnce(client)) return 1;

    unsigned shown = 0;
    if (!show(client, first)) return 1;
    std::printf("shown %u\n", shown++);
    // Standard output is fully buffered when it goes to a file or a pipe, and whoever waits for
    // this line would not see it without the flush.
    std::fflush(stdout);

    std::string line;
    for (;;) {
        // Requests queued by listeners, such as a pong, would otherwise stay in the client's
        // buffer while poll sleeps.
        wl_display_flush(client.display.get());
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(client.display.get()), POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (watched[1].revents & (POLLIN | POLLHUP | POLLERR))
            if (!dispatchOnce(client)) return 1;
        if (client.closed) return 0;
        // A closed pipe may report only a hang-up, so that also leads to the read, which then
        // returns 0 and ends the program.
        if (!(watched[0].revents & (POLLIN | POLLHUP))) continue;
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        if (got <= 0) return 0;
        line.append(chunk, static_cast<size_t>(got));
        // A read may bring several lines or part of one. From "ff0000\n00f" the first colour is
        // shown and "00f" stays in line until the rest arrives. The continue below still runs the
        // erase, so a bad line is dropped and does not use up a number.
        for (size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
            uint32_t colour = 0;
            if (!parseColour(line.substr(0, end), colour)) {
                std::fprintf(stderr, "wayland-colour: not a colour: %s\n", line.substr(0, end).c_str());
                continue;
            }
            if (!show(client, colour)) return 1;
            std::printf("shown %u\n", shown++);
            std::fflush(stdout);
        }
    }
}
