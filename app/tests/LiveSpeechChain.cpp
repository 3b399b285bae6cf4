/*
 * Gathers recordings from the system's sound packages as 16 kHz clips, reshapes them by cutting,
 * joining or adding noise, plays them through a StreamTranscriber and scores the text that comes
 * out. Absent files are skipped, so a caller has to check how many clips it got. hearClip is the
 * one place with concurrency: a callback collects segments under a mutex, and the results are read
 * after the transcriber has been destroyed. Scoring splits reference and hypothesis with the same
 * function, so differences of notation do not count as errors.
 */
#include "app/tests/LiveSpeechChain.hpp"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "app/Transcription/SpeechEngine.hpp"
#include "app/Transcription/SpeechGate.hpp"
#include "app/Transcription/StreamTranscriber.hpp"
#include "core/DebugLog.hpp"
#include "core/EchoFilter.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Foundation/EditDistance.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"

namespace orvanta::testing {

namespace fs = std::filesystem;

namespace {

// No caller checks or changes the sample rate afterwards, so the 16 kHz that the frame and margin
// arithmetic below relies on has to come out of this loader.
std::vector<float> load(const fs::path& file) { return tarrowind::AudioProcessor::loadAudioAsFloatArray(file); }

// A folder that cannot be opened gives an empty list instead of an exception, because the iterator
// built with an error_code is then the end iterator. Subfolders are not entered.
std::vector<fs::path> filesIn(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == extension) files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes a pick of every n-th file the same on each
    // run.
    std::sort(files.begin(), files.end());
    return files;
}

// pocketsphinx-testdata: "<s> words </s> (id)" lines beside the recordings.
void pocketsphinx(const std::string& folder, const std::string& transcripts, std::vector<SpokenClip>& out) {
    const fs::path root = fs::path("/usr/share/pocketsphinx/test/data") / folder;
    std::ifstream in(root / transcripts);
    // Group 1 is the words and group 2 the recording's name without extension: "<s> two words </s>
    // (abc)" gives " two words " and abc.wav. The spaces left around the words do no harm, since
    // normalisedWords drops them.
    const std::regex line(R"(<s>(.*)</s>\s*\((.+)\))");
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (!std::regex_search(text, match, line)) continue;
        const auto file = root / (match[2].str() + ".wav");
        if (fs::exists(file)) out.push_back({file.filename().string(), match[1].str(), load(file)});
    }
}

// Counts the time of all the process's threads together, so a difference of two readings can
// exceed the wall time between them.
double processorSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Spells 0 to 99: 42 takes tens[4] and ones[2] for "forty two", 40 gives just "forty". From 100 on
// the result is empty, which normalisedWords takes as a sign to keep the digits. The two blank
// entries in tens are not reached, as values under 20 return earlier.
std::string numberWords(unsigned value) {
    static const char* const ones[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
                                       "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
                                       "seventeen", "eighteen", "nineteen"};
    static const char* const tens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
    if (value < 20) return ones[value];
    if (value < 100) return std::string(tens[value / 10]) + (value % 10 ? std::string(" ") + ones[value % 10] : "");
    return {};
}

}  // namespace

std::vector<SpokenClip> englishRecordings() {
    std::vector<SpokenClip> clips;
    pocketsphinx("librivox", "transcription", clips);
    pocketsphinx("cards", "cards.transcription", clips);
    // The channel names a sound check reads out.
    for (const char* name : {"Front_Center", "Front_Left", "Front_Right", "Rear_Center", "Rear_Left", "Rear_Right",
                             "Side_Left", "Side_Right"}) {
        const fs::path file = fs::path("/usr/share/sounds/alsa") / (std::string(name) + ".wav");
        if (!fs::exists(file)) continue;
        std::string words = name;
        std::replace(words.begin(), words.end(), '_', ' ');
        clips.push_back({file.filename().string(), words, load(file)});
    }
    // One-syllable words: the shortest answers of a conversation.
    for (const char* word : {"car", "dog", "fix", "gas", "gem", "hot", "jet", "key", "me", "my", "no", "pet", "saw", "say",
                             "sit", "sky"}) {
        const fs::path file = fs::path("/usr/share/klettres/en/syllab") / (std::string(word) + ".ogg");
        // The prefix marks these as single words already; the short-word test sorts on it to keep
        // them from being cut again.
        if (fs::exists(file)) clips.push_back({"klettres-" + std::string(word) + ".ogg", word, load(file)});
    }
    return clips;
}

std::vector<SpokenClip> untranscribedEnglish() {
    std::vector<SpokenClip> clips;
    const fs::path root = "/usr/share/pocketsphinx/test/data";
    TempDir dir;
    for (const char* name : {"goforward.raw", "numbers.raw", "something.raw", "tidigits/dhd.2934z.raw"}) {
        const auto wav = dir.path() / "raw.wav";
        // A raw file has no header, so its rate, encoding, width and channel count must be given
        // before its name.
        ChildProgram sox({"sox", "-q", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", (root / name).string(),
                          wav.string()});
        // The exit status matters here: raw.wav is reused for each name and may still hold the
        // previous recording, so its existence alone would not show that this conversion worked.
        if (sox.wait() != 0 || !fs::exists(wav)) continue;
        clips.push_back({fs::path(name).filename().string(), "", load(wav)});
    }
    return clips;
}

namespace {
// asterisk-prompt-fr-armelle's prompts of one folder (8 kHz GSM), read
// through sox at 16 kHz; every `step`-th file in name order, named
// `prefix` + file name.
std::vector<SpokenClip> asteriskFrench(const fs::path& folder, std::size_t step, const std::string& prefix) {
    std::vector<SpokenClip> clips;
    const auto files = filesIn(folder, ".gsm");
    TempDir dir;
    // A step of 3 takes files 0, 3, 6 and so on. A step of 0 is raised to 1, as the loop would
    // otherwise not advance.
    for (std::size_t i = 0; i < files.size(); i += std::max<std::size_t>(step, 1)) {
        const auto wav = dir.path() / (files[i].stem().string() + ".wav");
        // sox applies options to the file name that follows them: 8000 describes the input, and
        // the later 16000 makes it resample the output.
        ChildProgram sox({"sox", "-q", "-t", "gsm", "-r", "8000", "-c", "1", files[i].string(), "-r", "16000", wav.string()});
        if (sox.wait() != 0 || !fs::exists(wav)) continue;
        clips.push_back({prefix + files[i].filename().string(), "", load(wav)});
    }
    return clips;
}
}  // namespace

std::vector<SpokenClip> frenchWords(std::size_t step) { return asteriskFrench("/usr/share/asterisk/sounds/fr/digits", step, "digits/"); }

// The digits subfolder is not searched here, so the single words of frenchWords do not turn up
// among these prompts.
std::vector<SpokenClip> frenchRecordings(std::size_t step) { return asteriskFrench("/usr/share/asterisk/sounds/fr", step, ""); }

// Measures the power of each 10 ms frame, sets a threshold relative to the clip's own loud frames,
// gathers the frames above it into runs and keeps the runs whose widened length fits the limits.
// Because the threshold is relative, quiet and loud recordings are cut alike.
std::vector<SpokenClip> shortPieces(const std::vector<SpokenClip>& clips, double minSeconds, double maxSeconds) {
    constexpr std::size_t frame = 160;  // 10 ms
    std::vector<SpokenClip> pieces;
    for (const auto& clip : clips) {
        // Samples after the last whole frame are not measured. A clip under 160 samples has no
        // frame and is skipped, which also keeps the percentile lookup below within range.
        const std::size_t frames = clip.samples.size() / frame;
        if (frames == 0) continue;
        std::vector<float> energy(frames);
        for (std::size_t f = 0; f < frames; ++f) {
            double sum = 0;
            for (std::size_t i = f * frame; i < (f + 1) * frame; ++i) sum += static_cast<double>(clip.samples[i]) * clip.samples[i];
            energy[f] = static_cast<float>(sum / frame);
        }
        std::vector<float> sorted = energy;
        std::sort(sorted.begin(), sorted.end());
        // The 95th percentile stands for loud speech, so a single click does not raise the
        // threshold as the maximum would. With 200 frames this is entry 190.
        const float loud = sorted[sorted.size() * 95 / 100];
        // The factor is 10 to the power of -3.5, since these are powers and not amplitudes. If the
        // loud level is zero the threshold is zero too, and every frame counts as voiced.
        const float floor = loud * 3.16e-4F;  // 35 dB under
        // Runs of voiced frames, joined across gaps under 80 ms.
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        for (std::size_t f = 0; f < frames; ++f) {
            if (energy[f] < floor) continue;
            // The end of a run is exclusive, so the difference is the number of quiet frames
            // between. After a run ending at 21, a voiced frame 28 leaves 7 quiet frames and is
            // joined; frame 29 leaves 8 and starts a new run.
            if (!runs.empty() && f - runs.back().second < 8) {
                runs.back().second = f + 1;
            } else {
                runs.emplace_back(f, f + 1);
            }
        }
        int index = 0;
        for (const auto& [first, last] : runs) {
            // The comparison comes first because the frame numbers are unsigned and would wrap
            // below zero. Pieces can share samples: a gap of 8 frames is shorter than the two
            // margins of 10 that reach into it.
            const std::size_t begin = first >= 10 ? (first - 10) * frame : 0;
            const std::size_t end = std::min(clip.samples.size(), (last + 10) * frame);
            // The limits apply to the length with its margins: 10 voiced frames with both margins
            // make 30 frames, or 0.3 s. The lower limit is inclusive, the upper one is not.
            const double seconds = static_cast<double>(end - begin) / 16000.0;
            if (seconds < minSeconds || seconds >= maxSeconds) continue;
            // The index counts kept pieces, so it has no gaps but shifts when the limits change.
            // Tests recognise a cut piece by the "#" in its name.
            SpokenClip piece{clip.name + "#" + std::to_string(index++), "",
                             std::vector<float>(clip.samples.begin() + static_cast<std::ptrdiff_t>(begin),
                                                clip.samples.begin() + static_cast<std::ptrdiff_t>(end))};
            pieces.push_back(std::move(piece));
        }
    }
    return pieces;
}

SpokenClip withNoise(const SpokenClip& clip, double snrDb, const std::vector<float>& noise, unsigned seed) {
    // Noise on a line is there before and after the words too.
    constexpr std::size_t margin = 8000;
    std::vector<float> padded(margin, 0.0F);
    padded.insert(padded.end(), clip.samples.begin(), clip.samples.end());
    padded.insert(padded.end(), margin, 0.0F);
    std::vector<float> added(padded.size());
    if (noise.empty()) {
        std::mt19937 random(seed);
        std::normal_distribution<float> white(0.0F, 1.0F);
        for (auto& sample : added) sample = white(random);
    } else {
        // The seed moves the starting point in the noise, so clips with different seeds generally
        // meet different stretches of it; the modulo starts it again when it runs out.
        for (std::size_t i = 0; i < added.size(); ++i) added[i] = noise[(i + seed * 7919U) % noise.size()];
    }
    double speech = 0, hiss = 0;
    for (const float sample : clip.samples) speech += static_cast<double>(sample) * sample;
    // Noise is summed over the clip's own stretch and not the margins. Both sums then cover the
    // same number of samples, and their ratio is the ratio of the powers.
    for (std::size_t i = margin; i < margin + clip.samples.size(); ++i) hiss += static_cast<double>(added[i]) * added[i];
    SpokenClip out{clip.name, clip.reference, std::move(padded)};
    // With silent speech or silent noise no ratio can be set, so the padded clip is returned
    // without noise.
    if (hiss <= 0 || speech <= 0) return out;
    // The gain scales amplitude, hence the root. With speech 4, noise 1 and 10 dB it is sqrt(0.4),
    // about 0.63, which brings the noise to 0.4, a tenth of the speech.
    const double gain = std::sqrt(speech / hiss / std::pow(10.0, snrDb / 10.0));
    for (std::size_t i = 0; i < added.size(); ++i)
        out.samples[i] = std::clamp(out.samples[i] + static_cast<float>(gain * added[i]), -1.0F, 1.0F);
    return out;
}

// withNoise takes an empty vector as a request for white noise, so a caller that wants this
// recording must check for empty first.
std::vector<float> shippedNoise() {
    const fs::path file = "/usr/share/sounds/alsa/Noise.wav";
    return fs::exists(file) ? load(file) : std::vector<float>{};
}

const std::vector<std::string>& glossarySentences() {
    static const std::vector<std::string> sentences{
        "We log every call in Salesforce.",
        "Send me the HubSpot link after the demo.",
        "Let's connect on LinkedIn tomorrow.",
        "Our CRM syncs with Pipedrive every night.",
        "The Zapier flow stopped on Monday.",
        "Is the CRM export ready?",
        "Orva suggested a better answer.",
        "The GDPR review, the RGPD one, is done.",
        "Orva keeps notes during the meeting.",
        "We moved our pipeline from HubSpot to Salesforce last year.",
        "The leads come in through LinkedIn ads.",
        "Every deal in Pipedrive has a next step.",
        "Our data must stay in Europe because of RGPD.",
        "The CRM fields did not map correctly.",
        "I saw your post on LinkedIn about the launch.",
        "Let me open HubSpot and check the contact.",
    };
    return sentences;
}

SpokenClip synthesized(const std::string& voice, const std::string& text) {
    TempDir dir;
    // The samples are in memory before the temporary directory goes out of scope.
    return SpokenClip{"espeak-ng " + voice, text, load(speak(dir.path() / "spoken.wav", voice, text))};
}

SpokenClip joined(const std::vector<SpokenClip>& clips, const std::string& name) {
    SpokenClip all{name, "", {}};
    for (const auto& clip : clips) {
        all.samples.insert(all.samples.end(), clip.samples.begin(), clip.samples.end());
        all.reference += (all.reference.empty() ? "" : " ") + clip.reference;
    }
    return all;
}

std::vector<std::string> normalisedWords(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    const auto flush = [&] {
        if (word == "mr") word = "mister";
        // The length is checked before the conversion, so a long run of digits cannot overflow it.
        // "21" becomes "twenty one", while "2024" stays as it is.
        if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            const auto spoken = word.size() <= 2 ? numberWords(static_cast<unsigned>(std::stoul(word))) : std::string();
            if (!spoken.empty()) word = spoken;
        }
        std::size_t start = 0;
        // A spelt number can hold two words, and each must count on its own: "forty two" is pushed
        // as "forty" and then "two". An empty word skips the loop, so a comma followed by a space
        // adds nothing.
        for (std::size_t space = word.find(' '); !word.empty(); space = word.find(' ', start)) {
            out.push_back(word.substr(start, space - start));
            if (space == std::string::npos) break;
            start = space + 1;
        }
        word.clear();
    };
    for (const char c : text) {
        // The apostrophe belongs to the word, so "let's" stays whole, while a hyphen separates.
        // The cast is needed because these functions are undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            flush();
        }
    }
    flush();
    return out;
}

std::size_t wordErrors(std::string_view reference, std::string_view hypothesis) {
    const auto ref = normalisedWords(reference);
    const auto hyp = normalisedWords(hypothesis);
    return platform::editDistance<std::string>(ref, hyp);
}

namespace {
// Words as written: letters and digits, case kept.
std::vector<std::string> writtenWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is emptied before the next word
            // is built.
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Per term, how many times the hypothesis writes it and the reference says
// it, as `wordsOf` splits the three.
std::vector<std::pair<std::size_t, std::size_t>> termCounts(std::string_view reference, std::string_view hypothesis,
                                                            const std::vector<std::string>& terms,
                                                            std::vector<std::string> (*wordsOf)(std::string_view)) {
    const auto occurrences = [](const std::vector<std::string>& words, const std::vector<std::string>& term) {
        std::size_t n = 0;
        // Adding on the left avoids an unsigned wrap when the term is longer than the text. A term
        // without words counts zero times.
        for (std::size_t i = 0; !term.empty() && i + term.size() <= words.size(); ++i)
            if (std::equal(term.begin(), term.end(), words.begin() + static_cast<std::ptrdiff_t>(i))) ++n;
        return n;
    };
    const auto said = wordsOf(reference), written = wordsOf(hypothesis);
    std::vector<std::pair<std::size_t, std::size_t>> counts;
    // Each entry of the list gets its own pair, so a term listed twice is counted twice; pass
    // unique terms where totals matter.
    for (const auto& term : terms) {
        const auto words = wordsOf(term);
        counts.emplace_back(occurrences(written, words), occurrences(said, words));
    }
    return counts;
}
}  // namespace

// The excess is taken per term: one written twice and said once adds 1, and another that was said
// but not written adds nothing and does not offset it.
std::size_t unsaidTerms(std::string_view reference, std::string_view hypothesis, const std::vector<std::string>& terms) {
    std::size_t unsaid = 0;
    for (const auto& [inText, inSpeech] : termCounts(reference, hypothesis, terms, normalisedWords))
        unsaid += inText > inSpeech ? inText - inSpeech : 0;
    return unsaid;
}

// A term written three times and said once counts once, and "hubspot" does not count for
// "HubSpot".
std::size_t termsWritten(std::string_view reference, std::string_view hypothesis, const std::vector<std::string>& terms) {
    std::size_t right = 0;
    for (const auto& [inText, inSpeech] : termCounts(reference, hypothesis, terms, writtenWords)) right += std::min(inText, inSpeech);
    return right;
}

HeardClip hearClip(const std::shared_ptr<SpeechEngine>& engine, const std::shared_ptr<SpeechGate>& gate,
                   const SpokenClip& clip, bool realTime) {
    TempDir dir;
    DebugLog log(dir.path(), nullptr);
    SettingsData settings;  // the built-in glossary, the Silero gate on, English
    settings.languages = {"en"};
    // Guards finals, partials and latestFinal, which the callback changes while transcription
    // runs. These locals, the log and the settings are declared outside the transcriber's scope
    // because it refers to them until it is destroyed.
    std::mutex mutex;
    std::vector<TranscriptSegment> finals;
    std::size_t partials = 0;
    double latestFinal = 0;
    StreamTranscriberEnvironment environment;
    environment.log = &log;
    // A microphone's floor: quiet noise before and after, so the segmenter's
    // noise estimate and the end of speech behave as live.
    std::mt19937 random(7);
    // The generator's fixed seed gives the same noise on every run, so results for a clip can be
    // compared.
    std::normal_distribution<float> hiss(0.0F, 3e-4F);
    std::vector<float> stream(16000, 0.0F);
    stream.insert(stream.end(), clip.samples.begin(), clip.samples.end());
    stream.insert(stream.end(), 16000, 0.0F);
    for (auto& sample : stream) sample += hiss(random);

    // Both clocks start before the transcriber is built and are read after it is gone, so they
    // include its setup and the wait for the last transcriptions.
    const double startProcessor = processorSeconds();
    const auto startWall = std::chrono::steady_clock::now();
    {
        StreamTranscriber transcriber(
            Speaker::other, engine, gate, [&] { return settings; }, std::make_shared<EchoFilter>(8, 0.6),
            std::make_shared<ActivityClock>(), nullptr,
            [&](const TranscriptSegment& segment) {
                std::lock_guard lock(mutex);
                if (segment.isFinal) {
                    // The delay is measured on the uptime clock against the end of speech. Finals
                    // without that time are left out, and notices count because they have text.
                    if (!segment.text.empty() && segment.speechEndUptime)
                        latestFinal = std::max(latestFinal, platform::SystemClock::shared().uptimeSeconds() - *segment.speechEndUptime);
                    finals.push_back(segment);
                } else if (!segment.text.empty()) {
                    ++partials;
                }
            },
            environment);
        transcriber.start();
        constexpr std::size_t block = 320;  // 20 ms
        auto next = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < stream.size(); at += block) {
            // The last block may be shorter: 33000 samples leave 40 after 103 full blocks.
            transcriber.feed(std::span<const float>(stream).subspan(at, std::min(block, stream.size() - at)));
            if (realTime) {
                // The deadline moves on by a fixed amount instead of from the current time, so
                // late wake-ups do not add up over a long clip.
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
        }
        transcriber.finish();
    }  // waits for every transcription
    HeardClip heard;
    heard.processorSeconds = processorSeconds() - startProcessor;
    heard.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startWall).count();
    heard.partials = partials;
    heard.latestFinal = latestFinal;
    // Finals are transcribed on threads of their own and may come out of
    // order; the transcript reads them in the order they were spoken.
    std::stable_sort(finals.begin(), finals.end(), [](const TranscriptSegment& a, const TranscriptSegment& b) {
        return a.speechEndUptime.value_or(0) < b.speechEndUptime.value_or(0);
    });
    for (const auto& segment : finals) {
        if (segment.text.empty()) continue;
        ++heard.finals;
        // A notice is counted but kept out of the text, so a clip that produced nothing else has
        // empty text. The tests for French rely on this to tell a notice from words shown as
        // English.
        if (segment.untranscribed) {
            ++heard.untranscribed;
            continue;
        }
        heard.text += (heard.text.empty() ? "" : " ") + segment.text;
    }
    return heard;
}

// Tokens 5 and 6 give previous, 5, 6, start, no timestamps; without tokens the previous-text
// marker is dropped as well. Callers skip as many output tokens as this prompt has to reach the
// decoded text, so its length must match what the graph was given.
std::vector<int> graphPrompt(const tarrowind::SpecialTokens& special, const std::vector<int>& promptTokens) {
    std::vector<int> prompt;
    if (!promptTokens.empty()) {
        prompt.push_back(special.startOfPreviousToken);
        prompt.insert(prompt.end(), promptTokens.begin(), promptTokens.end());
    }
    prompt.push_back(special.startOfTranscriptToken);
    prompt.push_back(special.noTimestampsToken);
    return prompt;
}

}  // namespace orvanta::testing
