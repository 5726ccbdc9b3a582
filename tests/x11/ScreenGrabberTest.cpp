// SPDX-License-Identifier: GPL-2.0-or-later
// The grabber against a real X server: frames of the screen, of a window framed by openbox that moves,
// and of the rectangle that follows the pointer, compared with what the server shows; the cursor drawn
// where it belongs, through its alpha; the surface's messages and its resources.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/app/RecordingControl.h"
#include "grabreel/recorder/AviFrameSink.h"
#include "grabreel/recorder/ScreenGrabber.h"
#include "platform/CaptureBitmap.h"
#include "platform/Cursor.h"
#include "platform/PlatformLoader.h"
#include "tests/support/ProgramWindows.h"
#include "tests/support/SharedMemory.h"
#include "tests/support/XServer.h"

// After the Qt and GoogleTest headers, whose names Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>

using platform::Point;
using platform::Rect;
using testsupport::waitUntil;

namespace {

constexpr int ScreenW = 1280;
constexpr int ScreenH = 1024;
constexpr uint32_t Blue = 0x0000ff;

// Every pixel differs from its neighbours, so a frame read from the wrong offset cannot match.
uint32_t pattern(int seed, int x, int y) {
    return static_cast<uint32_t>(((x * 5 + seed) & 0xff) << 16 | ((y * 3 + seed) & 0xff) << 8 |
                                 ((x ^ y) & 0xff));
}

// The test's own connection: it makes the windows and moves the pointer, as another program would.
Display* d = nullptr;

struct TestWindow {
    Window id = 0;
    int width = 0, height = 0;

    TestWindow(int x, int y, int w, int h, bool managed, bool waitUntilShown = true) : width(w), height(h) {
        XSetWindowAttributes a{};
        a.override_redirect = managed ? False : True;
        a.background_pixel = 0;
        id = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                           0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                           &a);
        if (managed) {
            // Placed where asked, so the window manager does not choose.
            XSizeHints hints{};
            hints.flags = USPosition | PPosition;
            hints.x = x;
            hints.y = y;
            XSetWMNormalHints(d, id, &hints);
        }
        XMapWindow(d, id);
        XSync(d, False);
        if (waitUntilShown)
            waitUntil([&] {
                XWindowAttributes attributes;
                return XGetWindowAttributes(d, id, &attributes) && attributes.map_state == IsViewable;
            });
    }
    ~TestWindow() {
        XDestroyWindow(d, id);
        XSync(d, False);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    void fill(const std::function<uint32_t(int, int)>& colour) const {
        XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0, nullptr,
                                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
        image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) XPutPixel(image, x, y, colour(x, y));
        GC gc = XCreateGC(d, id, 0, nullptr);
        XPutImage(d, id, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFreeGC(d, gc);
        XDestroyImage(image);
        XSync(d, False);
    }
};

bool framed(Window window) {
    const auto outer = platform::windowList().outerRect(window),
               client = platform::windowList().clientRect(window);
    return outer && client && outer->top < client->top;
}

// openbox; WindowManager returns once it frames windows.
std::unique_ptr<testsupport::WindowManager> startOpenbox() {
    return std::make_unique<testsupport::WindowManager>(std::getenv("DISPLAY"));
}

// What the server shows, read through the test's own connection; black off the screen.
struct Screenshot {
    std::vector<uint32_t> pixels;
    Screenshot() : pixels(static_cast<size_t>(ScreenW) * ScreenH) {
        XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, ScreenW, ScreenH, AllPlanes, ZPixmap);
        for (int y = 0; y < ScreenH; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(image->data + static_cast<size_t>(y) *
                                                                                  image->bytes_per_line);
            for (int x = 0; x < ScreenW; ++x)
                pixels[static_cast<size_t>(y) * ScreenW + x] = row[x] & 0xffffff;
        }
        XDestroyImage(image);
    }
    uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= ScreenW || y >= ScreenH) return 0;
        return pixels[static_cast<size_t>(y) * ScreenW + x];
    }
};

// What the program records from: the source made as Start makes it, one of its pooled frames, and the
// stream format the sink is given for it.
std::unique_ptr<recording::FrameSource> Source;
std::unique_ptr<recording::CapturedFrame> Frame;
FrameHeaderBlock Header;

// A pixel of the latest copy, as 0xRRGGBB.
uint32_t framePixel(int x, int y) {
    const platform::Rgb c = platform::pixelColour(Frame->pixels(), x, y);
    return static_cast<uint32_t>(c.red) << 16 | static_cast<uint32_t>(c.green) << 8 | c.blue;
}

// One copy into the frame, as a tick takes it.
bool GrabFrame() {
    return Source && Frame && Source->copy(*Frame);
}

void releaseSource() {
    Frame.reset();
    Source.reset();
    Header = {};
}

// Empty when the frame equals the screen from origin on; else where it first differs.
std::string frameDiffers(const Screenshot& screen, Point origin) {
    const BITMAPINFOHEADER& h = Header.info();
    for (int y = 0; y < h.biHeight; ++y)
        for (int x = 0; x < h.biWidth; ++x)
            if (framePixel(x, y) != screen.at(origin.x + x, origin.y + y)) {
                std::ostringstream why;
                why << std::hex << "frame (" << std::dec << x << "," << y << ") = " << std::hex
                    << framePixel(x, y) << ", screen (" << std::dec << origin.x + x << "," << origin.y + y
                    << ") = " << std::hex << screen.at(origin.x + x, origin.y + y);
                return why.str();
            }
    return {};
}

// The program's main window, whose controls the tests set as the wizard would; made once for the suite.
testsupport::ProgramWindows* Windows = nullptr;

void chooseScreen(int left, int top, int width, int height) {
    CaptureForm->FullSRBtn->setChecked(true);
    TargetWindow = 0;
    CaptureForm->RLeft->setValue(left);
    CaptureForm->RTop->setValue(top);
    CaptureForm->RWidth->setValue(width);
    CaptureForm->RHeight->setValue(height);
}

void chooseWindow(platform::WindowId window, int left, int top, int width, int height) {
    chooseScreen(left, top, width, height);
    CaptureForm->SpecRBtn->setChecked(true);
    TargetWindow = window;
}

void chooseFollowMouse(int width, int height) {
    CaptureForm->RectRgnRBtn->setChecked(true);
    TargetWindow = 0;
    CaptureForm->WSpinEdit->setValue(width);
    CaptureForm->HSpinEdit->setValue(height);
}

// What pressing Start does: the source for the controls' settings, a frame for it, its stream format.
void prepareForRecording() {
    releaseSource();
    Source = PrepareCaptureSurface();
    ASSERT_NE(Source, nullptr);
    Frame = Source->makeFrame();
    ASSERT_NE(Frame, nullptr);
    Header = *BuildFrameHeader(Source->format());
}

void movePointer(int x, int y) {
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
    ASSERT_TRUE(waitUntil([&] { return platform::screenCapture().pointerPosition() == Point{x, y}; }));
}

// Grabs until the frame equals the screen from origin on (a window manager may still be drawing its
// frame); the failure names the first difference.
void expectFrameShowsScreen(const std::function<Point()>& origin) {
    std::string why;
    const bool same = waitUntil(
        [&] {
            if (!GrabFrame()) {
                why = "GrabFrame failed";
                return false;
            }
            why = frameDiffers(Screenshot(), origin());
            return why.empty();
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(same) << why;
}

size_t sharedSegmentBytesOfThisProcess() {
    return testsupport::sharedMemoryOfThisProcess().bytes;
}

size_t sharedSegmentsOfThisProcess() {
    return testsupport::sharedMemoryOfThisProcess().segments;
}

class GrabberTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        d = XOpenDisplay(nullptr);
        Windows = new testsupport::ProgramWindows(
            testsupport::ProgramWindows::Options{.overlay = false, .show = false, .prepare = {}});
        ASSERT_NE(HookLibrary, nullptr) << "libhookling.so was not found beside the program";
    }
    static void TearDownTestSuite() {
        delete Windows;
        Windows = nullptr;
        platform::unloadPlatform();
        XCloseDisplay(d);
    }
    void SetUp() override {
        Windows->boxes.clear();
        IncludeCursor = false;
        CaptureWithSharedMemory = true;
    }
    void TearDown() override { releaseSource(); }
};

class GrabberCopyTest : public GrabberTest, public testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        GrabberTest::SetUp();
        CaptureWithSharedMemory = GetParam();
    }
    void expectTransfer() const { EXPECT_EQ(sharedSegmentsOfThisProcess() > 0, GetParam()); }
};

}  // namespace

TEST_P(GrabberCopyTest, EntireScreenAndRegionsOfIt) {
    TestWindow left(0, 0, 300, 200, false), right(ScreenW - 250, ScreenH - 150, 250, 150, false);
    left.fill([](int x, int y) { return pattern(1, x, y); });
    right.fill([](int x, int y) { return pattern(2, x, y); });

    chooseScreen(0, 0, ScreenW, ScreenH);
    prepareForRecording();
    expectTransfer();
    EXPECT_TRUE(Windows->boxes.empty());
    expectFrameShowsScreen([] { return Point{0, 0}; });
    EXPECT_EQ(framePixel(7, 9), pattern(1, 7, 9));
    EXPECT_EQ(framePixel(ScreenW - 1, ScreenH - 1), pattern(2, 249, 149));

    // A region whose right part lies past the screen's edge: the rest is black.
    chooseScreen(ScreenW - 100, 20, 160, 90);
    prepareForRecording();
    expectFrameShowsScreen([] { return Point{ScreenW - 100, 20}; });
    EXPECT_EQ(framePixel(159, 89), 0u);
}

// A fixed area fetches into each pooled frame only what was drawn since that frame was last filled:
// frames filled in an uneven order, between drawings inside, across the edge of and outside the area,
// large and small, must each show the whole area as the screen has it. A copy with nothing drawn in
// the area since the one before says so; any other says it changed.
TEST_P(GrabberCopyTest, PooledFramesFilledInAnyOrderEachShowTheWholeArea) {
    TestWindow background(0, 0, ScreenW, ScreenH, false);
    background.fill([](int x, int y) { return pattern(4, x, y); });
    const Point origin{200, 100};
    chooseScreen(origin.x, origin.y, 400, 300);
    prepareForRecording();
    std::vector<std::unique_ptr<recording::CapturedFrame>> pool;
    pool.push_back(std::move(Frame));
    for (int i = 0; i < 2; ++i) pool.push_back(Source->makeFrame());

    struct Step {
        Rect drawn;  // screen coordinates; empty: nothing drawn
        size_t frame;
        recording::CopyChange change;
    };
    using recording::CopyChange;
    const std::vector<Step> steps = {
        {{}, 0, CopyChange::Changed},  // the first copy
        {{}, 1, CopyChange::Unchanged},
        {{250, 150, 270, 160}, 2, CopyChange::Changed},
        {{}, 2, CopyChange::Unchanged},
        {{590, 390, 640, 420}, 0, CopyChange::Changed},  // across the area's corner
        {{10, 10, 60, 60}, 0, CopyChange::Unchanged},    // outside it
        {{300, 200, 310, 390}, 1, CopyChange::Changed},
        {{200, 100, 600, 300}, 2, CopyChange::Changed},  // most of it
        {{420, 120, 440, 130}, 1, CopyChange::Changed},
        {{}, 0, CopyChange::Unchanged},
        {{210, 380, 230, 400}, 2, CopyChange::Changed},
        {{}, 1, CopyChange::Unchanged},
    };
    GC gc = XCreateGC(d, background.id, 0, nullptr);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.drawn.width() > 0) {
            XSetForeground(d, gc, 0x102030u * static_cast<uint32_t>(i + 1) & 0xffffff);
            XFillRectangle(d, background.id, gc, step.drawn.left, step.drawn.top,
                           static_cast<unsigned>(step.drawn.width()),
                           static_cast<unsigned>(step.drawn.height()));
            XSync(d, False);
        }
        Frame = std::move(pool[step.frame]);
        ASSERT_TRUE(GrabFrame()) << "step " << i;
        EXPECT_EQ(frameDiffers(Screenshot(), origin), "") << "step " << i << ", frame " << step.frame;
        EXPECT_EQ(Source->lastCopyChange(), step.change) << "step " << i;
        pool[step.frame] = std::move(Frame);
    }
    XFreeGC(d, gc);
}

TEST_P(GrabberCopyTest, FollowMouseNearEachEdge) {
    TestWindow background(0, 0, ScreenW, ScreenH, false);
    background.fill([](int x, int y) { return pattern(3, x, y); });
    struct Case {
        Point pointer;
        int width, height;
        Point corner;
    };
    const Case cases[] = {
        {{3, 3}, 320, 200, {0, 0}},
        {{ScreenW - 2, 4}, 320, 200, {ScreenW - 320, 0}},
        {{2, ScreenH - 2}, 320, 200, {0, ScreenH - 200}},
        {{ScreenW - 1, ScreenH - 1}, 320, 200, {ScreenW - 320, ScreenH - 200}},
        {{640, 512}, 321, 201, {480, 412}},
        // Larger than the screen: cut to the screen, which is all of it that is not black.
        {{640, 512}, ScreenW + 120, ScreenH + 76, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pointer " << c.pointer.x << "," << c.pointer.y);
        chooseFollowMouse(c.width, c.height);
        prepareForRecording();
        expectTransfer();
        movePointer(c.pointer.x, c.pointer.y);
        expectFrameShowsScreen([&] { return c.corner; });
    }
    EXPECT_EQ(Header.info().biWidth, ScreenW);
    EXPECT_EQ(Header.info().biHeight, ScreenH);
    EXPECT_EQ(framePixel(0, 0), pattern(3, 0, 0));
}

TEST_P(GrabberCopyTest, WindowFramedByTheWindowManagerFollowedAsItMoves) {
    const auto openbox = startOpenbox();
    TestWindow window(200, 150, 400, 300, true);
    ASSERT_TRUE(waitUntil([&] { return framed(window.id); })) << "no frame around the window";
    const std::optional<Rect> outer = platform::windowList().outerRect(window.id);
    const std::optional<Rect> client = platform::windowList().clientRect(window.id);
    window.fill([](int x, int y) { return pattern(4, x, y); });

    // From 5 right of and 10 below the frame's corner: part frame, part window.
    chooseWindow(window.id, 5, 10, 300, 200);
    prepareForRecording();
    expectTransfer();
    const auto capturedFrom = [&] {
        const Rect now = *platform::windowList().outerRect(window.id);
        return Point{now.left + 5, now.top + 10};
    };
    expectFrameShowsScreen(capturedFrom);
    // The window's own pixel (10, 10), seen through the frame's offset.
    const Point clientInFrame{client->left - outer->left - 5 + 10, client->top - outer->top - 10 + 10};
    EXPECT_EQ(framePixel(clientInFrame.x, clientInFrame.y), pattern(4, 10, 10));

    // Moved, partly past the bottom edge.
    XMoveWindow(d, window.id, 700, ScreenH - 150);
    XSync(d, False);
    ASSERT_TRUE(waitUntil([&] { return platform::windowList().outerRect(window.id) != outer; }));
    ASSERT_TRUE(waitUntil([&] { return platform::windowList().outerRect(window.id)->left > 600; }));
    window.fill([](int x, int y) { return pattern(4, x, y); });
    expectFrameShowsScreen(capturedFrom);
    EXPECT_EQ(framePixel(clientInFrame.x, clientInFrame.y), pattern(4, 10, 10));
    EXPECT_EQ(framePixel(299, 199), 0u);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryAndPlain, GrabberCopyTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("SharedMemory") : std::string("Plain");
                         });

namespace {

// A 16 x 16 cursor with its hotspot at (3, 4): opaque red top-left, half-transparent green top-right
// (premultiplied), transparent below.
constexpr Point Hotspot{3, 4};
uint32_t cursorPixel(int x, int y) {
    if (y >= 8) return 0;
    return x < 8 ? 0xffff0000u : 0x80008000u;
}
// The cursor over the blue test windows: red, green at half over blue, blue.
uint32_t expectedOverBlue(int x, int y) {
    if (y >= 8) return Blue;
    return x < 8 ? 0xff0000u : 0x00807fu;
}

class GrabberCursorTest : public GrabberTest {
  protected:
    static void SetUpTestSuite() {
        GrabberTest::SetUpTestSuite();
        const Window root = DefaultRootWindow(d);
        Pixmap pixmap = XCreatePixmap(d, root, 16, 16, 32);
        XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 32, ZPixmap, 0,
                                     static_cast<char*>(std::malloc(16 * 16 * 4)), 16, 16, 32, 0);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) XPutPixel(image, x, y, cursorPixel(x, y));
        GC gc = XCreateGC(d, pixmap, 0, nullptr);
        XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, 16, 16);
        XFreeGC(d, gc);
        XDestroyImage(image);
        Picture picture =
            XRenderCreatePicture(d, pixmap, XRenderFindStandardFormat(d, PictStandardARGB32), 0, nullptr);
        cursor = XRenderCreateCursor(d, picture, Hotspot.x, Hotspot.y);
        XRenderFreePicture(d, picture);
        XFreePixmap(d, pixmap);
        XDefineCursor(d, root, cursor);
        XSync(d, False);
    }
    static void TearDownTestSuite() {
        XUndefineCursor(d, DefaultRootWindow(d));
        XFreeCursor(d, cursor);
        GrabberTest::TearDownTestSuite();
    }
    void SetUp() override {
        GrabberTest::SetUp();
        IncludeCursor = true;
    }

    static void pointAt(const TestWindow& window, int x, int y) {
        XDefineCursor(d, window.id, cursor);
        Window child = 0;
        int rootX = 0, rootY = 0;
        XTranslateCoordinates(d, window.id, DefaultRootWindow(d), x, y, &rootX, &rootY, &child);
        movePointer(rootX, rootY);
        // The server shows the window's cursor once the pointer is inside it.
        ASSERT_TRUE(waitUntil([&] {
            XFixesCursorImage* shown = XFixesGetCursorImage(d);
            const bool ours =
                shown && shown->width == 16 && shown->xhot == Hotspot.x && shown->yhot == Hotspot.y;
            if (shown) XFree(shown);
            return ours;
        }));
    }

    // The cursor's pixels at `at` in the frame, and blue around them.
    static void expectCursorAt(Point at) {
        for (int y = -1; y <= 16; ++y)
            for (int x = -1; x <= 16; ++x) {
                const bool inside = x >= 0 && y >= 0 && x < 16 && y < 16;
                ASSERT_EQ(framePixel(at.x + x, at.y + y), inside ? expectedOverBlue(x, y) : Blue)
                    << "cursor pixel " << x << "," << y << " at frame " << at.x + x << "," << at.y + y;
            }
    }

    static void grab() { ASSERT_TRUE(GrabFrame()); }

    static Cursor cursor;
};
Cursor GrabberCursorTest::cursor = 0;

}  // namespace

TEST_F(GrabberCursorTest, EntireScreen) {
    TestWindow blue(0, 0, ScreenW, ScreenH, false);
    blue.fill([](int, int) { return Blue; });
    chooseScreen(0, 0, ScreenW, ScreenH);
    prepareForRecording();
    pointAt(blue, 100, 100);
    grab();
    expectCursorAt({100 - Hotspot.x, 100 - Hotspot.y});

    // On the bottom-right pixel only the cursor's top-left corner is inside the frame.
    pointAt(blue, ScreenW - 1, ScreenH - 1);
    grab();
    const Point at{ScreenW - 1 - Hotspot.x, ScreenH - 1 - Hotspot.y};
    for (int y = at.y; y < ScreenH; ++y)
        for (int x = at.x; x < ScreenW; ++x)
            EXPECT_EQ(framePixel(x, y), expectedOverBlue(x - at.x, y - at.y));
}

TEST_F(GrabberCursorTest, WindowRegionFollowedAsTheWindowMoves) {
    const auto openbox = startOpenbox();
    TestWindow blue(150, 120, 500, 400, true);
    ASSERT_TRUE(waitUntil([&] { return framed(blue.id); }));
    blue.fill([](int, int) { return Blue; });
    chooseWindow(blue.id, 8, 30, 320, 200);
    prepareForRecording();

    for (const Point moveTo : {Point{150, 120}, Point{420, 300}}) {
        XMoveWindow(d, blue.id, moveTo.x, moveTo.y);
        XSync(d, False);
        // The frame's corner goes where the window was asked to go.
        ASSERT_TRUE(waitUntil([&] {
            const auto outer = platform::windowList().outerRect(blue.id);
            return outer && outer->left == moveTo.x && outer->top == moveTo.y;
        }));
        blue.fill([](int, int) { return Blue; });
        pointAt(blue, 100, 80);
        grab();
        const Rect outer = *platform::windowList().outerRect(blue.id);
        const Point hotspotAt = *platform::screenCapture().pointerPosition();
        expectCursorAt(
            {hotspotAt.x - (outer.left + 8) - Hotspot.x, hotspotAt.y - (outer.top + 30) - Hotspot.y});
    }
}

TEST_F(GrabberCursorTest, FollowMouse) {
    TestWindow blue(0, 0, ScreenW, ScreenH, false);
    blue.fill([](int, int) { return Blue; });
    chooseFollowMouse(320, 200);
    prepareForRecording();
    pointAt(blue, 640, 512);
    grab();
    expectCursorAt({160 - Hotspot.x, 100 - Hotspot.y});
    // Clamped at the left edge: the rectangle starts at 0, the cursor keeps its screen place.
    pointAt(blue, 40, 512);
    grab();
    expectCursorAt({40 - Hotspot.x, 100 - Hotspot.y});
}

TEST_F(GrabberCursorTest, NotDrawnWhenLeftOutOrWhenTheWindowCannotBeRead) {
    TestWindow blue(0, 0, ScreenW, ScreenH, false);
    blue.fill([](int, int) { return Blue; });
    pointAt(blue, 100, 100);

    IncludeCursor = false;
    chooseScreen(0, 0, 300, 300);
    prepareForRecording();
    grab();
    expectFrameShowsScreen([] { return Point{0, 0}; });
    EXPECT_EQ(framePixel(100, 100), Blue);

    // The window mode without a window: the screen is copied, the cursor has no place.
    IncludeCursor = true;
    chooseWindow(0, 0, 0, 300, 300);
    prepareForRecording();
    grab();
    EXPECT_EQ(framePixel(100, 100), Blue);
}

TEST_F(GrabberTest, ASourceHoldsOnlyItsFramesAndLetsThemGo) {
    chooseScreen(0, 0, 640, 480);
    std::unique_ptr<recording::FrameSource> source = PrepareCaptureSurface();
    ASSERT_TRUE(source);
    EXPECT_EQ(sharedSegmentsOfThisProcess(), 0u) << "the test copy's image is gone";
    std::unique_ptr<recording::CapturedFrame> first = source->makeFrame(), second = source->makeFrame();
    EXPECT_EQ(sharedSegmentsOfThisProcess(), 2u) << "one shared image a frame";
    first.reset();
    second.reset();
    source.reset();
    EXPECT_EQ(sharedSegmentsOfThisProcess(), 0u);
    EXPECT_TRUE(Windows->boxes.empty());
}

// Sizes from the largest the fields take: the surface is never larger than the screen, and only what
// one frame needs is taken for it.
TEST_F(GrabberTest, AreasLargerThanTheScreenAreCutToItBeforeAnyMemoryIsTaken) {
    TestWindow window(900, 700, 300, 200, false);
    struct Case {
        const char* what;
        std::function<void()> choose;
        Rect captureRect;
    };
    const Case cases[] = {
        {"follow mouse", [] { chooseFollowMouse(65536, 65536); }, {0, 0, ScreenW, ScreenH}},
        {"follow mouse, one side", [] { chooseFollowMouse(320, 65536); }, {0, 0, 320, ScreenH}},
        {"window region",
         [&] { chooseWindow(window.id, 7, 9, 65535, 65536); },
         {7, 9, 7 + ScreenW, 9 + ScreenH}},
        {"screen region",
         [] { chooseScreen(65536, 65536, 65535, 65536); },
         {65536, 65536, 65536 + ScreenW, 65536 + ScreenH}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Windows->boxes.clear();
        c.choose();
        prepareForRecording();
        EXPECT_TRUE(Windows->boxes.empty());
        EXPECT_EQ(CaptureRect, c.captureRect);
        EXPECT_EQ(Frame->pixels().width, c.captureRect.width());
        EXPECT_EQ(Frame->pixels().height, c.captureRect.height());
        const size_t frameBytes = Header.info().biSizeImage;
        EXPECT_EQ(frameBytes, static_cast<size_t>(c.captureRect.width()) * c.captureRect.height() * 4);
        EXPECT_EQ(sharedSegmentBytesOfThisProcess(), frameBytes);
        ASSERT_TRUE(GrabFrame());
    }
    // The region lies wholly off the screen: black.
    EXPECT_EQ(framePixel(0, 0), 0u);
}

// The platform these frames were first made on gives a 1 x 1 bitmap for an empty area; so does this
// one, and a window region with no window chosen still records.
TEST_F(GrabberTest, AnEmptyAreaGivesOnePixel) {
    const Rect empty[] = {{0, 0, 0, 0}, {0, 0, 0, 100}, {5, 5, 205, 5}};
    for (const Rect& area : empty) {
        Windows->boxes.clear();
        chooseWindow(0, area.left, area.top, area.width(), area.height());
        prepareForRecording();
        EXPECT_TRUE(Windows->boxes.empty());
        ASSERT_EQ(Frame->pixels().width, 1);
        ASSERT_EQ(Frame->pixels().height, 1);
        EXPECT_EQ(Header.info().biSizeImage, 4u);
        EXPECT_TRUE(GrabFrame());
    }
}

TEST_F(GrabberTest, FailuresShowTheirMessageAndNoFrameIsTaken) {
    // A window that has gone: the test copy fails.
    Window gone = 0;
    {
        TestWindow window(10, 10, 50, 50, false);
        gone = window.id;
    }
    Windows->boxes.clear();
    chooseWindow(gone, 0, 0, 50, 50);
    Source = PrepareCaptureSurface();
    EXPECT_FALSE(Source);
    ASSERT_EQ(Windows->boxes.size(), 1u);
    EXPECT_EQ(Windows->boxes[0].text, "Failed to copy screen image into memory.");
    EXPECT_EQ(Windows->boxes[0].caption, "BitBlt Failed");
    EXPECT_EQ(Windows->boxes[0].flags, MB_OK | MB_ICONERROR);
    EXPECT_FALSE(GrabFrame());
}
