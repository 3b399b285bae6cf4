// PulseAudio backend of the capture layer: record streams on the default
// source or the default output's monitor, and the list of recording clients.
// Everything runs on one threaded main loop per object; its lock guards the
// server objects.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Audio/AudioCapture.hpp"

namespace orvanta::platform::audio {

namespace {

// Reads the context's last error, so it has to be called while the context is still referenced. A
// null context gives a fixed text.
std::string pulseErrorText(pa_context* context) {
    return context ? std::string(pa_strerror(pa_context_errno(context))) : std::string("erreur inconnue");
}

// A connection to the server with its own main-loop thread.
class PulseConnection {
public:
    // Connects synchronously: it builds the loop and the context, starts the loop thread, then
    // sleeps until the context is ready. The destructor does not run for a constructor that
    // throws, so each failing branch releases what exists by then, the context before the loop it
    // was built on.
    explicit PulseConnection(const std::string& applicationName) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) throw CaptureError(CaptureError::Kind::unreachable, "serveur audio : boucle impossible");
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, applicationName.c_str());
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), applicationName.c_str(), props);
        // Freed whether or not the context was made, since a context works from its own copy of
        // the properties.
        pa_proplist_free(props);
        if (!context_) {
            pa_threaded_mainloop_free(loop_);
            throw CaptureError(CaptureError::Kind::unreachable, "serveur audio : contexte impossible");
        }
        pa_context_set_state_callback(context_, &PulseConnection::stateChanged, this);
        // This only begins the connection; its outcome is awaited below. The flag keeps libpulse
        // from starting a server of its own when none is running.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            // The text is taken first because it comes from the context that is released next.
            std::string why = pulseErrorText(context_);
            pa_context_unref(context_);
            pa_threaded_mainloop_free(loop_);
            throw CaptureError(CaptureError::Kind::unreachable, "serveur audio injoignable : " + why);
        }
        // Locked before the thread starts, so that no state change can slip in between the check
        // of the state and the wait below. A signal sent in that gap would be lost and the wait
        // could sleep on.
        pa_threaded_mainloop_lock(loop_);
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_unlock(loop_);
            pa_context_unref(context_);
            pa_threaded_mainloop_free(loop_);
            throw CaptureError(CaptureError::Kind::unreachable, "serveur audio : fil impossible");
        }
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                std::string why = pulseErrorText(context_);
                pa_threaded_mainloop_unlock(loop_);
                // Called without the lock: it takes the lock itself, then joins the loop thread,
                // which could not finish while this thread held it.
                shutdown();
                throw CaptureError(CaptureError::Kind::unreachable, "serveur audio injoignable : " + why);
            }
            // Gives the lock up while asleep and holds it again on return. stateChanged wakes it
            // at each step, so several rounds may pass before the context is ready.
            pa_threaded_mainloop_wait(loop_);
        }
        pa_threaded_mainloop_unlock(loop_);
    }

    ~PulseConnection() { shutdown(); }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const noexcept { return loop_; }
    pa_context* context() const noexcept { return context_; }
    // Also true while the connection is still being set up; false once it has failed or been
    // terminated.
    bool good() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }

    // With the loop locked: waits for an operation to finish. False when the
    // operation could not be made or the connection broke meanwhile.
    bool wait(pa_operation* op) {
        if (!op) return false;
        // A wake can come from any signal on this loop, not just the one for this operation, so
        // the state is checked again each time.
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (!good()) {
                // Cancelling keeps the callback from running later. The query functions hand it
                // the address of a local variable, which is gone once they return.
                pa_operation_cancel(op);
                pa_operation_unref(op);
                return false;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        pa_operation_unref(op);
        return true;
    }

    // The 0 asks not to wait until the woken thread has reacted, so a callback goes on at once.
    // The waiter resumes when the lock becomes free.
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // Called on the loop thread (lock held) when the connection fails.
    std::function<void(const std::string&)> onFailure;

private:
    // Runs on the loop thread. It signals on every change, good or bad, because both the
    // constructor's loop and wait() sleep until they can look at the state again. During
    // construction onFailure is not set yet, so a failure there is only thrown.
    static void stateChanged(pa_context* context, void* self) {
        auto* me = static_cast<PulseConnection*>(self);
        pa_context_state_t state = pa_context_get_state(context);
        if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && me->onFailure && !me->closing_)
            me->onFailure("serveur audio perdu : " + pulseErrorText(context));
        me->signal();
    }

    // The state callback is removed before the disconnect, so that closing on purpose is not
    // reported as a lost server. The null loop_ left behind makes a second call return at once.
    void shutdown() {
        if (!loop_) return;
        closing_ = true;
        pa_threaded_mainloop_lock(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        // Stopping joins the loop thread, so the lock must be free by now; freeing the loop has to
        // come after that.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        context_ = nullptr;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::atomic<bool> closing_{false};
};

// Holds the loop lock for a scope. The loop must outlive it: where the same scope owns the
// connection, declare the lock after it, so that unwinding unlocks first and closes afterwards.
class PulseLock {
public:
    explicit PulseLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~PulseLock() { pa_threaded_mainloop_unlock(loop_); }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// A name stays empty when the server reports no such default or the query fails; start() turns the
// empty name it needs into a noDevice error.
struct PulseServerNames {
    std::string defaultSink;
    std::string defaultSource;
};

struct PulseSourceFacts {
    bool found = false;
    pa_sample_spec spec{};
    std::uint32_t index = PA_INVALID_INDEX;
    std::string monitorOf;  // for a sink: its monitor source's name
};

// With the loop locked.
PulseServerNames pulseServerNames(PulseConnection& c) {
    // The query functions share this pattern: the callback fills a local struct on the loop thread
    // while the caller sleeps in wait(), then signals. Strings are copied because the info belongs
    // to the library and lasts only as long as the callback.
    struct Out {
        PulseConnection* c;
        PulseServerNames names;
    } out{&c, {}};
    auto cb = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* o = static_cast<Out*>(userdata);
        if (info) {
            if (info->default_sink_name) o->names.defaultSink = info->default_sink_name;
            if (info->default_source_name) o->names.defaultSource = info->default_source_name;
        }
        o->c->signal();
    };
    c.wait(pa_context_get_server_info(c.context(), cb, &out));
    return out.names;
}

// Needs the loop locked. A known name brings one call with the facts and one with eol set; an
// unknown name brings only a negative eol, so found stays false. The signal is sent at the end in
// both cases.
PulseSourceFacts pulseSourceFacts(PulseConnection& c, const std::string& name) {
    struct Out {
        PulseConnection* c;
        PulseSourceFacts facts;
    } out{&c, {}};
    auto cb = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* o = static_cast<Out*>(userdata);
        if (eol == 0 && info) {
            o->facts.found = true;
            o->facts.spec = info->sample_spec;
            o->facts.index = info->index;
        }
        if (eol != 0) o->c->signal();
    };
    c.wait(pa_context_get_source_info_by_name(c.context(), name.c_str(), cb, &out));
    return out.facts;
}

// The defaults stand for a sink that was not found; an empty monitor is what start() checks for.
struct PulseSinkFacts {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string monitor;
};

PulseSinkFacts pulseSinkFacts(PulseConnection& c, const std::string& sink) {
    struct Out {
        PulseConnection* c;
        PulseSinkFacts facts;
    } out{&c, {}};
    auto cb = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* o = static_cast<Out*>(userdata);
        if (eol == 0 && info) {
            o->facts.index = info->index;
            if (info->monitor_source_name) o->facts.monitor = info->monitor_source_name;
        }
        if (eol != 0) o->c->signal();
    };
    // The result of the wait is not needed: after a failure the facts still hold their defaults.
    c.wait(pa_context_get_sink_info_by_name(c.context(), sink.c_str(), cb, &out));
    return out.facts;
}

// A playback stream of this very process (the practice voice and the like):
// the server tags every client with the process id it connected from.
bool playedByThisProcess(const pa_sink_input_info& info) {
    // A client without this property counts as another program, and so does one whose value is no
    // number, since strtol then gives 0.
    const char* pid = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    return pid != nullptr && std::strtol(pid, nullptr, 10) == static_cast<long>(::getpid());
}

// With the loop locked: the playback streams of other processes on a sink.
std::vector<std::uint32_t> pulseOthersPlaybackOn(PulseConnection& c, std::uint32_t sink) {
    struct Out {
        PulseConnection* c;
        std::uint32_t sink;
        std::vector<std::uint32_t> inputs;
    } out{&c, sink, {}};
    auto cb = [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
        auto* o = static_cast<Out*>(userdata);
        // The server lists the streams of all sinks, so the choice is made here. With inputs 7 and
        // 9 on sink 1, input 12 on sink 2 and 9 being ours, asking for sink 1 gives just 7.
        if (eol == 0 && info && info->sink == o->sink && !playedByThisProcess(*info)) o->inputs.push_back(info->index);
        if (eol != 0) o->c->signal();
    };
    c.wait(pa_context_get_sink_input_info_list(c.context(), cb, &out));
    return out.inputs;
}

// Whether the server can honour a stream's wish for an echo-cancelling filter.
bool pulseHasFilterModule(PulseConnection& c) {
    struct Out {
        PulseConnection* c;
        bool found = false;
    } out{&c};
    // Called once per loaded module, then once with eol set. A match is kept whatever modules
    // follow.
    auto cb = [](pa_context*, const pa_module_info* info, int eol, void* userdata) {
        auto* o = static_cast<Out*>(userdata);
        if (eol == 0 && info && info->name &&
            (std::strcmp(info->name, "module-filter-apply") == 0 || std::strcmp(info->name, "module-echo-cancel") == 0))
            o->found = true;
        if (eol != 0) o->c->signal();
    };
    c.wait(pa_context_get_module_info_list(c.context(), cb, &out));
    return out.found;
}

// Records in one of two modes. Normally stream_ records the chosen source and readable() passes
// its data on. To leave out this process's own sounds, stream_ stays null: feeds_ holds one
// recording per foreign playback stream and tick_ mixes them. A non-null tick_ marks this second
// mode. Handlers are called on the loop thread with the lock held, so they must not call stop(),
// which joins that thread.
class PulseCaptureStream final : public AudioCaptureStream {
public:
    explicit PulseCaptureStream(std::string applicationName) : applicationName_(std::move(applicationName)) {}
    ~PulseCaptureStream() override { stop(); }

    // Ends an earlier recording first, so a second start replaces it. The connection stays local
    // while the device and format are settled, so a throw there closes it. Once moved into
    // connection_, it stays there after a failure until stop() or the next start.
    CaptureStarted start(const CaptureRequest& request, Handlers handlers) override {
        stop();
        auto connection = std::make_unique<PulseConnection>(applicationName_);
        // Held until start() returns, except during the waits, which let the loop thread run its
        // callbacks.
        PulseLock lock(connection->loop());
        handlers_ = std::move(handlers);
        device_ = request.device;
        CaptureStarted started;

        PulseServerNames names = pulseServerNames(*connection);
        std::string source;
        if (request.device == CaptureDevice::defaultInput) {
            if (names.defaultSource.empty()) throw CaptureError(CaptureError::Kind::noDevice, "aucune source audio par défaut");
            source = names.defaultSource;
            defaultName_ = names.defaultSource;
        } else {
            if (names.defaultSink.empty()) throw CaptureError(CaptureError::Kind::noDevice, "aucune sortie audio par défaut");
            const PulseSinkFacts sink = pulseSinkFacts(*connection, names.defaultSink);
            source = sink.monitor;
            if (source.empty()) throw CaptureError(CaptureError::Kind::noDevice, "la sortie par défaut n'a pas de moniteur");
            // The sink's name is kept, not its monitor's, because serverEvent compares it with the
            // server's default sink in this mode.
            defaultName_ = names.defaultSink;
            sinkIndex_ = sink.index;
        }
        PulseSourceFacts facts = pulseSourceFacts(*connection, source);
        if (!facts.found) throw CaptureError(CaptureError::Kind::noDevice, "source introuvable : " + source);
        sourceIndex_ = facts.index;

        pa_sample_spec spec{};
        // Blocks are delivered as interleaved 32-bit floats whatever sample type was requested.
        // Only the rate and the channel count are taken from the request, or from the source when
        // there is none; the server converts.
        spec.format = PA_SAMPLE_FLOAT32LE;
        if (request.format) {
            spec.rate = static_cast<std::uint32_t>(request.format->sampleRate);
            spec.channels = static_cast<std::uint8_t>(request.format->channelCount);
        } else {
            spec.rate = facts.spec.rate;
            spec.channels = facts.spec.channels;
        }
        // A zero rate or channel count must not get further, because blockMicroseconds() divides
        // by the rate and readable() by the frame size.
        if (spec.rate == 0 || spec.channels == 0 || !pa_sample_spec_valid(&spec))
            throw CaptureError(CaptureError::Kind::noDevice, "format de source inutilisable");
        format_ = PcmFormat{static_cast<double>(spec.rate), spec.channels, SampleFormat::float32, true};
        started.format = format_;
        started.deviceName = source;
        // Playback reaches only the output's monitor, so the request to exclude it has no effect
        // when an input is recorded.
        if (request.excludeOwnPlayback && request.device == CaptureDevice::defaultOutputMonitor) {
            startPerClient(std::move(connection), source, spec, request.framesPerBlock);
            started.ownPlaybackExcluded = true;
            return started;
        }

        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, request.device == CaptureDevice::defaultInput ? "phone" : "production");
        if (request.echoCancellation && request.device == CaptureDevice::defaultInput) {
            pa_proplist_sets(props, PA_PROP_FILTER_WANT, "echo-cancel");
            // The property is only a wish, so the answer given to the caller rests on the server's
            // module list. Without a suitable module the recording still goes ahead, with the
            // reason in echoCancellationIssue.
            if (pulseHasFilterModule(*connection)) {
                started.echoCancellationActive = true;
            } else {
                started.echoCancellationIssue = "le serveur audio n'a pas de filtre d'annulation d'écho";
            }
        }
        // The whole monitor: every client's playback, ours included.
        stream_ = pa_stream_new_with_proplist(connection->context(), "Orvanta capture", &spec, nullptr, props);
        pa_proplist_free(props);
        if (!stream_) throw CaptureError(CaptureError::Kind::failed, "flux refusé : " + pulseErrorText(connection->context()));

        // Moved before the callbacks are installed, because streamState signals through
        // connection_.
        connection_ = std::move(connection);
        pa_stream_set_state_callback(stream_, &PulseCaptureStream::streamState, this);
        pa_stream_set_read_callback(stream_, &PulseCaptureStream::readable, this);
        pa_stream_set_moved_callback(stream_, &PulseCaptureStream::moved, this);
        pa_buffer_attr attr{};
        // All bits set leaves a value to the server's choice. For a recording only maxlength and
        // fragsize count; fragsize is in bytes, so 1024 frames of stereo float ask for 1024 * 8 =
        // 8192.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(request.framesPerBlock * pa_frame_size(&spec));
        if (pa_stream_connect_record(stream_, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            std::string why = pulseErrorText(connection_->context());
            teardownLocked();
            throw CaptureError(CaptureError::Kind::failed, "enregistrement refusé : " + why);
        }
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            // running_ is still false here, so streamState does not call onStop for this failure;
            // the caller learns of it from the exception alone.
            if (!PA_STREAM_IS_GOOD(state)) {
                std::string why = pulseErrorText(connection_->context());
                teardownLocked();
                throw CaptureError(CaptureError::Kind::failed, "enregistrement refusé : " + why);
            }
            pa_threaded_mainloop_wait(connection_->loop());
        }
        // Sets running_, so data that arrives before this point is dropped by readable().
        watchServer();
        return started;
    }

    // Does nothing when there is no connection, so it may be called again or before any start.
    void stop() noexcept override {
        if (!connection_) return;
        {
            PulseLock lock(connection_->loop());
            // With the lock held no callback is running, and what is cleared here keeps later ones
            // from reaching the handlers.
            running_ = false;
            connection_->onFailure = nullptr;
            pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
            teardownLocked();
            teardownFeedsLocked();
        }
        // Done after the lock's scope: the lock must be released on a loop that still exists, and
        // closing joins the loop thread. The handlers go last, when no thread is left to call
        // them.
        connection_.reset();
        handlers_ = {};
    }

private:
    // One playback stream of another program, recorded on its own (the
    // server's per-stream monitor), waiting to be mixed.
    struct ClientFeed {
        PulseCaptureStream* owner = nullptr;
        // Null once released, which freeFeedStream checks.
        pa_stream* stream = nullptr;
        std::deque<float> pending;  // interleaved samples not mixed yet
        bool primed = false;        // holds its jitter reserve
        bool dead = false;          // its stream ended; freed at the next turn
    };

    // A sink's monitor mixes every client's playback, ours included, and the
    // server cannot leave one client out of it. So, to keep this process's
    // own sounds out, each other client's stream on the sink is recorded on
    // its own and the streams are mixed here, on a steady clock so that the
    // result runs in real time like the monitor (silence when nobody plays).
    void startPerClient(std::unique_ptr<PulseConnection> connection, const std::string& monitor, const pa_sample_spec& spec,
                        std::uint32_t framesPerBlock) {
        connection_ = std::move(connection);
        monitorSource_ = monitor;
        spec_ = spec;
        // The floor keeps the timer's interval above zero and the half block used by addFeed from
        // being empty.
        blockFrames_ = std::max<std::uint32_t>(framesPerBlock, 64);
        // The server keeps a monitor's data back by the sink's latency, and a
        // client's stream that ends takes what is still held back with it; so
        // a plain recording of the monitor asks for a short latency, which
        // keeps that held-back tail short. Its own data is dropped.
        pacer_ = pa_stream_new(connection_->context(), "Orvanta capture", &spec_, nullptr);
        if (pacer_) {
            pa_stream_set_read_callback(pacer_, &PulseCaptureStream::dropAll, nullptr);
            pa_buffer_attr attr{};
            attr.maxlength = static_cast<std::uint32_t>(-1);
            attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
            // A fiftieth of a second: at 48000 Hz that is 960 frames, or 7680 bytes in stereo.
            attr.fragsize = static_cast<std::uint32_t>(spec_.rate / 50 * pa_frame_size(&spec_));
            // A failure here is not fatal: the feeds are recorded without this helper stream.
            if (pa_stream_connect_record(pacer_, monitorSource_.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
                pa_stream_unref(pacer_);
                pacer_ = nullptr;
            }
        }
        for (std::uint32_t input : pulseOthersPlaybackOn(*connection_, sinkIndex_)) addFeed(input);
        // Zero of the mixing clock. It is set together with mixedFrames_, since mixDue() compares
        // the time elapsed since then with the frames already mixed.
        clockStart_ = pa_rtclock_now();
        mixedFrames_ = 0;
        // Must exist before watchServer(), which subscribes to playback stream events only when
        // tick_ is set.
        tick_ = pa_context_rttime_new(connection_->context(), clockStart_ + blockMicroseconds(), &PulseCaptureStream::tick, this);
        watchServer();
    }

    // Widened to 64 bits and multiplied before the division, so that short blocks do not round to
    // nothing: 2048 frames at 48000 Hz give 42666 microseconds.
    pa_usec_t blockMicroseconds() const { return static_cast<pa_usec_t>(blockFrames_) * 1000000 / spec_.rate; }

    // With the loop locked: what stops or moves the recording from now on.
    void watchServer() {
        running_ = true;
        // The capture of this is good for as long as the connection is watched; stop() clears the
        // handler under the lock before it closes the connection.
        connection_->onFailure = [this](const std::string& reason) { stoppedByItself(reason); };
        pa_context_set_subscribe_callback(connection_->context(), &PulseCaptureStream::serverEvent, this);
        auto mask = PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK;
        if (tick_) mask |= PA_SUBSCRIPTION_MASK_SINK_INPUT;
        // The reply is not awaited. Giving up the reference leaves the request running.
        pa_operation* op = pa_context_subscribe(connection_->context(), static_cast<pa_subscription_mask_t>(mask), nullptr, nullptr);
        if (op) pa_operation_unref(op);
    }

    // With the loop locked.
    void addFeed(std::uint32_t input) {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
        pa_stream* stream = pa_stream_new_with_proplist(connection_->context(), "Orvanta capture", &spec_, nullptr, props);
        pa_proplist_free(props);
        if (!stream) return;
        auto feed = std::make_unique<ClientFeed>();
        feed->owner = this;
        feed->stream = stream;
        // Has to be set before the stream is connected. It narrows the recording of the sink's
        // monitor to this one playback stream.
        pa_stream_set_monitor_stream(stream, input);
        // The callbacks keep a bare pointer to the feed. It stays valid when the unique_ptr moves
        // into the map, and freeFeedStream removes the callbacks before a feed is destroyed.
        pa_stream_set_read_callback(stream, &PulseCaptureStream::feedReadable, feed.get());
        pa_stream_set_state_callback(stream, &PulseCaptureStream::feedState, feed.get());
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // Half a block per fragment, so that data comes in smaller steps than the mix takes it:
        // 1024 frames for blocks of 2048.
        attr.fragsize = static_cast<std::uint32_t>(blockFrames_ / 2 * pa_frame_size(&spec_));
        // Not moved with its client: a stream that leaves the sink is dropped.
        if (pa_stream_connect_record(stream, monitorSource_.c_str(), &attr,
                                     static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
            freeFeedStream(*feed);
            return;
        }
        // Assigning to the map entry destroys the feed that was there, so its stream must first be
        // cut off from it. A stream that cannot be connected leaves the old entry alone.
        if (auto old = feeds_.find(input); old != feeds_.end()) freeFeedStream(*old->second);
        feeds_[input] = std::move(feed);
    }

    static void dropAll(pa_stream* s, std::size_t, void*) {
        // The data has to be taken and dropped even though nobody wants it, or it would pile up in
        // the stream's buffer.
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) pa_stream_drop(s);
    }

    // Removes the callbacks first, so the disconnect cannot call back into the feed. The samples
    // in pending are left alone, and a second call does nothing; mixDue() relies on both for a
    // feed that has ended but still holds sound.
    static void freeFeedStream(ClientFeed& feed) {
        if (!feed.stream) return;
        pa_stream_set_read_callback(feed.stream, nullptr, nullptr);
        pa_stream_set_state_callback(feed.stream, nullptr, nullptr);
        pa_stream_disconnect(feed.stream);
        pa_stream_unref(feed.stream);
        feed.stream = nullptr;
    }

    // With the loop locked.
    void teardownFeedsLocked() {
        // Does nothing in the plain mode, where there is no timer, feed or pacer. The null tick_
        // also tells a late reply in sinkInputEvent to add nothing.
        if (tick_) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_->loop());
            api->time_free(tick_);
            tick_ = nullptr;
        }
        for (auto& [input, feed] : feeds_) freeFeedStream(*feed);
        feeds_.clear();
        if (pacer_) {
            pa_stream_set_read_callback(pacer_, nullptr, nullptr);
            pa_stream_disconnect(pacer_);
            pa_stream_unref(pacer_);
            pacer_ = nullptr;
        }
    }

    // Only marks the feed. Its stream is released by the next mixDue(), outside the stream's own
    // callback, and what it recorded can still be mixed.
    static void feedState(pa_stream* s, void* userdata) {
        auto* feed = static_cast<ClientFeed*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) feed->dead = true;
    }

    static void feedReadable(pa_stream* s, std::size_t, void* userdata) {
        auto* feed = static_cast<ClientFeed*>(userdata);
        // More than a second behind the mix is not kept: the clock would never catch up.
        const std::size_t cap = static_cast<std::size_t>(feed->owner->spec_.rate) * feed->owner->spec_.channels;
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means an empty buffer, and then there is nothing to drop.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            // A null pointer with a size is a hole in the recording: it adds no samples but must
            // still be dropped to reach what follows.
            if (data) {
                const auto* samples = static_cast<const float*>(data);
                feed->pending.insert(feed->pending.end(), samples, samples + bytes / sizeof(float));
                // The oldest samples go first. In stereo at 48000 Hz the cap is 96000, so a queue
                // of 100000 loses its first 4000.
                if (feed->pending.size() > cap) feed->pending.erase(feed->pending.begin(), feed->pending.end() - static_cast<std::ptrdiff_t>(cap));
            }
            pa_stream_drop(s);
        }
    }

    // Every block's time: as many frames as the clock says are due, each
    // feed's samples summed in. A feed starts (and starts again after running
    // dry) only once it holds a block beyond what is due, so the server's
    // uneven delivery does not chop it; one that runs ahead (clock drift) is
    // trimmed back to that reserve.
    static void tick(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* me = static_cast<PulseCaptureStream*>(self);
        me->mixDue();
        // Timed from now rather than from the last due time. A late tick does not make the mix
        // fall behind, because mixDue() works out its frame count from the clock.
        if (me->tick_) pa_context_rttime_restart(me->connection_->context(), me->tick_, pa_rtclock_now() + me->blockMicroseconds());
    }

    void mixDue() {
        // A feed whose stream ended still gives what it holds, then goes.
        for (auto it = feeds_.begin(); it != feeds_.end();) {
            // The stream is released on the first pass after its end; the feed itself stays until
            // its queue is empty.
            if (it->second->dead) freeFeedStream(*it->second);
            if (it->second->dead && it->second->pending.empty())
                it = feeds_.erase(it);
            else
                ++it;
        }
        // Frames that should exist by now, rounded down. At 48000 Hz, 50000 microseconds after the
        // start make 2400; with 2048 already mixed, 352 are due. Counting from the start keeps the
        // rounding from adding up.
        const std::uint64_t due = (pa_rtclock_now() - clockStart_) * spec_.rate / 1000000;
        if (due <= mixedFrames_) return;
        std::uint64_t frames = due - mixedFrames_;
        // After a stall (a suspended machine), the lost time is not made up.
        if (frames > spec_.rate) {
            // At 48000 Hz with 96000 frames mixed and 480000 due, the count jumps to 432000 and
            // one second is mixed, which brings it level with the clock at 480000.
            mixedFrames_ = due - spec_.rate;
            frames = spec_.rate;
        }
        const std::size_t channels = spec_.channels;
        const std::size_t wanted = static_cast<std::size_t>(frames) * channels;
        const std::size_t reserve = static_cast<std::size_t>(blockFrames_) * channels;
        // Starts as silence, so a block still goes out when no feed has anything to add.
        std::vector<float> mix(wanted, 0.0f);
        for (auto& [input, feed] : feeds_) {
            std::deque<float>& pending = feed->pending;
            if (!feed->primed && !feed->dead) {
                // In stereo with blocks of 2048 frames the reserve is 4096 samples. If 2048 frames
                // are due, a feed needs 8192 samples to start; 4096 are mixed now and 4096 stay
                // behind for a late delivery. A feed that has ended gets no more data, so it is
                // not made to wait.
                if (pending.size() < wanted + reserve) continue;
                feed->primed = true;
            }
            // A feed that is short gives what it has at the start of the block, the rest stays
            // silent, and it must then build up its reserve again.
            const std::size_t take = std::min(wanted, pending.size());
            for (std::size_t i = 0; i < take; ++i) mix[i] += pending[i];
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(take));
            if (take < wanted) feed->primed = false;
            // Five blocks of surplus are tolerated before the trim. With a reserve of 4096, a
            // queue above 20480 samples is cut to its newest 4096.
            if (pending.size() > 5 * reserve)
                pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(reserve));
        }
        // Counted even when no handler takes the block: the samples have left the queues, and the
        // next tick must not treat the same time as due again.
        mixedFrames_ += frames;
        if (!running_ || !handlers_.onBlock) return;
        SampleBuffer block;
        block.formatDescription = format_;
        block.numSamples = static_cast<std::uint32_t>(frames);
        block.data.resize(wanted * sizeof(float));
        std::memcpy(block.data.data(), mix.data(), block.data.size());
        handlers_.onBlock(block);
    }

    // With the loop locked: a stream of the sink appeared, changed or left.
    void sinkInputEvent(pa_context* c, pa_subscription_event_type_t kind, std::uint32_t index) {
        // A removed stream is only marked, so its remaining samples are still mixed. New and
        // changed ones continue below; a change can mean that a stream has moved onto our sink.
        const auto known = feeds_.find(index);
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            if (known != feeds_.end()) known->second->dead = true;
            return;
        }
        // A feed that is still alive needs nothing. Otherwise the server is asked, since the event
        // carries an index but not the sink or the client.
        if (known != feeds_.end() && !known->second->dead) return;
        auto cb = [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
            auto* me = static_cast<PulseCaptureStream*>(userdata);
            // The reply comes later, so the conditions are checked again: the timer may be gone,
            // or an earlier reply may have added the same stream already.
            if (eol != 0 || !info || !me->tick_) return;
            const auto already = me->feeds_.find(info->index);
            if (already != me->feeds_.end() && !already->second->dead) return;
            if (info->sink == me->sinkIndex_ && !playedByThisProcess(*info)) me->addFeed(info->index);
        };
        // Not awaited: this runs on the loop thread, the one that has to deliver the reply.
        pa_operation* op = pa_context_get_sink_input_info(c, index, cb, this);
        if (op) pa_operation_unref(op);
    }

    // With the loop locked.
    void teardownLocked() {
        // Null in the per-client mode and after an earlier teardown. The callbacks are removed
        // before the disconnect, so ending the stream on purpose is not reported as an
        // interruption.
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    void stoppedByItself(const std::string& reason) {
        // A lost server can show up through both the stream and the context; clearing running_
        // lets only the first report through. The stream and the connection stay in place until
        // stop().
        if (!running_) return;
        running_ = false;
        if (handlers_.onStop) handlers_.onStop(reason);
    }

    // Only tells the owner; the recording itself is neither moved nor restarted here.
    void configurationChanged() {
        if (running_ && handlers_.onConfigurationChange) handlers_.onConfigurationChange();
    }

    // The signal at the end wakes start(), which waits for the stream to become ready or fail.
    static void streamState(pa_stream* s, void* self) {
        auto* me = static_cast<PulseCaptureStream*>(self);
        pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            me->stoppedByItself("flux interrompu : " + pulseErrorText(pa_stream_get_context(s)));
        me->connection_->signal();
    }

    static void moved(pa_stream*, void* self) { static_cast<PulseCaptureStream*>(self)->configurationChanged(); }

    static void readable(pa_stream* s, std::size_t, void* self) {
        auto* me = static_cast<PulseCaptureStream*>(self);
        // Several fragments may be waiting, and each peek must be followed by a drop to reach the
        // next one.
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0) return;
            if (bytes == 0) return;  // nothing buffered after all
            if (data && me->running_ && me->handlers_.onBlock) {
                std::size_t frameBytes = me->format_.bytesPerFrame();
                SampleBuffer block;
                block.formatDescription = me->format_;
                // Counts frames, not single values: 8192 bytes of stereo float make 1024. The data
                // is copied because the peeked memory is the stream's and is given back by the
                // drop.
                block.numSamples = static_cast<std::uint32_t>(bytes / frameBytes);
                block.data.resize(block.numSamples * frameBytes);
                std::memcpy(block.data.data(), data, block.data.size());
                if (block.numSamples > 0) me->handlers_.onBlock(block);
            }
            pa_stream_drop(s);  // a hole (no data) is dropped too
        }
    }

    static void serverEvent(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
        auto* me = static_cast<PulseCaptureStream*>(self);
        // One event value packs what kind of object it concerns and what happened to it; the masks
        // separate the two.
        auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
            // Feeds exist only while tick_ does, so in the plain mode these events are passed
            // over.
            if (me->tick_) me->sinkInputEvent(c, static_cast<pa_subscription_event_type_t>(kind), index);
            return;
        }
        // The loss of the recorded source is reported as a change of configuration, not as a stop,
        // so running_ stays true.
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE && index == me->sourceIndex_) {
            me->configurationChanged();
            return;
        }
        if (facility != PA_SUBSCRIPTION_EVENT_SERVER) return;
        // The defaults may have changed: compare with the device we record.
        auto cb = [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* self2 = static_cast<PulseCaptureStream*>(userdata);
            if (!info) return;
            const char* now = self2->device_ == CaptureDevice::defaultInput ? info->default_source_name : info->default_sink_name;
            if (now && self2->defaultName_ != now) {
                // Stored before the handler is told, so that further server events naming the same
                // default are not reported again.
                self2->defaultName_ = now;
                self2->configurationChanged();
            }
        };
        pa_operation* op = pa_context_get_server_info(c, cb, me);
        if (op) pa_operation_unref(op);
    }

    std::string applicationName_;
    std::unique_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    Handlers handlers_;
    CaptureDevice device_ = CaptureDevice::defaultInput;
    std::string defaultName_;
    // Index of the source being recorded, or of the sink's monitor; serverEvent uses it to
    // recognise that source's removal.
    std::uint32_t sourceIndex_ = PA_INVALID_INDEX;
    PcmFormat format_;
    // Per-client recording (excludeOwnPlayback on the output's monitor).
    std::uint32_t sinkIndex_ = PA_INVALID_INDEX;
    std::string monitorSource_;
    pa_sample_spec spec_{};
    std::uint32_t blockFrames_ = 2048;
    pa_time_event* tick_ = nullptr;
    pa_stream* pacer_ = nullptr;
    pa_usec_t clockStart_ = 0;
    // Frames mixed since clockStart_, including any skipped after a stall.
    std::uint64_t mixedFrames_ = 0;
    // Keyed by the server's index of the playback stream, the same index that its events carry.
    std::map<std::uint32_t, std::unique_ptr<ClientFeed>> feeds_;
    bool running_ = false;  // touched with the loop locked
};

// Answers each call with a fresh list over a connection that is kept between calls.
class PulseRecordingClients final : public RecordingClientList {
public:
    explicit PulseRecordingClients(std::string applicationName) : applicationName_(std::move(applicationName)) {}

    std::vector<RecordingClient> clients() override {
        // Guards connection_ against calls from several threads. It is taken before the loop lock,
        // and the callbacks do not touch it, so the two cannot block each other.
        std::lock_guard guard(mutex_);
        try {
            // Opened on first use and replaced once it has failed. If that does not work the
            // answer is an empty list, and the next call tries again.
            if (!connection_ || !connection_->good()) connection_ = std::make_unique<PulseConnection>(applicationName_);
        } catch (const CaptureError&) {
            connection_.reset();
            return {};
        }
        struct Out {
            PulseConnection* c;
            std::vector<std::uint32_t> monitors;
            std::vector<std::pair<std::uint32_t, RecordingClient>> outputs;  // source index, client
        } out{connection_.get(), {}, {}};
        PulseLock lock(connection_->loop());
        auto sources = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            auto* o = static_cast<Out*>(userdata);
            // A source that belongs to a sink is its monitor; a microphone has no such sink and is
            // left out.
            if (eol == 0 && info && info->monitor_of_sink != PA_INVALID_INDEX) o->monitors.push_back(info->index);
            if (eol != 0) o->c->signal();
        };
        auto outputs = [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
            auto* o = static_cast<Out*>(userdata);
            if (eol == 0 && info) {
                RecordingClient client;
                if (const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID))
                    client.pid = static_cast<std::int32_t>(std::strtol(pid, nullptr, 10));
                if (const char* binary = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY))
                    client.binaryName = binary;
                if (const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME)) client.applicationName = name;
                // Corked means paused: the client holds a recording stream but takes no data at
                // the moment.
                client.corked = info->corked != 0;
                o->outputs.emplace_back(info->source, std::move(client));
            }
            if (eol != 0) o->c->signal();
        };
        // Both lists are needed to tell monitor recordings apart, so a failure of either gives an
        // empty answer rather than a partial one.
        if (!connection_->wait(pa_context_get_source_info_list(connection_->context(), sources, &out))) return {};
        if (!connection_->wait(pa_context_get_source_output_info_list(connection_->context(), outputs, &out))) return {};
        std::vector<RecordingClient> result;
        for (auto& [source, client] : out.outputs) {
            // Matches by source index: with monitors 1 and 4, a client recording source 4 is
            // marked and one recording source 2 is not.
            for (auto m : out.monitors)
                if (m == source) client.fromMonitor = true;
            result.push_back(std::move(client));
        }
        return result;
    }

    ~PulseRecordingClients() override {
        std::lock_guard guard(mutex_);
        connection_.reset();
    }

private:
    std::string applicationName_;
    std::mutex mutex_;
    std::unique_ptr<PulseConnection> connection_;
};

}  // namespace

// No connection is made here; a server that cannot be reached shows up as an exception from
// start().
std::unique_ptr<AudioCaptureStream> makePulseAudioCaptureStream(std::string applicationName) {
    return std::make_unique<PulseCaptureStream>(std::move(applicationName));
}

AudioCaptureFactory pulseAudioCaptureFactory(std::string applicationName) {
    // The name is captured by value, so the factory can outlive this call, and each use makes a
    // separate stream with a connection of its own.
    return [applicationName] { return makePulseAudioCaptureStream(applicationName); };
}

// Connects only when clients() is first called, so creating the list works without a server.
std::unique_ptr<RecordingClientList> makePulseAudioRecordingClientList(std::string applicationName) {
    return std::make_unique<PulseRecordingClients>(std::move(applicationName));
}

}  // namespace orvanta::platform::audio
