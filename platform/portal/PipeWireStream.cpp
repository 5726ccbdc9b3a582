// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/PipeWireStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>

// PipeWire's and SPA's macros (listeners, pod builders) cast in C's style where they expand.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace platform::portal {

namespace {

// The format, the first frame: what the compositor sends at once when the stream starts.
constexpr std::chrono::seconds kFirstFrameBound{10};
// Buffers asked of the producer: one held as the newest frame leaves it two to fill.
constexpr int kWantedBuffers = 3;
// The largest cursor bitmap asked for in the metadata.
constexpr int kCursorSide = 256;
// Bytes for the cursor record, the bitmap's header and 4 bytes a pixel: 64 by 64 adds 16384 to the
// two headers. The first factor is widened so that the product is computed as size_t.
constexpr size_t cursorMetaSize(int width, int height) {
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<size_t>(width) * height * 4;
}

// Byte positions of red and blue in a 4-byte pixel of these formats (green is at 1 in all four).
struct Channels {
    int red = 2;
    int blue = 0;
};
// Nothing for other formats: onFormat then ends the stream, while readCursor keeps the bitmap it
// had. The four cases are the formats that open() offers, so a format added there needs its case
// here.
std::optional<Channels> channelsOf(uint32_t format) {
    switch (format) {
        case SPA_VIDEO_FORMAT_BGRx:
        case SPA_VIDEO_FORMAT_BGRA:
            return Channels{2, 0};
        case SPA_VIDEO_FORMAT_RGBx:
        case SPA_VIDEO_FORMAT_RGBA:
            return Channels{0, 2};
        default:
            return std::nullopt;
    }
}

void initialisePipeWire() {
    // The first stream opened initialises the library; a second caller arriving meanwhile waits
    // until that is done.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

// What the PipeWire callbacks and the callers' threads work on together. The listeners hold its
// plain address, so it must stay where it is on the heap until they are removed; PipeWireStream
// owns it by pointer and moves only that pointer.
struct PipeWireStream::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;
    // The shared node's id, which onGlobalRemoved compares with the ids of the objects that
    // disappear.
    uint32_t node = 0;
    // PipeWire links these hooks into its own listener lists, so they must be removed before the
    // objects they listen to are destroyed.
    spa_hook registryListener{};
    spa_hook coreListener{};
    spa_hook streamListener{};

    // Shared with the stream's thread.
    mutable std::mutex mutex;
    // Signalled on a new format, a new frame and the end; open() waits on it for the first
    // picture.
    std::condition_variable changed;
    Size size;
    Channels channels;
    bool formatKnown = false;
    // The newest frame's rows, as the stream gave them (channels as negotiated): in a buffer held from
    // PipeWire until a newer one comes, read in place by every copy, where the stream has buffers to
    // spare; else copied out into kept.
    const uint8_t* rows = nullptr;
    // Bytes from one row to the next. It may exceed width * 4 where the producer pads its rows;
    // rows copied into kept have no padding.
    size_t stride = 0;
    // Null while frames are copied into kept instead. A buffer here is out of the producer's reach
    // until storeFrame swaps it for a newer one.
    pw_buffer* held = nullptr;
    std::vector<uint8_t> kept;
    bool haveFrame = false;
    // The stream's buffers (the PipeWire thread's own). One held leaves the producer the rest; with two
    // or fewer, holding one could leave it none when the screen changes, and the change would be lost.
    int buffers = 0;
    // Empty while the stream runs. Once set it stays, and copyNewest fails from then on.
    std::string endedWhy;
    // Nothing until a buffer brings valid cursor metadata.
    std::optional<Point> pointer;
    // The last bitmap the metadata gave; a buffer without one keeps it.
    std::vector<uint32_t> cursorArgb;
    Size cursorSize;
    Point cursorHotspot;

    ~State() {
        // Stopping the thread comes first, so that no callback runs while its objects are taken
        // apart. The rest goes from the inside out: stream and registry before their core, the
        // core before its context, the loop last. Each pointer is tested because open() may drop a
        // half-built State. The caller must hold neither the loop's lock nor the mutex, since
        // stopping waits for the thread.
        if (loop) pw_thread_loop_stop(loop);
        if (stream) {
            spa_hook_remove(&streamListener);
            pw_stream_destroy(stream);
        }
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }

    void end(std::string why) {
        {
            std::lock_guard lock(mutex);
            // The first reason wins: an error is often followed by a disconnect, whose general
            // message would hide the cause.
            if (endedWhy.empty()) endedWhy = std::move(why);
        }
        changed.notify_all();
    }

    // Takes the negotiated format, then answers with the buffers and metadata wanted for it. Also
    // called when the format changes during the stream, such as on a new screen size.
    void onFormat(const spa_pod* param) {
        spa_video_info_raw info{};
        uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
            mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0)
            return;
        const std::optional<Channels> found = channelsOf(info.format);
        // An empty size must not pass: storeFrame computes with height - 1.
        if (!found || info.size.width == 0 || info.size.height == 0) {
            end("The desktop offered the screen in a pixel format that cannot be recorded.");
            return;
        }
        {
            std::lock_guard lock(mutex);
            size = {static_cast<int>(info.size.width), static_cast<int>(info.size.height)};
            channels = *found;
            // The old rows have the old size and channel order, so copies give black until a frame
            // of the new format arrives.
            rows = nullptr;
            haveFrame = false;
            formatKnown = true;
        }
        changed.notify_all();

        // Shared memory only, a header to see corrupted buffers, and the cursor's metadata.
        uint8_t buffer[1024];
        // The built parameters lie inside buffer, which must therefore live until
        // pw_stream_update_params has returned.
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[3];
        // Three buffers preferred, 2 to 16 accepted. A producer that settles on two makes
        // storeFrame copy frames instead of holding them.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(kWantedBuffers, 2, 16), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        // The size is a range with 64 by 64 as its default, from 1 by 1 up to kCursorSide squared,
        // so the producer can choose the room its cursors need.
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(static_cast<int>(cursorMetaSize(64, 64)),
                                     static_cast<int>(cursorMetaSize(1, 1)),
                                     static_cast<int>(cursorMetaSize(kCursorSide, kCursorSide)))));
        pw_stream_update_params(stream, params, 3);
    }

    void readCursor(spa_buffer* buffer) {
        auto* meta = static_cast<spa_meta_cursor*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        // Without valid metadata the last known pointer and bitmap stay as they are.
        if (!meta || !spa_meta_cursor_is_valid(meta)) return;
        std::lock_guard lock(mutex);
        pointer = Point{meta->position.x, meta->position.y};
        // An offset smaller than the record itself means that no bitmap came along: the pointer
        // moved but kept its shape.
        if (meta->bitmap_offset >= sizeof(spa_meta_cursor)) {
            const auto* bitmap = SPA_PTROFF(meta, meta->bitmap_offset, const spa_meta_bitmap);
            const std::optional<Channels> bitmapChannels = channelsOf(bitmap->format);
            const int width = static_cast<int>(bitmap->size.width),
                      height = static_cast<int>(bitmap->size.height);
            // Bitmaps of an unknown format, an empty or too large size, or rows shorter than their
            // pixels are passed over, and the former shape stays.
            if (bitmapChannels && width > 0 && height > 0 && width <= kCursorSide && height <= kCursorSide &&
                bitmap->stride >= width * 4) {
                const auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, const uint8_t);
                std::vector<uint32_t> argb(static_cast<size_t>(width) * height);
                // Formats without alpha leave the fourth byte undefined, so their pixels are taken
                // as opaque.
                const bool alpha =
                    bitmap->format == SPA_VIDEO_FORMAT_BGRA || bitmap->format == SPA_VIDEO_FORMAT_RGBA;
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        const uint8_t* p = pixels + static_cast<size_t>(y) * bitmap->stride + x * 4;
                        const uint32_t a = alpha ? p[3] : 255u;
                        // Straight alpha in the metadata; the blend takes premultiplied colour.
                        const auto pre = [a](uint8_t c) { return (c * a + 127u) / 255u; };
                        // Packed as alpha, red, green, blue from the top byte down: the BGRA bytes
                        // 0, 0, 255, 255 give 0xFFFF0000, opaque red. Adding 127 rounds to the
                        // nearest value: colour 200 at alpha 128 is (25600 + 127) / 255 = 100.
                        argb[static_cast<size_t>(y) * width + x] =
                            a << 24 | pre(p[bitmapChannels->red]) << 16 | pre(p[1]) << 8 |
                            pre(p[bitmapChannels->blue]);
                    }
                }
                cursorHotspot = {meta->hotspot.x, meta->hotspot.y};
                cursorSize = {width, height};
                cursorArgb = std::move(argb);
            }
        }
    }

    // Runs on the loop's thread for newly arrived buffers. Each buffer dequeued here must be
    // queued again at some time, at once or after being held, or the producer runs out of them.
    void onProcess() {
        // The newest buffer only; older ones go straight back.
        pw_buffer* taken = nullptr;
        // With A, B and C waiting, A and B are given back and C is left in taken.
        while (pw_buffer* next = pw_stream_dequeue_buffer(stream)) {
            if (taken) pw_stream_queue_buffer(stream, taken);
            taken = next;
        }
        if (!taken) return;
        spa_buffer* buffer = taken->buffer;
        // Read before the picture is judged, so a buffer that carries just a pointer movement
        // still counts.
        readCursor(buffer);
        const auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        // A buffer without the header is taken as intact.
        const bool corrupted = header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
        // storeFrame may change taken to the buffer held before, which is null for the first frame
        // held; hence the test before queueing.
        if (!corrupted && buffer->n_datas > 0 && storeFrame(taken, buffer->datas[0])) changed.notify_all();
        // Given back outside the lock, once no copy can read it: this buffer, or the one held before.
        if (taken) pw_stream_queue_buffer(stream, taken);
    }

    // Makes the buffer's picture the newest frame. Where there are spare buffers it is held, and taken
    // becomes the one held before (none at first); else its rows are copied out. False, taken unchanged,
    // when the buffer holds no frame of the negotiated size: skipped.
    bool storeFrame(pw_buffer*& taken, const spa_data& data) {
        // A chunk of size 0 brings no picture, as when only the cursor has changed.
        if (!data.data || !data.chunk || data.chunk->size == 0 ||
            (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            return false;
        std::lock_guard lock(mutex);
        if (!formatKnown) return false;
        const size_t row = static_cast<size_t>(size.width) * 4;
        // Without a positive stride the rows are taken as tightly packed.
        const size_t step = data.chunk->stride > 0 ? static_cast<size_t>(data.chunk->stride) : row;
        // Wraps the offset into the data's size. The lower bound of 1 avoids dividing by zero; a
        // maxsize of 0 is then turned down by the check on needed.
        const size_t offset = data.chunk->offset % std::max<uint32_t>(data.maxsize, 1);
        // The last row needs its pixels but not its padding. For 1920 by 1080 with a stride of
        // 8192, that is 8192 * 1079 + 7680 = 8846848 bytes from the offset.
        const size_t needed = offset + step * static_cast<size_t>(size.height - 1) + row;
        if (step < row || needed > data.maxsize) return false;  // not the negotiated frame
        const auto* source = static_cast<const uint8_t*>(data.data) + offset;
        // The swap is made under the lock that copyNewest holds while reading, so the buffer
        // handed back is no longer being read.
        if (buffers > 2) {
            std::swap(held, taken);  // the one held before is given back
            rows = source;
            stride = step;
        } else {
            // Copied without padding, so that the buffer can go back to the producer at once. The
            // vector keeps its memory from frame to frame while the size stays the same.
            kept.resize(row * static_cast<size_t>(size.height));
            for (int y = 0; y < size.height; ++y)
                std::memcpy(kept.data() + static_cast<size_t>(y) * row,
                            source + static_cast<size_t>(y) * step, row);
            rows = kept.data();
            stride = row;
        }
        haveFrame = true;
        return true;
    }

    // Counted without the lock: adding, removing and storeFrame's reading all happen on the loop's
    // thread.
    void onAddBuffer() { ++buffers; }

    // A buffer going away (a new format, the stream's end) is no longer read.
    void onRemoveBuffer(pw_buffer* buffer) {
        --buffers;
        std::lock_guard lock(mutex);
        // Rows in kept do not depend on any buffer and stay readable. Rows in the held buffer are
        // dropped, and copies give black until the next frame.
        if (held != buffer) return;
        held = nullptr;
        rows = nullptr;
    }
};

namespace {

void onCoreError(void* data, uint32_t id, int, int res, const char* message) {
    auto* state = static_cast<PipeWireStream::State*>(data);
    // EPIPE on the core means that the connection broke. Errors on other objects are passed over
    // here; the stream's own failures reach onStateChanged.
    if (id == PW_ID_CORE && res == -EPIPE)
        state->end("PipeWire went away during the recording.");
    else if (id == PW_ID_CORE)
        state->end(std::string("PipeWire reported an error: ") + (message ? message : "unknown") + ".");
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state now, const char* error) {
    auto* state = static_cast<PipeWireStream::State*>(data);
    // The other states, such as paused, do not end the recording.
    if (now == PW_STREAM_STATE_ERROR)
        state->end(std::string("The screen's stream failed: ") + (error ? error : "unknown error") + ".");
    else if (now == PW_STREAM_STATE_UNCONNECTED)
        state->end("The desktop stopped sharing the screen.");
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    // A null param means that the format was cleared; the last one is kept until the next arrives.
    if (param && id == SPA_PARAM_Format) static_cast<PipeWireStream::State*>(data)->onFormat(param);
}

void onProcess(void* data) {
    static_cast<PipeWireStream::State*>(data)->onProcess();
}

void onAddBuffer(void* data, pw_buffer*) {
    static_cast<PipeWireStream::State*>(data)->onAddBuffer();
}

void onRemoveBuffer(void* data, pw_buffer* buffer) {
    static_cast<PipeWireStream::State*>(data)->onRemoveBuffer(buffer);
}

// The shared node going away is the desktop ending the screencast: the stream itself only pauses.
void onGlobalRemoved(void* data, uint32_t id) {
    auto* state = static_cast<PipeWireStream::State*>(data);
    if (id == state->node) state->end("The desktop stopped sharing the screen.");
}

// PipeWire keeps a pointer to the table, so it must outlive the listeners, here by being static.
// Events not set stay null and are not called.
const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = onGlobalRemoved;
    return events;
}();

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
}();

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    events.add_buffer = onAddBuffer;
    events.remove_buffer = onRemoveBuffer;
    return events;
}();

}  // namespace

// Connects to the PipeWire remote behind fd, starts capturing node and waits for the first
// picture. It owns fd from the call on: the early failures close it by hand, later it belongs to
// the connection. On failure it returns null with the reason in why, and State's destructor takes
// down whatever had been built.
std::unique_ptr<PipeWireStream> PipeWireStream::open(int fd, uint32_t node, std::string& why) {
    initialisePipeWire();
    auto state = std::make_unique<State>();
    state->loop = pw_thread_loop_new("vistrel-screen", nullptr);
    if (!state->loop) {
        close(fd);
        why = "PipeWire could not be started.";
        return nullptr;
    }
    state->context = pw_context_new(pw_thread_loop_get_loop(state->loop), nullptr, 0);
    if (!state->context || pw_thread_loop_start(state->loop) < 0) {
        close(fd);
        why = "PipeWire could not be started.";
        return nullptr;
    }
    // The thread already runs, and PipeWire's objects may be touched from outside it only under
    // this lock. It also holds back the callbacks until node, stream and listeners are in place.
    pw_thread_loop_lock(state->loop);
    state->core = pw_context_connect_fd(state->context, fd, nullptr, 0);  // takes fd, also on failure
    if (state->core) {
        pw_core_add_listener(state->core, &state->coreListener, &kCoreEvents, state.get());
        state->node = node;
        state->registry = pw_core_get_registry(state->core, PW_VERSION_REGISTRY, 0);
        // Capture works without the registry; what would be missing is the notice that the shared
        // node was removed.
        if (state->registry)
            pw_registry_add_listener(state->registry, &state->registryListener, &kRegistryEvents,
                                     state.get());
        state->stream = pw_stream_new(state->core, "grabreel",
                                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                        "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    }
    int connected = -1;
    if (state->stream) {
        pw_stream_add_listener(state->stream, &state->streamListener, &kStreamEvents, state.get());
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        // 1920 by 1080 is merely the default; sizes from 1 by 1 to 16384 by 16384 are accepted. A
        // rate of 0/1 lets in a producer that sends frames at no fixed rate.
        spa_rectangle defaultSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
        spa_fraction defaultRate{0, 1}, minRate{0, 1}, maxRate{1000, 1};
        // In an enum choice the first value is the default and the alternatives follow, so BGRx
        // appears twice and the count is 5 for four formats. BGRx is preferred as copyNewest can
        // copy it without swapping channels.
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)))};
        // MAP_BUFFERS has PipeWire map the shared memory, which gives storeFrame its data pointer.
        // Without the real-time flag, onProcess runs on the loop's thread like the other callbacks
        // and may take the mutex.
        connected = pw_stream_connect(
            state->stream, PW_DIRECTION_INPUT, node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    }
    // Must come before the wait below: the callbacks that bring the first frame cannot run while
    // the loop is locked.
    pw_thread_loop_unlock(state->loop);
    // Still -1 when the core or the stream could not be made, so this covers those failures as
    // well.
    if (connected < 0) {
        why = "The screen's PipeWire stream could not be opened.";
        return nullptr;
    }
    std::unique_lock lock(state->mutex);
    // Waits for both a format and a frame of it, or for an end, which needs no waiting out. The
    // condition is checked again on each wake-up, as a format alone also signals.
    const bool ready = state->changed.wait_for(lock, kFirstFrameBound, [&] {
        return (state->formatKnown && state->haveFrame) || !state->endedWhy.empty();
    });
    // An end counts as failure even if a frame came before it. Not ready means that the time ran
    // out.
    if (!state->endedWhy.empty() || !ready) {
        why = ready ? state->endedWhy
                    : "The desktop sent no picture of the screen within " +
                          std::to_string(kFirstFrameBound.count()) +
                          " seconds (some desktops send one only when something on the screen changes).";
        // The mutex must be free before state is destroyed: the destructor waits for the loop's
        // thread, which may itself be waiting for the mutex.
        lock.unlock();
        return nullptr;
    }
    lock.unlock();
    return std::unique_ptr<PipeWireStream>(new PipeWireStream(std::move(state)));
}

PipeWireStream::PipeWireStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here, where State is complete, as the unique_ptr needs to delete it.
PipeWireStream::~PipeWireStream() = default;

// May change during the stream when a new format is negotiated, so a caller cannot rely on an
// earlier answer.
Size PipeWireStream::size() const {
    std::lock_guard lock(state_->mutex);
    return state_->size;
}

// Copies the part of the newest frame whose top left corner is (x, y) into view, with blue first
// in each pixel. The position may lie partly or wholly outside the frame. False, with view
// untouched, once the stream has ended; before that, a missing frame gives black and true.
bool PipeWireStream::copyNewest(const PixelView& view, int x, int y) {
    // Held for the whole copy, since rows may point into a buffer that storeFrame would otherwise
    // give back meanwhile.
    std::lock_guard lock(state_->mutex);
    if (!state_->endedWhy.empty()) return false;
    const Size size = state_->size;
    const size_t viewRow = static_cast<size_t>(view.width) * 4;
    // For a frame 1920 wide, x = -10 and a view 100 wide: left is 0 and right is 90, so 40 bytes
    // of black come before 360 bytes of picture. At x = 2000 both clamp to 1920 and nothing is
    // inside.
    const int left = std::clamp(x, 0, size.width), right = std::clamp(x + view.width, 0, size.width);
    // Bytes of each row of view that the frame covers: [before, before + inside).
    const size_t before = static_cast<size_t>(std::max(left - x, 0)) * 4;
    const size_t inside = right > left ? static_cast<size_t>(right - left) * 4 : 0;
    const bool swapRedBlue = state_->channels.red != 2;
    for (int row = 0; row < view.height; ++row) {
        uint8_t* target = view.data + static_cast<size_t>(row) * view.bytesPerLine;
        const int sourceRow = y + row;
        // No frame, a row above or below it, or no overlap in width: the whole row is black.
        if (!state_->rows || sourceRow < 0 || sourceRow >= size.height || inside == 0) {
            std::memset(target, 0, viewRow);
            continue;
        }
        // What lies outside the frame is black.
        std::memset(target, 0, before);
        std::memset(target + before + inside, 0, viewRow - before - inside);
        const uint8_t* source =
            state_->rows + static_cast<size_t>(sourceRow) * state_->stride + static_cast<size_t>(left) * 4;
        if (!swapRedBlue) {
            std::memcpy(target + before, source, inside);
            continue;
        }
        uint8_t* out = target + before;
        // Turns red-first pixels into blue-first ones: 10, 20, 30 becomes 30, 20, 10, with the
        // fourth byte set to 255.
        for (size_t i = 0; i < inside; i += 4) {
            out[i] = source[i + 2];
            out[i + 1] = source[i + 1];
            out[i + 2] = source[i];
            out[i + 3] = 255;
        }
    }
    return true;
}

// Empty while the stream runs, else the first reason it ended.
std::string PipeWireStream::ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->endedWhy;
}

std::optional<Point> PipeWireStream::pointer() const {
    std::lock_guard lock(state_->mutex);
    return state_->pointer;
}

std::optional<CursorImage> PipeWireStream::cursor() const {
    std::lock_guard lock(state_->mutex);
    // Needs a position and a bitmap, which may come from different buffers: the newest position is
    // joined with the last shape received.
    if (!state_->pointer || state_->cursorArgb.empty()) return std::nullopt;
    return CursorImage(state_->cursorSize.width, state_->cursorSize.height, state_->cursorHotspot,
                       *state_->pointer, state_->cursorArgb);
}

}  // namespace platform::portal
