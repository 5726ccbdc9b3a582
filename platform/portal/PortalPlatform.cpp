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

constexpr PixelLayout kFrameLayout{24, 32, 0xff0000, 0x00ff00, 0x0000ff, false};

// A frame in memory, filled from the stream's newest picture.
class MemoryBitmap final : public CaptureBitmap {
  public:
    MemoryBitmap(PortalScreenCapture& screen, int width, int height)
        : screen_(screen), storage_(static_cast<size_t>(width) * 4 * static_cast<size_t>(height)) {
        view_ = {storage_.data(), width, height, width * 4, kFrameLayout};
    }
    bool sharedMemory() const override { return false; }
    const PixelView& pixels() const override { return view_; }
    bool copyFromScreen(int x, int y, Size) override { return screen_.copy(view_, x, y); }

  private:
    PortalScreenCapture& screen_;
    std::vector<uint8_t> storage_;
    PixelView view_;
};

std::string readToken() {
    std::ifstream in(restoreTokenFile());
    std::string token;
    std::getline(in, token);
    return token;
}

// Replaces the kept token with the new one: written aside, readable by the user alone, then renamed.
void keepToken(const std::string& token) {
    const std::string file = restoreTokenFile();
    if (file.empty() || token.empty()) return;
    const std::string folder = file.substr(0, file.rfind('/'));
    mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    const std::string aside = file + ".new";
    const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const std::string line = token + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    if (!written || rename(aside.c_str(), file.c_str()) != 0) unlink(aside.c_str());
}

}  // namespace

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

CaptureChoices portalCaptureChoices(const ScreenCastOffer& offer) {
    CaptureChoices choices;
    // The window list is X11's; the portal's window source is not used yet.
    choices.noWindow = (offer.sourceTypes & kWindow)
                           ? "Recording one window is not possible on Wayland yet: record the entire screen."
                           : "This desktop shares whole screens only, not single windows.";
    // The pointer's place comes only with the cursor as metadata.
    if (!(offer.cursorModes & kMetadata))
        choices.noPointer = "This desktop does not tell programs where the mouse pointer is.";
    choices.noPreview = "A Wayland desktop does not let a program place a window over the screen.";
    return choices;
}

PortalScreenCapture::PortalScreenCapture(const ScreenCastOffer& offer) : offer_(offer) {}

PortalScreenCapture::~PortalScreenCapture() = default;

void PortalScreenCapture::endSession() {
    stream_.reset();
    session_.reset();
}

bool PortalScreenCapture::ensureSession() {
    if (stream_ && stream_->ended().empty() && !session_->closed()) return true;
    endSession();
    why_.clear();
    ScreenCastSession::Request request;
    request.sourceType = kMonitor;
    // The cursor's position and image as metadata, drawn by the program as on X11, where offered.
    request.cursorMode = (offer_.cursorModes & kMetadata) ? kMetadata : kHidden;
    request.restoreToken = readToken();
    session_ = ScreenCastSession::start(request, why_);
    if (!session_ && !request.restoreToken.empty()) {
        // A refused token: the dialog chooses again.
        request.restoreToken.clear();
        why_.clear();
        session_ = ScreenCastSession::start(request, why_);
    }
    if (!session_) return false;
    keepToken(session_->restoreToken());
    stream_ = PipeWireStream::open(session_->takeRemote(), session_->node(), why_);
    if (!stream_) {
        session_.reset();
        return false;
    }
    return true;
}

Size PortalScreenCapture::displaySize() {
    if (!ensureSession()) return {};
    return stream_->size();
}

std::unique_ptr<CaptureBitmap> PortalScreenCapture::createBitmap(int width, int height,
                                                                 CaptureBitmap::Transfer) {
    return std::make_unique<MemoryBitmap>(*this, width < 1 ? 1 : width, height < 1 ? 1 : height);
}

bool PortalScreenCapture::copy(const PixelView& view, int x, int y) {
    if (!stream_) {
        if (why_.empty()) why_ = "The desktop is not sharing the screen.";
        return false;
    }
    if (session_->closed()) {
        why_ = "The desktop stopped sharing the screen.";
        return false;
    }
    if (!stream_->copyNewest(view, x, y)) {
        why_ = stream_->ended();
        return false;
    }
    return true;
}

std::optional<Point> PortalScreenCapture::pointerPosition() {
    return stream_ ? stream_->pointer() : std::nullopt;
}

std::optional<CursorImage> PortalScreenCapture::cursorImage() {
    return stream_ ? stream_->cursor() : std::nullopt;
}

std::unique_ptr<PortalPlatform> PortalPlatform::open(std::string& why) {
    ScreenCastOffer offer;
    if (!readScreenCastOffer(offer, why)) return nullptr;
    return std::unique_ptr<PortalPlatform>(new PortalPlatform(offer));
}

}  // namespace platform::portal
