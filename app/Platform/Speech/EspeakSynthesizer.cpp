#include <espeak-ng/speak_lib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/Platform/Speech/SpeechSynthesizer.hpp"

namespace orvanta::platform::speech {

namespace {

using namespace std::chrono_literals;

// "fr-fr" → "fr-FR", "fr" → "fr".
std::string languageCode(std::string_view raw) {
    std::string out(raw);
    const auto dash = out.find('-');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(dash != std::string::npos && i > dash ? std::toupper(static_cast<unsigned char>(out[i]))
                                                                         : std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

// espeak's words per minute for a rate from 0 to 1, 0.5 being its normal speed.
int wordsPerMinute(double rate) {
    rate = std::clamp(rate, 0.0, 1.0);
    if (rate <= 0.5) return static_cast<int>(80 + (175 - 80) * (rate / 0.5));
    return static_cast<int>(175 + (450 - 175) * ((rate - 0.5) / 0.5));
}

// espeak-ng keeps one global state per process. It is initialised once, on
// first use, and never terminated: a second initialise and terminate cycle in
// one process can hang in the library's shutdown. Every synthesiser speaks
// under its lock.
struct EspeakEngine {
    int sampleRate = 0;
    std::mutex mutex;
};

class EspeakSynthesizer final : public SpeechSynthesizer {
public:
    EspeakSynthesizer() : engine_(engine()) {
        worker_ = std::thread([this] { run(); });
    }
    ~EspeakSynthesizer() override {
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
            cancel_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    std::vector<Voice> speechVoices() const override {
        std::lock_guard lock(engine_.mutex);
        std::vector<Voice> out;
        if (engine_.sampleRate <= 0) return out;
        for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v != nullptr && *v != nullptr; ++v) {
            // Languages come as a priority byte and a name, repeated, ending with a zero byte.
            const char* languages = (*v)->languages;
            if (languages == nullptr || languages[0] == 0) continue;
            Voice voice;
            voice.identifier = (*v)->identifier != nullptr ? (*v)->identifier : "";
            voice.name = (*v)->name != nullptr ? (*v)->name : "";
            voice.language = languageCode(languages + 1);
            // The diphone (mbrola) voices sound more natural than the formant ones.
            voice.quality = voice.identifier.rfind("mb/", 0) == 0 ? VoiceQuality::enhanced : VoiceQuality::standard;
            out.push_back(std::move(voice));
        }
        return out;
    }

    std::optional<Voice> voiceForLanguage(std::string_view code) const override {
        for (const Voice& voice : speechVoices())
            if (voice.language == code || voice.language == languageCode(code)) return voice;
        return std::nullopt;
    }

    std::uint64_t speak(const Utterance& utterance) override {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            id = ++last_;
            if (current_ != 0) cancel_ = true;  // cut the one playing
            queue_.push_back({id, utterance});
        }
        wake_.notify_all();
        return id;
    }

    bool isSpeaking() const override {
        std::lock_guard lock(mutex_);
        return current_ != 0 || !queue_.empty();
    }

    void stopSpeaking() override {
        std::vector<std::uint64_t> dropped;
        {
            std::lock_guard lock(mutex_);
            for (const auto& item : queue_) dropped.push_back(item.id);
            queue_.clear();
            if (current_ != 0) cancel_ = true;
        }
        wake_.notify_all();
        for (auto id : dropped)
            if (didCancel) didCancel(id);
    }

private:
    struct Item {
        std::uint64_t id;
        Utterance utterance;
    };

    static EspeakEngine& engine() {
        static EspeakEngine* const shared = [] {
            auto* made = new EspeakEngine;  // never destroyed, like the library's state
            made->sampleRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
            espeak_SetSynthCallback(&EspeakSynthesizer::synthCallback);
            return made;
        }();
        return *shared;
    }

    static int synthCallback(short* samples, int count, espeak_EVENT* events) {
        auto* self = static_cast<EspeakSynthesizer*>(events != nullptr ? events->user_data : nullptr);
        if (self == nullptr) return 0;
        return self->play(samples, count) ? 0 : 1;  // 1 stops the synthesis
    }

    // Plays a block as it is made, in small pieces so a stop is heard at once.
    bool play(const short* samples, int count) {
        if (cancelled()) return false;
        if (stream_ == nullptr || samples == nullptr) return true;
        constexpr int piece = 512;
        for (int at = 0; at < count; at += piece) {
            if (cancelled()) return false;
            const int n = std::min(piece, count - at);
            int error = 0;
            if (pa_simple_write(stream_, samples + at, static_cast<std::size_t>(n) * sizeof(short), &error) < 0)
                return true;  // the sound went away: let the synthesis end
        }
        return true;
    }

    bool cancelled() {
        std::lock_guard lock(mutex_);
        return cancel_;
    }

    // Waits while the sound server plays what it still holds, or until a stop.
    void drain() {
        if (stream_ == nullptr) return;
        int error = 0;
        const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
        if (latency == static_cast<pa_usec_t>(-1)) return;
        pause(static_cast<double>(latency) / 1e6);
    }

    void pause(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!cancelled() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    }

    void run() {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return quitting_ || !queue_.empty(); });
                if (quitting_) return;
                item = std::move(queue_.front());
                queue_.pop_front();
                current_ = item.id;
                cancel_ = false;
            }
            say(item);
            bool wasCancelled = false;
            {
                std::lock_guard lock(mutex_);
                wasCancelled = cancel_;
                current_ = 0;
                cancel_ = false;
            }
            if (wasCancelled ? static_cast<bool>(didCancel) : static_cast<bool>(didFinish))
                (wasCancelled ? didCancel : didFinish)(item.id);
        }
    }

    void say(const Item& item) {
        if (engine_.sampleRate <= 0) return;
        const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(engine_.sampleRate), 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(engine_.sampleRate / 10 * sizeof(short));  // 100 ms ahead at most
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        stream_ = pa_simple_new(nullptr, "Orvanta", PA_STREAM_PLAYBACK, nullptr, "Prospect", &spec, nullptr, &attr,
                                &error);
        if (stream_ == nullptr) return;  // no sound server: nothing is heard
        {
            std::lock_guard lock(engine_.mutex);
            const Utterance& u = item.utterance;
            if (u.voice) espeak_SetVoiceByName(u.voice->identifier.c_str());
            espeak_SetParameter(espeakRATE, wordsPerMinute(u.rate), 0);
            espeak_SetParameter(espeakPITCH, std::clamp(static_cast<int>(50 * u.pitchMultiplier), 0, 100), 0);
            espeak_Synth(u.text.c_str(), u.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, this);
        }
        drain();
        if (cancelled()) {
            pa_simple_flush(stream_, &error);
        } else {
            pause(item.utterance.postUtteranceDelay);
        }
        pa_simple_free(stream_);
        stream_ = nullptr;
    }

    EspeakEngine& engine_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    std::uint64_t current_ = 0;
    std::uint64_t last_ = 0;
    bool cancel_ = false;
    bool quitting_ = false;
    pa_simple* stream_ = nullptr;  // the worker's only
    std::thread worker_;
};

}  // namespace

std::unique_ptr<SpeechSynthesizer> makeEspeakSynthesizer() { return std::make_unique<EspeakSynthesizer>(); }

}  // namespace orvanta::platform::speech
