// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/PortalPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/portal/PipeWireStream.h"

namespace platform::portal {

namespace {

// Red lies in bits 16 to 23 and blue in the lowest eight, so little-endian memory reads B, G, R,
// x, the row order that copyNewest writes.
constexpr PixelLayout kFrameLayout{24, 32, 0xff0000, 0x00ff00, 0x0000ff, false};

// A frame in memory, filled from the stream's newest picture.
class MemoryBitmap final : public CaptureBitmap {
  public:
    MemoryBitmap(PortalScreenCapture& screen, int width, int height)
        : screen_(screen), storage_(static_cast<size_t>(width) * 4 * static_cast<size_t>(height)) {
        // Rows are packed at 4 bytes a pixel: 1920 by 1080 gives a stride of 7680 and 8,294,400
        // bytes. The view points into storage_, which must therefore never be resized.
        view_ = {storage_.data(), width, height, width * 4, kFrameLayout};
    }
    bool sharedMemory() const override { return false; }
    const PixelView& pixels() const override { return view_; }
    // The size argument is ignored: the whole bitmap is filled each time. The bitmap refers to the
    // capture and must not outlive it.
    bool copyFromScreen(int x, int y, Size) override { return screen_.copy(view_, x, y); }

  private:
    PortalScreenCapture& screen_;
    std::vector<uint8_t> storage_;
    PixelView view_;
};

// A missing file or an empty path yields an empty token, which ensureSession takes as having none.
std::string readToken() {
    std::ifstream in(restoreTokenFile());
    std::string token;
    std::getline(in, token);
    return token;
}

// Replaces the kept token with the new one: written aside, readable by the user alone, then renamed.
void keepToken(const std::string& token) {
    const std::string file = restoreTokenFile();
    // An empty new token leaves the file already kept as it is.
    if (file.empty() || token.empty()) return;
    const std::string folder = file.substr(0, file.rfind('/'));
    // Parent first, then the program's own folder: mkdir makes one level at a time. Results are
    // ignored because the folders usually exist, and a real failure shows when the file is opened.
    mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    const std::string aside = file + ".new";
    // O_TRUNC clears what an interrupted run left in the side file, and O_NOFOLLOW refuses a
    // symbolic link in its place.
    const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const std::string line = token + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    // The rename swaps the file in one step, so a reader finds the old token or the new one, never
    // a part. After a short write or a failed rename the side file is removed and the old token
    // stays.
    if (!written || rename(aside.c_str(), file.c_str()) != 0) unlink(aside.c_str());
}

}  // namespace

// Relative paths are ignored, as the XDG rules ask. HOME=/home/u alone gives
// /home/u/.config/grabreel/screencast-restore-token; with neither variable usable the result is
// empty and nothing is kept.
std::string restoreTokenFile() {
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        config = std::string(home) + "/.config";
    else
        return {};
    return config + "/grabreel/screencast-restore-token";
}

// Each text set here is the reason a choice is missing; those the offer allows stay unset. The
// preview is ruled out whatever the offer says.
CaptureChoices portalCaptureChoices(const ScreenCastOffer& offer) {
    CaptureChoices choices;
    if (!(offer.sourceTypes & kWindow))
        choices.noWindow = "This desktop shares whole screens only, not single windows.";
    // The pointer's place comes only with the cursor as metadata.
    if (!(offer.cursorModes & kMetadata))
        choices.noPointer = "This desktop does not tell programs where the mouse pointer is.";
    choices.noPreview = "A Wayland desktop does not let a program place a window over the screen.";
    return choices;
}

namespace {

// The chosen window's rectangle for each frame, from its running stream: a window that has gone
// (closed, or its sharing stopped) ends the recording rather than opening the dialog again.
class ChosenWindowTracker final : public OuterRectTracker {
  public:
    explicit ChosenWindowTracker(PortalScreenCapture& screen) : screen_(screen) {}
    // Asks through sharedWindowSize, which never starts a session, so a frame cannot bring up the
    // dialog.
    std::optional<Rect> current() override {
        const std::optional<Size> size = screen_.sharedWindowSize();
        if (!size) return std::nullopt;
        return Rect{0, 0, size->width, size->height};
    }

  private:
    PortalScreenCapture& screen_;
};

}  // namespace

std::vector<WindowId> PortalWindowList::topLevelWindows() {
    if (!offered_) return {};
    return {kChosenWindow};
}

std::string PortalWindowList::title(WindowId window) {
    return visible(window) ? "The window chosen in the desktop's dialog" : std::string();
}

std::optional<Rect> PortalWindowList::outerRect(WindowId window) {
    if (!visible(window)) return std::nullopt;
    // May open the dialog and block until it is answered, since windowSize starts a session when
    // none runs. clientRect comes this way too.
    const std::optional<Size> size = screen_.windowSize();
    if (!size) return std::nullopt;
    return Rect{0, 0, size->width, size->height};
}

// The tracker holds a reference to the capture and must not outlive it.
std::unique_ptr<OuterRectTracker> PortalWindowList::trackOuterRect(WindowId) {
    return std::make_unique<ChosenWindowTracker>(screen_);
}

void PortalWindowList::raise(WindowId window) {
    // Called for its side effect alone, so the size is dropped. With a session already running
    // nothing opens, and a failure leaves its reason in the window's source.
    if (visible(window)) screen_.windowSize();
}

PortalScreenCapture::PortalScreenCapture(const ScreenCastOffer& offer) : offer_(offer) {}

// Defined here because the header only declares PipeWireStream, and destroying the unique_ptr
// needs the full type.
PortalScreenCapture::~PortalScreenCapture() = default;

// The stream goes before the session that feeds it. The reason in why is left alone, for
// failureReason to report.
void PortalScreenCapture::endSession(Source& source) {
    source.stream.reset();
    source.session.reset();
}

// Reuses a live session or builds a new one in order: session, token, stream. A source with a
// stream always has a session too, which is why the code here and in copy can use session without
// testing it.
bool PortalScreenCapture::ensureSession(Source& source) {
    if (source.stream && source.stream->ended().empty() && !source.session->closed()) return true;
    endSession(source);
    source.why.clear();
    ScreenCastSession::Request request;
    request.sourceType = source.type;
    // The cursor's position and image as metadata, drawn by the program as on X11, where offered.
    request.cursorMode = (offer_.cursorModes & kMetadata) ? kMetadata : kHidden;
    // Only the screen's choice is remembered. A window request carries no token, so it is not
    // retried below either.
    request.remember = source.type == kMonitor;
    if (request.remember) request.restoreToken = readToken();
    source.session = ScreenCastSession::start(request, source.why);
    // At most two starts: the second runs only if a token was sent, and the first reason is
    // cleared so that why tells of the last attempt.
    if (!source.session && !request.restoreToken.empty()) {
        // A refused token: the dialog chooses again.
        request.restoreToken.clear();
        source.why.clear();
        source.session = ScreenCastSession::start(request, source.why);
    }
    if (!source.session) return false;
    // A restore token serves only once, so its replacement is stored at once, even if the stream
    // then fails to open.
    if (request.remember) keepToken(source.session->restoreToken());
    // The descriptor passes to the stream, which closes it.
    source.stream = PipeWireStream::open(source.session->takeRemote(), source.session->node(), source.why);
    if (!source.stream) {
        // Dropping the session keeps the pairing of stream and session, and stops the sharing that
        // nothing would read.
        source.session.reset();
        return false;
    }
    return true;
}

void PortalScreenCapture::selectSource(WindowId window) {
    windowSelected_ = window != 0;
    // Only what is recorded stays shared: the desktop shows each shared source to the user.
    endSession(windowSelected_ ? screen_ : window_);
}

std::optional<Size> PortalScreenCapture::windowSize() {
    if (!ensureSession(window_)) return std::nullopt;
    return window_.stream->size();
}

// Without a stream the earlier reason stays. Otherwise why is rewritten on each call, and ended()
// being empty while the stream runs is what clears it.
std::optional<Size> PortalScreenCapture::sharedWindowSize() {
    if (!window_.stream) return std::nullopt;
    if (window_.session->closed())
        window_.why = "The desktop stopped sharing the window.";
    else
        window_.why = window_.stream->ended();
    if (!window_.why.empty()) return std::nullopt;
    return window_.stream->size();
}

Size PortalScreenCapture::displaySize() {
    Source& source = selected();
    // On failure the size is the default one, and failureReason tells why.
    if (!ensureSession(source)) return {};
    return source.stream->size();
}

std::unique_ptr<CaptureBitmap> PortalScreenCapture::createBitmap(int width, int height,
                                                                 CaptureBitmap::Transfer) {
    // Sizes below 1 are raised to 1, so 0 by -5 becomes 1 by 1 and the storage is never empty.
    return std::make_unique<MemoryBitmap>(*this, width < 1 ? 1 : width, height < 1 ? 1 : height);
}

// Starts nothing itself: displaySize or windowSize must have opened the source first, so that a
// recording whose sharing ends stops instead of asking again.
bool PortalScreenCapture::copy(const PixelView& view, int x, int y) {
    Source& source = selected();
    const char* shared = windowSelected_ ? "the window" : "the screen";
    if (!source.stream) {
        // A reason left by a failed ensureSession is more exact, so the general one is used only
        // when there is none.
        if (source.why.empty()) source.why = std::string("The desktop is not sharing ") + shared + ".";
        return false;
    }
    if (source.session->closed()) {
        source.why = std::string("The desktop stopped sharing ") + shared + ".";
        return false;
    }
    if (!source.stream->copyNewest(view, x, y)) {
        source.why = source.stream->ended();
        return false;
    }
    return true;
}

std::optional<Point> PortalScreenCapture::pointerPosition() {
    const Source& source = selected();
    // Without a stream there is no position, and asking does not start one.
    return source.stream ? source.stream->pointer() : std::nullopt;
}

std::optional<CursorImage> PortalScreenCapture::cursorImage() {
    const Source& source = selected();
    return source.stream ? source.stream->cursor() : std::nullopt;
}

// Only the portal's offer is read here; sessions start later, on first need.
std::unique_ptr<PortalPlatform> PortalPlatform::open(std::string& why) {
    ScreenCastOffer offer;
    if (!readScreenCastOffer(offer, why)) return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<PortalPlatform>(new PortalPlatform(offer));
}

}  // namespace platform::portal
