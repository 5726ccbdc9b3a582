// SPDX-License-Identifier: GPL-2.0-or-later
// A ScreenCast back end for the tests' desktop that offers a window as well as the monitor, which
// xdg-desktop-portal-wlr refuses: the portal front end finds it through a .portal file
// (WaylandDesktop::Options::screenCastBackend). Every source is a PipeWire stream of one solid colour, a
// monitor of --monitor-size WxH (1280x720) and a window of --window-size WxH (640x400), so a test sees
// which it got. Like a compositor it sends a frame only when the picture changes, and never loses the
// newest change. The test drives it through its own interface:
//   org.vistrel.test.ScreenCast.Paint(s "#rrggbb") -> u   the new colour, once every running stream has
//                                                         handed it to PipeWire; how many streams
//   org.vistrel.test.ScreenCast.EndSessions() -> u        sharing stopped from the desktop: every session
//                                                         closed (Session.Closed), its stream gone; how many
//   org.vistrel.test.ScreenCast.LastSourceTypes() -> u    the types the last SelectSources asked for (0:
//   none)
//   org.vistrel.test.ScreenCast.SetStartAnswer(u)         Start answers this from now on (0 shares, 1 is the
//                                                         dialog refused, 2 fails)
//   org.vistrel.test.ScreenCast.MovePointer(i x, i y) -> u the pointer there, sent as in Paint; how many
//                                                         streams
// A session that asks for the cursor as metadata gets the pointer's place on its source and its image, a
// 16 x 16 opaque white square with its hotspot at the top-left corner, in every frame.
// Each call is logged on stdout for the test's report.

#include <gio/gio.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/wayland/PortalBackendService.h"

// PipeWire's and SPA's macros (listeners, pod builders) cast in C's style where they expand.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace {

constexpr const char* kBusName = "org.freedesktop.impl.portal.desktop.vistrelcast";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr guint32 kMonitor = 1, kWindow = 2;
constexpr guint32 kCursorHidden = 1, kCursorEmbedded = 2, kCursorMetadata = 4;
// The cursor's image in the metadata: a square of opaque white.
constexpr int kCursorSide = 16;
constexpr int kCursorMetaSize =
    static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + kCursorSide * kCursorSide * 4;
// While a stream owes PipeWire a picture (no free buffer, or the last one not yet taken by the graph).
constexpr int kRetryMilliseconds = 5;
// Tries to wait for a confirming cycle to finish before it is pushed again, and the cycles that confirm.
constexpr int kConfirmTries = 20;
constexpr int kConfirmRounds = 2;

constexpr const char* kInterfaces = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.vistrel.test.ScreenCast">
    <method name="Paint">
      <arg type="s" name="colour" direction="in"/>
      <arg type="u" name="streams" direction="out"/>
    </method>
    <method name="EndSessions">
      <arg type="u" name="sessions" direction="out"/>
    </method>
    <method name="LastSourceTypes">
      <arg type="u" name="types" direction="out"/>
    </method>
    <method name="SetStartAnswer">
      <arg type="u" name="response" direction="in"/>
    </method>
    <method name="MovePointer">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
      <arg type="u" name="streams" direction="out"/>
    </method>
  </interface>
</node>)xml";

constexpr const char* kSessionInterface = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

struct Size {
    int width = 0, height = 0;
};

struct Backend;

// One source's PipeWire stream. Its fields past the pointers are the PipeWire thread's, read elsewhere
// only under the thread loop's lock.
struct Stream {
    Backend* backend = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    Size size;
    bool cursorMetadata = false;
    uint32_t node = SPA_ID_INVALID;
    bool failed = false;
    bool streaming = false;
    uint64_t sequence = 0;
    // The picture's generation last queued, and last known to have reached the consumer (0: none since
    // it started).
    uint64_t queued = 0, delivered = 0;
    // Whether the graph has taken the frame queued; cycles finished (trigger_done), their count when the
    // confirming cycle was pushed, the tries since, and the confirming cycles seen.
    bool taken = false;
    uint64_t cyclesDone = 0, doneAtConfirm = 0;
    int confirmTries = 0, confirmed = 0;
    // For the log: frames sent, tries that found no free buffer, pushes repeated.
    unsigned frames = 0, noBuffer = 0, pushedAgain = 0;
};

struct Session {
    guint registration = 0;
    guint32 types = kMonitor;
    guint32 persistMode = 0;
    guint32 cursorMode = kCursorHidden;
    std::unique_ptr<Stream> stream;
    GDBusMethodInvocation* start = nullptr;  // Start, answered once the stream has its node
    guint32 sourceType = kMonitor;
};

struct PendingPaint {
    GDBusMethodInvocation* invocation;
    uint64_t generation;
    std::vector<Stream*> streams;  // running when it was painted
};

struct Backend {
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* interfaces = nullptr;
    GDBusNodeInfo* sessionInterface = nullptr;
    GMainLoop* loop = nullptr;
    std::map<std::string, Session> sessions;
    std::vector<PendingPaint> paints;
    // The sessions' streams as the PipeWire thread sees them, under the thread loop's lock.
    std::vector<Stream*> streams;
    guint32 lastSourceTypes = 0;
    guint32 startAnswer = 0;
    Size monitorSize{1280, 720}, windowSize{640, 400};

    pw_thread_loop* pipewire = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_source* pump = nullptr;   // runs pumpAll on the PipeWire thread
    spa_source* retry = nullptr;  // the same, a little later
    // The picture, under the thread loop's lock: its colour (B, G, R, x) and generation.
    uint8_t colour[4] = {0, 0, 0, 255};
    int pointerX = 0, pointerY = 0;
    uint64_t generation = 1;
    // Whether the main loop has been asked to look at the streams again (PipeWire thread).
    bool woken = false;
};

using portalbackend::say;

GVariant* answer(guint32 response, GVariant* results = nullptr) {
    if (!results) results = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    return g_variant_new("(u@a{sv})", response, results);
}

bool parseSize(const char* text, Size& size) {
    int width = 0, height = 0;
    char end = 0;
    if (std::sscanf(text, "%dx%d%c", &width, &height, &end) != 2 || width <= 0 || height <= 0) return false;
    size = {width, height};
    return true;
}

// --- The PipeWire thread ---

gboolean onStreamsChanged(gpointer data);

// Asks the main loop to look at the streams (Start waiting for a node, Paint for its pictures).
void wakeMainLoop(Backend& backend) {
    if (backend.woken) return;
    backend.woken = true;
    g_idle_add(onStreamsChanged, &backend);
}

// Pushes a graph cycle whose end (trigger_done, emitted when the stream finds nothing left to hand on)
// tells that what it handed on before has been taken.
void startConfirmRound(Stream& s) {
    s.doneAtConfirm = s.cyclesDone;
    s.confirmTries = 0;
    pw_stream_trigger_process(s.stream);
}

// The pointer's place and the cursor's image into the buffer's metadata, where the consumer took it.
void writeCursor(const Backend& backend, spa_buffer& buffer) {
    auto* cursor =
        static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, kCursorMetaSize));
    if (!cursor) return;
    cursor->id = 1;
    cursor->flags = 0;
    cursor->position = {backend.pointerX, backend.pointerY};
    cursor->hotspot = {0, 0};
    cursor->bitmap_offset = sizeof(spa_meta_cursor);
    auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
    bitmap->format = SPA_VIDEO_FORMAT_BGRA;
    bitmap->size = {kCursorSide, kCursorSide};
    bitmap->stride = kCursorSide * 4;
    bitmap->offset = sizeof(spa_meta_bitmap);
    std::memset(SPA_PTROFF(bitmap, bitmap->offset, uint8_t), 0xff, kCursorSide * kCursorSide * 4);
}

// Sends the newest picture where a stream lacks it, one frame at a time: queued, pushed until the graph
// has taken it from the stream (a push while the graph is still busy leaves it waiting), then confirmed
// by whole cycles that found it taken, two so that the end of an earlier cycle reported late cannot pass
// for one. Without a free buffer, or while a frame is on its way, it is tried again shortly rather than
// left for the next change, which may never come. True while the stream still owes PipeWire something.
bool pumpStream(Stream& s) {
    Backend& backend = *s.backend;
    if (!s.streaming) return false;
    if (s.delivered == s.queued) {
        if (s.queued == backend.generation) return false;
        pw_buffer* buffer = pw_stream_dequeue_buffer(s.stream);
        if (!buffer) {
            ++s.noBuffer;
            return true;
        }
        if (buffer->buffer->n_datas == 0 || !buffer->buffer->datas[0].data) {
            if (buffer->buffer->n_datas > 0)
                buffer->buffer->datas[0].chunk->size = 0;  // skipped by the consumer
            pw_stream_queue_buffer(s.stream, buffer);
            return true;
        }
        spa_data& data = buffer->buffer->datas[0];
        const uint32_t stride = static_cast<uint32_t>(s.size.width) * 4;
        auto* rows = static_cast<uint8_t*>(data.data);
        for (size_t i = 0; i < static_cast<size_t>(stride) * s.size.height; i += 4)
            std::memcpy(rows + i, backend.colour, 4);
        data.chunk->offset = 0;
        data.chunk->stride = static_cast<int32_t>(stride);
        data.chunk->size = stride * static_cast<uint32_t>(s.size.height);
        data.chunk->flags = 0;
        auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (header) {
            header->flags = 0;
            header->offset = 0;
            header->seq = s.sequence++;
            header->pts = static_cast<int64_t>(g_get_monotonic_time()) * 1000;
            header->dts_offset = 0;
        }
        if (s.cursorMetadata) writeCursor(backend, *buffer->buffer);
        pw_stream_queue_buffer(s.stream, buffer);
        s.queued = backend.generation;
        s.taken = false;
        s.confirmed = 0;
        ++s.frames;
        pw_stream_trigger_process(s.stream);
        return true;
    }
    if (!s.taken) {
        pw_time time{};
        pw_stream_get_time_n(s.stream, &time, sizeof time);
        if (time.queued_buffers > 0) {
            pw_stream_trigger_process(s.stream);
            ++s.pushedAgain;
            return true;
        }
        s.taken = true;
        startConfirmRound(s);
        return true;
    }
    if (s.cyclesDone > s.doneAtConfirm) {
        if (++s.confirmed < kConfirmRounds) {
            startConfirmRound(s);
            return true;
        }
        s.delivered = s.queued;
        wakeMainLoop(backend);
        return pumpStream(s);  // a newer picture, if any, at once
    }
    // A cycle may not finish (the consumer still busy): pushed again.
    if (++s.confirmTries > kConfirmTries) {
        ++s.pushedAgain;
        startConfirmRound(s);
    }
    return true;
}

void pumpAll(void* data, uint64_t) {
    auto& backend = *static_cast<Backend*>(data);
    bool owed = false;
    for (Stream* s : backend.streams) owed = pumpStream(*s) || owed;
    timespec later{0, owed ? kRetryMilliseconds * 1000000L : 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(backend.pipewire), backend.retry, &later, nullptr, false);
}

void onRetry(void* data, uint64_t) {
    pumpAll(data, 0);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state now, const char* error) {
    auto& s = *static_cast<Stream*>(data);
    say(std::string("stream ") + pw_stream_state_as_string(now) + (error ? std::string(": ") + error : ""));
    if (now == PW_STREAM_STATE_ERROR) s.failed = true;
    if (now == PW_STREAM_STATE_PAUSED || now == PW_STREAM_STATE_STREAMING)
        s.node = pw_stream_get_node_id(s.stream);
    const bool streaming = now == PW_STREAM_STATE_STREAMING;
    if (streaming && !s.streaming) s.queued = s.delivered = 0;  // a new consumer gets the picture at once
    s.streaming = streaming;
    if (streaming) pumpAll(s.backend, 0);
    wakeMainLoop(*s.backend);
}

void onTriggerDone(void* data) {
    ++static_cast<Stream*>(data)->cyclesDone;
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto& s = *static_cast<Stream*>(data);
    if (!param || id != SPA_PARAM_Format) return;
    // Shared memory that PipeWire allocates and maps, a header for each frame, and the cursor where the
    // session asked for it as metadata.
    const int stride = s.size.width * 4;
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[3];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(stride * s.size.height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size, SPA_POD_Int(kCursorMetaSize)));
    pw_stream_update_params(s.stream, params, s.cursorMetadata ? 3 : 2);
}

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.trigger_done = onTriggerDone;
    return events;
}();

// --- The main loop (D-Bus) ---

// A driving stream of the source's size; null when PipeWire refused it. Under the thread loop's lock.
std::unique_ptr<Stream> makeStream(Backend& backend, Size size, guint32 sourceType, bool cursorMetadata) {
    auto s = std::make_unique<Stream>();
    s->backend = &backend;
    s->size = size;
    s->cursorMetadata = cursorMetadata;
    s->stream =
        pw_stream_new(backend.core, sourceType == kWindow ? "vistrel-test-window" : "vistrel-test-monitor",
                      pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME,
                                        "vistrel-test-screencast", nullptr));
    if (!s->stream) return nullptr;
    pw_stream_add_listener(s->stream, &s->listener, &kStreamEvents, s.get());
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle rectangle{static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)};
    spa_fraction rate{0, 1};
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&rectangle), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
    if (pw_stream_connect(s->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                          params, 1) < 0) {
        spa_hook_remove(&s->listener);
        pw_stream_destroy(s->stream);
        return nullptr;
    }
    backend.streams.push_back(s.get());
    return s;
}

// Under the thread loop's lock.
void destroyStream(Backend& backend, std::unique_ptr<Stream>& s) {
    if (!s) return;
    say("stream sent " + std::to_string(s->frames) + " frame(s); no free buffer " +
        std::to_string(s->noBuffer) + " time(s), pushed again " + std::to_string(s->pushedAgain) +
        " time(s)");
    for (PendingPaint& paint : backend.paints) std::erase(paint.streams, s.get());
    std::erase(backend.streams, s.get());
    spa_hook_remove(&s->listener);
    pw_stream_destroy(s->stream);
    s.reset();
}

// Ends a session: its stream, its object, an unanswered Start. Closed is emitted when the desktop ends
// it, not when the front end asked.
// path by value: the caller's may be the key erased here.
void closeSession(Backend& backend, const std::string path, bool emitClosed) {
    const auto found = backend.sessions.find(path);
    if (found == backend.sessions.end()) return;
    Session& session = found->second;
    pw_thread_loop_lock(backend.pipewire);
    destroyStream(backend, session.stream);
    pw_thread_loop_unlock(backend.pipewire);
    if (session.start) g_dbus_method_invocation_return_value(session.start, answer(2));
    if (emitClosed)
        g_dbus_connection_emit_signal(backend.bus, nullptr, path.c_str(),
                                      "org.freedesktop.impl.portal.Session", "Closed", nullptr, nullptr);
    g_dbus_connection_unregister_object(backend.bus, session.registration);
    backend.sessions.erase(found);
    say(std::string(emitClosed ? "ended " : "closed ") + path);
}

// Answers what the PipeWire thread has made ready: Start once its stream has a node, Paint once every
// stream running at the call has handed the picture to PipeWire.
gboolean onStreamsChanged(gpointer data) {
    auto& backend = *static_cast<Backend*>(data);
    pw_thread_loop_lock(backend.pipewire);
    backend.woken = false;
    std::vector<std::string> failed;
    for (auto& [path, session] : backend.sessions) {
        if (!session.stream) continue;
        const Stream& s = *session.stream;
        if (s.failed) {
            failed.push_back(path);
            continue;
        }
        if (!session.start || s.node == SPA_ID_INVALID) continue;
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "source_type", g_variant_new_uint32(session.sourceType));
        g_variant_builder_add(&properties, "{sv}", "size",
                              g_variant_new("(ii)", s.size.width, s.size.height));
        g_variant_builder_add(&properties, "{sv}", "position", g_variant_new("(ii)", 0, 0));
        GVariantBuilder streams;
        g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
        g_variant_builder_add(&streams, "(ua{sv})", s.node, &properties);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
        GDBusMethodInvocation* invocation = session.start;
        session.start = nullptr;
        g_dbus_method_invocation_return_value(invocation, answer(0, g_variant_builder_end(&results)));
        say("started " + path + " as node " + std::to_string(s.node) + " (" + std::to_string(s.size.width) +
            "x" + std::to_string(s.size.height) + ")");
    }
    std::vector<std::pair<GDBusMethodInvocation*, guint32>> painted;
    std::erase_if(backend.paints, [&](const PendingPaint& paint) {
        guint32 delivered = 0;
        for (const Stream* s : paint.streams) {
            if (s->streaming && s->delivered < paint.generation) return false;
            if (s->delivered >= paint.generation) ++delivered;
        }
        painted.emplace_back(paint.invocation, delivered);
        return true;
    });
    pw_thread_loop_unlock(backend.pipewire);
    // A stream that failed while starting refuses Start (the front end then closes the session); one
    // that failed later ends its session as the desktop would.
    for (const std::string& path : failed) {
        Session& session = backend.sessions.at(path);
        say("the stream of " + path + " failed");
        if (session.start) {
            pw_thread_loop_lock(backend.pipewire);
            destroyStream(backend, session.stream);
            pw_thread_loop_unlock(backend.pipewire);
            g_dbus_method_invocation_return_value(session.start, answer(2));
            session.start = nullptr;
        } else {
            closeSession(backend, path, true);
        }
    }
    for (const auto& [invocation, streams] : painted) {
        say("painted in " + std::to_string(streams) + " stream(s)");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", streams));
    }
    return G_SOURCE_REMOVE;
}

void onSessionCall(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                   GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto& backend = *static_cast<Backend*>(data);
    const std::string session = path;
    if (std::string(method) == "Close") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        closeSession(backend, session, false);
        return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
}

GVariant* onSessionProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GError**, gpointer) {
    return g_variant_new_uint32(1);
}

// The picture changed: every running stream sends it, and the call is answered once they all have.
// Under the thread loop's lock, which it lets go.
void sendNewPicture(Backend& backend, GDBusMethodInvocation* invocation) {
    PendingPaint pending{invocation, ++backend.generation, {}};
    for (auto& [path, session] : backend.sessions)
        if (session.stream && session.stream->streaming) pending.streams.push_back(session.stream.get());
    backend.paints.push_back(pending);
    pw_loop_signal_event(pw_thread_loop_get_loop(backend.pipewire), backend.pump);
    // With no stream running the answer is ready at once.
    backend.woken = true;
    g_idle_add(onStreamsChanged, &backend);
    pw_thread_loop_unlock(backend.pipewire);
}

void paint(Backend& backend, const gchar* text, GDBusMethodInvocation* invocation) {
    unsigned red = 0, green = 0, blue = 0;
    char end = 0;
    if (std::strlen(text) != 7 || std::sscanf(text, "#%2x%2x%2x%c", &red, &green, &blue, &end) != 3) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                   "a colour is #rrggbb");
        return;
    }
    pw_thread_loop_lock(backend.pipewire);
    backend.colour[0] = static_cast<uint8_t>(blue);
    backend.colour[1] = static_cast<uint8_t>(green);
    backend.colour[2] = static_cast<uint8_t>(red);
    sendNewPicture(backend, invocation);
    say(std::string("paint ") + text);
}

void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methodName,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& backend = *static_cast<Backend*>(data);
    const std::string method = methodName;
    if (method == "CreateSession") {
        const gchar* path = nullptr;
        g_variant_get_child(parameters, 1, "&o", &path);
        static const GDBusInterfaceVTable sessionTable = {onSessionCall, onSessionProperty, nullptr, {}};
        GError* error = nullptr;
        const guint registration =
            g_dbus_connection_register_object(backend.bus, path, backend.sessionInterface->interfaces[0],
                                              &sessionTable, &backend, nullptr, &error);
        if (!registration) {
            say(std::string("no session at ") + path + ": " + error->message);
            g_error_free(error);
            g_dbus_method_invocation_return_value(invocation, answer(2));
            return;
        }
        backend.sessions[path].registration = registration;
        say(std::string("session ") + path);
        g_dbus_method_invocation_return_value(invocation, answer(0));
        return;
    }
    if (method == "SelectSources") {
        const gchar* path = nullptr;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&o&o&s@a{sv})", nullptr, &path, nullptr, &options);
        const auto session = backend.sessions.find(path);
        guint32 types = kMonitor, persistMode = 0, cursorMode = kCursorHidden;
        g_variant_lookup(options, "types", "u", &types);
        g_variant_lookup(options, "persist_mode", "u", &persistMode);
        g_variant_lookup(options, "cursor_mode", "u", &cursorMode);
        g_variant_unref(options);
        backend.lastSourceTypes = types;
        say("sources " + std::to_string(types) + " (persist mode " + std::to_string(persistMode) + ") for " +
            path);
        if (session == backend.sessions.end() || !(types & (kMonitor | kWindow))) {
            g_dbus_method_invocation_return_value(invocation, answer(2));
            return;
        }
        session->second.types = types;
        session->second.persistMode = persistMode;
        session->second.cursorMode = cursorMode;
        g_dbus_method_invocation_return_value(invocation, answer(0));
        return;
    }
    if (method == "Start") {
        const gchar* path = nullptr;
        g_variant_get_child(parameters, 1, "&o", &path);
        const auto found = backend.sessions.find(path);
        if (found == backend.sessions.end() || found->second.stream) {
            g_dbus_method_invocation_return_value(invocation, answer(2));
            return;
        }
        if (backend.startAnswer != 0) {
            say("start answered " + std::to_string(backend.startAnswer) + " for " + path);
            g_dbus_method_invocation_return_value(invocation, answer(backend.startAnswer));
            return;
        }
        Session& session = found->second;
        // Where both are allowed a person would pick; the monitor, as the dialog offers it first.
        session.sourceType = (session.types & kMonitor) ? kMonitor : kWindow;
        pw_thread_loop_lock(backend.pipewire);
        session.stream =
            makeStream(backend, session.sourceType == kWindow ? backend.windowSize : backend.monitorSize,
                       session.sourceType, session.cursorMode == kCursorMetadata);
        if (session.stream) session.start = invocation;  // answered by onStreamsChanged
        pw_thread_loop_unlock(backend.pipewire);
        if (!session.stream) {
            say(std::string("no stream for ") + path);
            g_dbus_method_invocation_return_value(invocation, answer(2));
        }
        return;
    }
    if (method == "Paint") {
        const gchar* colour = nullptr;
        g_variant_get(parameters, "(&s)", &colour);
        paint(backend, colour, invocation);
        return;
    }
    if (method == "EndSessions") {
        guint32 ended = 0;
        while (!backend.sessions.empty()) {
            closeSession(backend, backend.sessions.begin()->first, true);
            ++ended;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ended));
        return;
    }
    if (method == "LastSourceTypes") {
        say("last source types " + std::to_string(backend.lastSourceTypes));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", backend.lastSourceTypes));
        return;
    }
    if (method == "MovePointer") {
        gint32 x = 0, y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        pw_thread_loop_lock(backend.pipewire);
        backend.pointerX = x;
        backend.pointerY = y;
        sendNewPicture(backend, invocation);
        say("pointer at " + std::to_string(x) + "," + std::to_string(y));
        return;
    }
    if (method == "SetStartAnswer") {
        g_variant_get(parameters, "(u)", &backend.startAnswer);
        say("start will answer " + std::to_string(backend.startAnswer));
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               methodName);
}

GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                     gpointer) {
    const std::string property = name;
    if (property == "AvailableSourceTypes") return g_variant_new_uint32(kMonitor | kWindow);
    if (property == "AvailableCursorModes")
        return g_variant_new_uint32(kCursorHidden | kCursorEmbedded | kCursorMetadata);
    return g_variant_new_uint32(4);
}

bool startPipeWire(Backend& backend) {
    pw_init(nullptr, nullptr);
    backend.pipewire = pw_thread_loop_new("screencast-backend", nullptr);
    if (!backend.pipewire) return false;
    pw_loop* loop = pw_thread_loop_get_loop(backend.pipewire);
    backend.context = pw_context_new(loop, nullptr, 0);
    if (!backend.context || pw_thread_loop_start(backend.pipewire) < 0) return false;
    pw_thread_loop_lock(backend.pipewire);
    backend.core = pw_context_connect(backend.context, nullptr, 0);
    backend.pump = pw_loop_add_event(loop, pumpAll, &backend);
    backend.retry = pw_loop_add_timer(loop, onRetry, &backend);
    pw_thread_loop_unlock(backend.pipewire);
    return backend.core && backend.pump && backend.retry;
}

void stopPipeWire(Backend& backend) {
    if (backend.pipewire) pw_thread_loop_stop(backend.pipewire);
    pw_loop* loop = backend.pipewire ? pw_thread_loop_get_loop(backend.pipewire) : nullptr;
    if (backend.retry) pw_loop_destroy_source(loop, backend.retry);
    if (backend.pump) pw_loop_destroy_source(loop, backend.pump);
    if (backend.core) pw_core_disconnect(backend.core);
    if (backend.context) pw_context_destroy(backend.context);
    if (backend.pipewire) pw_thread_loop_destroy(backend.pipewire);
    pw_deinit();
}

}  // namespace

int main(int argc, char** argv) {
    Backend backend;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        Size* size = option == "--monitor-size"  ? &backend.monitorSize
                     : option == "--window-size" ? &backend.windowSize
                                                 : nullptr;
        if (!size || i + 1 >= argc || !parseSize(argv[++i], *size)) {
            std::fprintf(stderr, "usage: %s [--monitor-size WxH] [--window-size WxH]\n", argv[0]);
            return 2;
        }
    }
    if (!startPipeWire(backend)) {
        std::fprintf(stderr, "cannot connect to PipeWire\n");
        stopPipeWire(backend);
        return 1;
    }
    backend.loop = g_main_loop_new(nullptr, FALSE);
    backend.interfaces = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    backend.sessionInterface = g_dbus_node_info_new_for_xml(kSessionInterface, nullptr);
    GError* error = nullptr;
    backend.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!backend.bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    static const GDBusInterfaceVTable table = {onCall, onProperty, nullptr, {}};
    if (!portalbackend::serveUntilStopped(backend.bus, kBusName, kPath, backend.interfaces, table, &backend,
                                          backend.loop))
        return 1;
    // The back end going away ends its sessions as the desktop would.
    while (!backend.sessions.empty()) closeSession(backend, backend.sessions.begin()->first, true);
    for (const PendingPaint& paint : backend.paints)
        g_dbus_method_invocation_return_value(paint.invocation, g_variant_new("(u)", 0u));
    backend.paints.clear();
    g_dbus_connection_flush_sync(backend.bus, nullptr, nullptr);
    // With no stream left nothing wakes the main loop again; what did already is done before PipeWire goes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    stopPipeWire(backend);
    while (g_source_remove_by_user_data(&backend)) {
    }
    g_object_unref(backend.bus);
    g_dbus_node_info_unref(backend.sessionInterface);
    g_dbus_node_info_unref(backend.interfaces);
    g_main_loop_unref(backend.loop);
    return 0;
}
