/*
 * Speaks one text at a time and keeps the caller's callback until the utterance it belongs to
 * ends. speak stops what came before, then stores the new callback and the utterance's number; the
 * synthesiser's end report crosses to the main queue, where ended compares the number and runs the
 * callback.
 */
#include "app/UI/PracticeSpeaker.hpp"

#include "core/MathText.hpp"
#include "platform/Concurrency/MainQueue.hpp"

namespace orvanta::ui {

using platform::speech::SpeechSynthesizer;
using platform::speech::Voice;

PracticeSpeaker::PracticeSpeaker(platform::MainQueue& queue)
    : PracticeSpeaker(queue, platform::speech::makeEspeakSynthesizer()) {}

PracticeSpeaker::PracticeSpeaker(platform::MainQueue& queue, std::unique_ptr<SpeechSynthesizer> synth)
    : queue_(queue), synth_(std::move(synth)) {
    // Ends are reported on the synthesiser's thread; they are handled on the main queue.
    const auto hop = [this, alive = std::weak_ptr<int>(alive_)](std::uint64_t utterance) {
        // Posting also means that a report cannot be handled before speak has stored the new
        // number in utterance_. The weak pointer drops reports still queued when the speaker is
        // gone.
        queue_.post([this, alive, utterance] {
            if (alive.lock()) ended(utterance);
        });
    };
    synth_->didFinish = hop;
    synth_->didCancel = hop;
}

PracticeSpeaker::~PracticeSpeaker() {
    alive_.reset();
    synth_->stopSpeaking();
    synth_.reset();  // joins its thread before the callbacks' targets go
}

std::optional<Voice> PracticeSpeaker::bestVoice(const SpeechSynthesizer& synth, std::string_view prefix) {
    std::optional<Voice> best;
    for (const Voice& voice : synth.speechVoices()) {
        if (voice.language.compare(0, prefix.size(), prefix) != 0) continue;
        if (!best || voice.quality > best->quality) best = voice;
    }
    if (best) return best;
    return synth.voiceForLanguage(prefix == "fr" ? "fr-FR" : "en-US");
}

void PracticeSpeaker::speak(const std::string& text, std::string_view language, std::function<void()> done) {
    stop();
    platform::speech::Utterance utterance;
    utterance.text = MathStyle::plain(text);
    utterance.voice = bestVoice(*synth_, language);
    utterance.rate = rate;
    utterance.pitchMultiplier = pitchMultiplier;
    utterance.postUtteranceDelay = postUtteranceDelay;
    continuation_ = std::move(done);
    utterance_ = synth_->speak(utterance);
}

void PracticeSpeaker::stop() {
    if (synth_->isSpeaking()) synth_->stopSpeaking();
    if (continuation_) {
        auto resume = std::move(continuation_);
        continuation_ = nullptr;
        // Posted, not called, so that the released caller cannot start another speak in the middle
        // of the one that called stop.
        queue_.post(std::move(resume));
    }
}

void PracticeSpeaker::ended(std::uint64_t utterance) {
    // A late report of an utterance cut off earlier must not release a newer wait.
    if (utterance != utterance_ || !continuation_) return;
    // Taken out before the call, because resume may itself call speak, whose stop would otherwise
    // find the old callback still in place and release it a second time.
    auto resume = std::move(continuation_);
    continuation_ = nullptr;
    resume();
}

}  // namespace orvanta::ui
