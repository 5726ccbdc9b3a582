// SPDX-License-Identifier: GPL-2.0-or-later
// Sound capture over the PulseAudio client library's asynchronous API, on the library's own thread (a
// threaded main loop). Works with PulseAudio and with PipeWire's PulseAudio server. Every call into the
// library is made with the loop's lock held; the callbacks run on the loop's thread with it held too.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/SoundCapture.h"

namespace platform {
namespace {

// Resolves a sound choice to one or two server sources and records each as its own numbered input,
// handing 16-bit blocks to the caller's handler with the time of reading and the server's latency.
// open() connects and picks the sources and must come first; start() makes the streams and waits
// for them; stop() drops them. While the caller's thread waits, callbacks store a result or a
// state and signal it to look again. Once started, blocks and losses go straight from the loop's
// thread to the handlers.
constexpr int64_t kConnectTimeoutUs = 5'000'000;  // a server that takes longer is taken as absent
constexpr uint32_t kFragmentMs = 10;              // how much sound each delivery carries at most

// VISTREL_SOUND_TRACE=FILE appends each delivery's reading (when, latency, frames) to FILE, to study
// the placement on a given machine.
struct TraceFile {
    TraceFile() {
        if (const char* path = std::getenv("VISTREL_SOUND_TRACE"); path && *path)
            file = std::fopen(path, "a");
        // Line buffering hands over each finished line at once, so the readings so far survive a
        // crash.
        if (file) std::setvbuf(file, nullptr, _IOLBF, 0);
    }
    ~TraceFile() {
        if (file) std::fclose(file);
    }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    void mark(const char* what) const {
        if (file) std::fprintf(file, "%s now=%lld\n", what, static_cast<long long>(monotonicMicroseconds()));
    }
    FILE* file = nullptr;
};

// Holds the loop's lock for a scope, so early returns release it too. Not for use in callbacks:
// they run on the loop's thread, where pa_threaded_mainloop_lock may not be called.
struct LoopLock {
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

class PulseSoundCapture;

// One source being recorded. Its address is the callback data of its stream, so it must not move
// while the stream lives; inputs_ therefore holds it by pointer.
struct Input {
    PulseSoundCapture* owner = nullptr;
    uint32_t number = 0;
    std::string source;
    pa_stream* stream = nullptr;
    bool ready = false;
    bool failed = false;
    // Set at the first loss told: a dying server can fail both the context and the stream, and the
    // handler hears of it once per input.
    bool lostSaid = false;
};

class PulseSoundCapture final : public SoundCapture {
  public:
    // Takes things down in reverse: streams, context, thread, loop. It also clears up after an
    // open() that failed part-way, hence the null tests.
    ~PulseSoundCapture() override {
        trace_.mark("release");
        stop();
        if (loop_) {
            {
                // The lock's scope ends before pa_threaded_mainloop_stop, which waits for the
                // thread to finish and would deadlock with the lock held.
                LoopLock lock(loop_);
                if (context_) {
                    // Cleared first, so that disconnecting does not call back into an object being
                    // destroyed.
                    pa_context_set_state_callback(context_, nullptr, nullptr);
                    pa_context_disconnect(context_);
                    pa_context_unref(context_);
                    context_ = nullptr;
                }
            }
            pa_threaded_mainloop_stop(loop_);
            pa_threaded_mainloop_free(loop_);
        }
        trace_.mark("released");
    }

    // Until pa_threaded_mainloop_start there is no second thread, so the setup runs without the
    // lock; after it the lock is held. A failure leaves loop_ and context_ for the destructor to
    // release.
    bool open(const SoundChoice& choice, std::string& why) {
        trace_.mark("open");
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return fail(why, "the sound library could not start its thread");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "grabreel");
        if (!context_) return fail(why, "the sound library could not make a connection");
        pa_context_set_state_callback(context_, &PulseSoundCapture::contextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(why, std::string("no sound server could be reached (") +
                                 pa_strerror(pa_context_errno(context_)) + ")");
        if (pa_threaded_mainloop_start(loop_) < 0)
            return fail(why, "the sound library's thread did not start");
        LoopLock lock(loop_);
        const int64_t deadline = monotonicMicroseconds() + kConnectTimeoutUs;
        pa_time_event* timer = armTimer(deadline);
        // The wait releases the lock while it sleeps and takes it back before returning. The state
        // is read under the lock, so a change cannot slip in between test and wait. A wake-up may
        // have any cause, so the state is tested again each time.
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state) || monotonicMicroseconds() >= deadline) {
                if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
                return fail(why, std::string("no sound server could be reached (") +
                                     (PA_CONTEXT_IS_GOOD(state) ? "it did not answer"
                                                                : pa_strerror(pa_context_errno(context_))) +
                                     ")");
            }
            pa_threaded_mainloop_wait(loop_);
        }
        if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);

        // The sources the choice names.
        std::vector<std::string> sources;
        if (choice.input == SoundInput::Named) {
            if (!sourceExists(choice.sourceName))
                return fail(why, "the sound server has no source named \"" + choice.sourceName + "\"");
            sources.push_back(choice.sourceName);
        } else {
            // Can live on the stack although a callback writes to it, because run() returns only
            // after the operation has ended.
            ServerDefaults defaults;
            defaults.owner = this;
            if (!run(pa_context_get_server_info(context_, &PulseSoundCapture::serverInfo, &defaults)))
                return fail(why, "the sound server did not say which devices are its defaults");
            if (choice.input == SoundInput::System || choice.input == SoundInput::Both) {
                // What a sink plays is recorded from its monitor source. The name stays empty when
                // there is no default sink, the lookup fails or the sink has no monitor, and all
                // three end in the same refusal.
                std::string monitor;
                Lookup lookup{this, &monitor};
                if (!defaults.sink.empty())
                    run(pa_context_get_sink_info_by_name(context_, defaults.sink.c_str(),
                                                         &PulseSoundCapture::sinkMonitor, &lookup));
                if (monitor.empty())
                    return fail(why, "the sound server has no output whose sound can be recorded");
                sources.push_back(monitor);
            }
            // For Both the monitor was added first, so input 0 is the system's sound and input 1
            // the microphone.
            if (choice.input == SoundInput::Microphone || choice.input == SoundInput::Both) {
                if (defaults.source.empty() || !sourceExists(defaults.source))
                    return fail(why, "the sound server has no microphone (no default input)");
                sources.push_back(defaults.source);
            }
        }
        for (size_t i = 0; i < sources.size(); ++i) {
            auto input = std::make_unique<Input>();
            input->owner = this;
            input->number = static_cast<uint32_t>(i);
            input->source = sources[i];
            inputs_.push_back(std::move(input));
        }
        trace_.mark("opened");
        return true;
    }

    // The list is filled in open() and not resized afterwards, so no lock is taken.
    uint32_t inputs() const override { return static_cast<uint32_t>(inputs_.size()); }

    // The handlers run on the loop's thread with the lock held: they must not call start() or
    // stop(), and a slow one holds up every input.
    bool start(BlockHandler onBlock, LostHandler onLost, std::string& why) override {
        trace_.mark("start");
        LoopLock lock(loop_);
        if (started_) return true;
        onBlock_ = std::move(onBlock);
        onLost_ = std::move(onLost);
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kSoundRate, static_cast<uint8_t>(kSoundChannels)};
        pa_buffer_attr attributes{};
        // All ones leaves a size to the server. Of these fields only fragsize is chosen here;
        // tlength, prebuf and minreq concern playback.
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = static_cast<uint32_t>(-1);
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        // Bytes in one fragment: frames per millisecond, times milliseconds, channels and two
        // bytes a sample. At 48000 Hz with two channels that would be 48 * 10 * 2 * 2 = 1920.
        attributes.fragsize = kSoundRate / 1000 * kFragmentMs * kSoundChannels * 2;
        for (auto& input : inputs_) {
            input->stream = pa_stream_new(context_, "grabreel recording", &spec, nullptr);
            if (!input->stream) return failStart(why, "a sound stream could not be made");
            pa_stream_set_state_callback(input->stream, &PulseSoundCapture::streamState, input.get());
            pa_stream_set_read_callback(input->stream, &PulseSoundCapture::readable, input.get());
            // PA_STREAM_ADJUST_LATENCY lets the server fit the device's latency to fragsize. The
            // two timing flags keep the figures behind pa_stream_get_latency updated and
            // interpolated, so readable() need not ask the server for each block.
            const auto flags = static_cast<pa_stream_flags_t>(
                PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
            if (pa_stream_connect_record(input->stream, input->source.c_str(), &attributes, flags) < 0)
                return failStart(why, "the sound source \"" + input->source + "\" could not be recorded (" +
                                          pa_strerror(pa_context_errno(context_)) + ")");
        }
        const int64_t deadline = monotonicMicroseconds() + kConnectTimeoutUs;
        pa_time_event* timer = armTimer(deadline);
        for (;;) {
            bool allReady = true;
            // One failed input ends the whole start, and failStart drops the other streams too.
            for (auto& input : inputs_) {
                if (input->failed) {
                    if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
                    return failStart(why, "the sound source \"" + input->source +
                                              "\" could not be recorded (" +
                                              pa_strerror(pa_context_errno(context_)) + ")");
                }
                allReady = allReady && input->ready;
            }
            if (allReady) break;
            if (monotonicMicroseconds() >= deadline) {
                if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
                return failStart(why, "the sound server did not start recording");
            }
            pa_threaded_mainloop_wait(loop_);
        }
        if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        // Set once all inputs are ready: until then readable() discards what arrives, and a
        // failure is reported through why instead of the lost handler.
        started_ = true;
        trace_.mark("started");
        return true;
    }

    void stop() override {
        if (!loop_) return;
        trace_.mark("stop");
        LoopLock lock(loop_);
        // started_ is still true here, but the streams' callbacks are cleared before they are
        // disconnected, so a wanted stop is not told as a loss.
        disconnectStreams();
        started_ = false;
        trace_.mark("stopped");
    }

  private:
    struct ServerDefaults {
        PulseSoundCapture* owner = nullptr;
        std::string sink;
        std::string source;
    };
    // The type behind result is agreed between caller and callback: a std::string for sinkMonitor,
    // a bool for the one in sourceExists.
    struct Lookup {
        PulseSoundCapture* owner;
        void* result;
    };

    // With the loop locked.
    void disconnectStreams() {
        for (auto& input : inputs_) {
            if (!input->stream) continue;
            pa_stream_set_state_callback(input->stream, nullptr, nullptr);
            pa_stream_set_read_callback(input->stream, nullptr, nullptr);
            pa_stream_disconnect(input->stream);
            pa_stream_unref(input->stream);
            input->stream = nullptr;
        }
    }
    bool fail(std::string& why, const std::string& reason) {
        why = reason;
        return false;
    }
    // Needs the lock, since it drops the streams. The reason is already text by now, so the error
    // code was read before the disconnects could change it.
    bool failStart(std::string& why, const std::string& reason) {
        why = reason;
        disconnectStreams();
        return false;
    }

    // Wakes the waiting caller at deadline, so a silent server does not hold it for ever.
    pa_time_event* armTimer(int64_t deadlineMonotonicUs) {
        // The loop's timers take wall-clock time while deadlines are monotonic, so the time left
        // is added to the current wall clock: 5 s left at 12:00:00 sets it for 12:00:05. The
        // callback decides nothing; the waiter compares the clock itself.
        timeval at{};
        pa_gettimeofday(&at);
        pa_timeval_add(&at, static_cast<pa_usec_t>(deadlineMonotonicUs - monotonicMicroseconds()));
        return pa_threaded_mainloop_get_api(loop_)->time_new(
            pa_threaded_mainloop_get_api(loop_), &at,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
                pa_threaded_mainloop_signal(static_cast<PulseSoundCapture*>(self)->loop_, 0);
            },
            this);
    }

    // Waits (lock held) for an operation to end; false when there was none to wait for.
    bool run(pa_operation* operation) {
        if (!operation) return false;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        // The operation may have been done or cancelled, and both return true, so callers judge by
        // what the callback stored.
        pa_operation_unref(operation);
        return true;
    }

    bool sourceExists(const std::string& name) {
        bool found = false;
        Lookup lookup{this, &found};
        run(pa_context_get_source_info_by_name(
            context_, name.c_str(),
            [](pa_context*, const pa_source_info* info, int, void* data) {
                auto* l = static_cast<Lookup*>(data);
                // The callback comes for the source and again with a null info to end the list, so
                // found is set here and not reset.
                if (info) *static_cast<bool*>(l->result) = true;
                pa_threaded_mainloop_signal(l->owner->loop_, 0);
            },
            &lookup));
        return found;
    }

    static void contextState(pa_context* context, void* data) {
        auto* self = static_cast<PulseSoundCapture*>(data);
        // States on the way to ready count as good and just wake open(). A failed or ended context
        // loses every input; before recording has started, lose() ignores this.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            const std::string reason =
                std::string("the sound server went away (") + pa_strerror(pa_context_errno(context)) + ")";
            for (auto& input : self->inputs_) self->lose(*input, reason);
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void serverInfo(pa_context*, const pa_server_info* info, void* data) {
        auto* defaults = static_cast<ServerDefaults*>(data);
        if (info) {
            defaults->sink = info->default_sink_name ? info->default_sink_name : "";
            defaults->source = info->default_source_name ? info->default_source_name : "";
        }
        pa_threaded_mainloop_signal(defaults->owner->loop_, 0);
    }

    static void sinkMonitor(pa_context*, const pa_sink_info* info, int, void* data) {
        auto* lookup = static_cast<Lookup*>(data);
        if (info && info->monitor_source_name)
            *static_cast<std::string*>(lookup->result) = info->monitor_source_name;
        pa_threaded_mainloop_signal(lookup->owner->loop_, 0);
    }

    static void streamState(pa_stream* stream, void* data) {
        auto* input = static_cast<Input*>(data);
        PulseSoundCapture* self = input->owner;
        switch (pa_stream_get_state(stream)) {
            case PA_STREAM_READY:
                input->ready = true;
                break;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                // During start() the waiting loop finds this flag; once started, the loss goes to
                // the handler.
                input->failed = true;
                if (self->started_)
                    self->lose(*input, std::string("the sound source \"") + input->source + "\" stopped (" +
                                           pa_strerror(pa_context_errno(self->context_)) + ")");
                break;
            default:
                break;
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    void lose(Input& input, const std::string& reason) {
        if (!started_ || input.lostSaid) return;
        input.lostSaid = true;
        if (onLost_) onLost_(input.number, reason);
    }

    static void readable(pa_stream* stream, size_t, void* data) {
        auto* input = static_cast<Input*>(data);
        PulseSoundCapture* self = input->owner;
        const void* bytes = nullptr;
        size_t size = 0;
        while (pa_stream_readable_size(stream) > 0) {
            // Size 0 means there is nothing to read, and then pa_stream_drop must not be called. A
            // hole has a null pointer but a size, so it goes on.
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) break;
            // The oldest sound not yet read was captured the stream's latency ago, by the server's
            // account; the recording weighs that against the sample count.
            pa_usec_t latency = 0;
            int negative = 0;
            if (pa_stream_get_latency(stream, &latency, &negative) < 0) latency = 0;
            const int64_t now = monotonicMicroseconds();
            // The library gives amount and sign apart: 3000 with negative set becomes -3000. A
            // latency that cannot be had counts as 0.
            const int64_t latencyUs = (negative ? -1 : 1) * static_cast<int64_t>(latency);
            if (self->trace_.file)
                std::fprintf(self->trace_.file, "read input=%u now=%lld latency=%s%llu frames=%zu hole=%d\n",
                             input->number, static_cast<long long>(now), negative ? "-" : "",
                             static_cast<unsigned long long>(latency), size / (2 * kSoundChannels),
                             bytes ? 0 : 1);
            // A hole (bytes null) is handed on as such: its time counts, as silence.
            if (self->started_ && self->onBlock_)
                self->onBlock_(input->number, static_cast<const int16_t*>(bytes),
                               static_cast<uint32_t>(size / (2 * kSoundChannels)), now, latencyUs);
            // The peeked bytes belong to the stream and last until this drop, so a handler that
            // keeps them must copy them. Without the drop the next peek would return the same
            // fragment.
            pa_stream_drop(stream);
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::vector<std::unique_ptr<Input>> inputs_;
    BlockHandler onBlock_;
    LostHandler onLost_;
    bool started_ = false;
    TraceFile trace_;
};

}  // namespace

// When open() fails, the unique_ptr destroys the capture, whose destructor releases whatever was
// made. Success means connected and chosen; recording waits for start().
std::unique_ptr<SoundCapture> openSoundCapture(const SoundChoice& choice, std::string& why) {
    if (choice.input == SoundInput::None) {
        why = "no sound was chosen";
        return nullptr;
    }
    auto capture = std::make_unique<PulseSoundCapture>();
    if (!capture->open(choice, why)) return nullptr;
    return capture;
}

}  // namespace platform
