/*
 * Keeps the model's worker jobs in a deque and runs them on the test's own thread, so the order of
 * events is the same on each run. Jobs run only in settle(), which after() and say() call too;
 * between those calls a test sees the model half-way through a step. Scripts have to be filled
 * before the settle() that uses them, while requests, heardSeconds and micStarts only grow and
 * record what the model asked for.
 */
#pragma once

// A practice model wired to fakes the test drives: a scripted language
// model and transcription, microphones fed by hand, a synthesiser that ends
// when told, and work that runs when the test settles.

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Platform/Speech/SpeechSynthesizer.hpp"
#include "app/UI/PracticeModel.hpp"
#include "app/UI/PracticeSpeaker.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Foundation/Clock.hpp"

namespace orvanta::testing {

// One is created for each listening attempt, so starts are counted through a pointer to the
// harness's counter, which outlasts them.
class ScriptedMicrophone final : public ui::PracticeMicrophone {
public:
    ScriptedMicrophone(int* starts, bool fails) : starts_(starts), fails_(fails) {}
    void start() override {
        // Counted before the throw, so failed starts are included.
        ++*starts_;
        if (fails_) throw std::runtime_error("Aucun micro disponible");
        running = true;
    }
    void stop() override { running = false; }
    bool running = false;

private:
    int* starts_;
    bool fails_;
};

// 16 kHz samples of a steady tone at the given amplitude.
inline std::vector<float> practiceTone(double seconds, double amplitude) {
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 220 * static_cast<double>(i) / 16000));
    return out;
}

struct PracticeHarness {
    PracticeHarness() {
        auto synth = std::make_unique<platform::speech::FakeSpeechSynthesizer>();
        voice = synth.get();
        // The callbacks set here capture this, so the harness must stay where it was built.
        model = std::make_unique<ui::PracticeModel>(
            queue, std::make_unique<ui::PracticeSpeaker>(queue, std::move(synth)),
            [this](std::function<void()> job) { work.push_back(std::move(job)); });
        model->generate = [this](const LLMRequest& request) -> std::string {
            requests.push_back(request);
            // An unscripted request gets a reply that is not blank, so the role-play carries on
            // instead of failing.
            if (answers.empty()) return "…";
            auto answer = answers.front();
            answers.pop_front();
            if (answer == "!throw") throw LLMError(LLMError::Transport{"hors ligne"});
            return answer;
        };
        model->transcribe = [this](const std::vector<float>& audio) -> std::optional<std::string> {
            // Noted before the script is checked, so recordings that yield no text are counted as
            // well.
            heardSeconds.push_back(static_cast<double>(audio.size()) / 16000);
            if (transcripts.empty()) return std::nullopt;
            auto text = transcripts.front();
            transcripts.pop_front();
            return text;
        };
        model->microphone = [this]() -> std::unique_ptr<ui::PracticeMicrophone> {
            auto created = std::make_unique<ScriptedMicrophone>(&micStarts, micFails);
            // Points at the newest microphone only; the model owns it.
            mic = created.get();
            return created;
        };
    }

    // Runs the workers' jobs and the main queue until both are quiet.
    void settle() {
        // The limit of 50 rounds keeps a model that goes on scheduling work from hanging the test.
        for (int round = 0; round < 50; ++round) {
            bool did = queue.runPending() > 0;
            while (!work.empty()) {
                // Taken off the deque before it runs, because a job may add further jobs.
                auto job = std::move(work.front());
                work.pop_front();
                job();
                did = true;
            }
            if (!did) return;
        }
    }
    void after(std::chrono::nanoseconds t) {
        clock.advance(t);
        settle();
    }
    void feed(const std::vector<float>& audio) {
        // Sends buffers of 1024 samples: 0.45 s is 7200 samples, so seven full ones and one of 32.
        // The microphone is looked up again before each buffer, since handling one may end the
        // attempt; without a listener the rest is dropped.
        for (std::size_t at = 0; at < audio.size() && mic != nullptr && mic->onSamples; at += 1024)
            mic->onSamples(std::span(audio).subspan(at, std::min<std::size_t>(1024, audio.size() - at)));
    }
    // One spoken answer: quiet calibration, `speech` seconds of voice, then silence.
    void say(double speech) {
        // The voice is fifty times louder than the quiet parts, which sets it clearly apart from
        // the calibrated background.
        feed(practiceTone(0.45, 0.002));
        feed(practiceTone(speech, 0.1));
        feed(practiceTone(1.3, 0.002));
        settle();
    }
    // "P: …" and "V: …" for the prospect's and the seller's bubbles.
    std::vector<std::string> bubbleTexts() const {
        std::vector<std::string> out;
        for (const auto& b : model->bubbles.get())
            out.push_back((b.turn.role == PracticeTurn::Role::seller ? "V: " : "P: ") + b.turn.text);
        return out;
    }

    // Order matters: the queue takes the clock, and the model, declared after both, is destroyed
    // before them.
    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    platform::speech::FakeSpeechSynthesizer* voice = nullptr;
    std::deque<std::function<void()>> work;
    std::unique_ptr<ui::PracticeModel> model;
    // Used from the front, one for each request; "!throw" raises a transport error instead of
    // replying.
    std::deque<std::string> answers;
    std::deque<std::string> transcripts;
    std::vector<LLMRequest> requests;
    std::vector<double> heardSeconds;
    ScriptedMicrophone* mic = nullptr;
    int micStarts = 0;
    bool micFails = false;
};

}  // namespace orvanta::testing
