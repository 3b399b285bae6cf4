/*
 * Plays a canned answer as a paced stream: answer lower-cases the user text, narrows it with
 * triggerText and looks for a country name, then stream hands the result out word by word with a
 * short cancellable pause after each.
 */
#include "core/LLM/MockBackend.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/LLM/LLMRequest.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace orvanta {

namespace {

// The part of the lower-cased text the table is searched in: the trigger
// element when both of its tags are there in order, else everything.
std::string_view triggerText(std::string_view lower) {
    // The opening tag is matched without its ">" so that attributes are allowed. The result is a
    // view into `lower` and lives no longer than that string.
    const auto open = lower.find("<declencheur");
    if (open == std::string_view::npos) return lower;
    const auto close = lower.find("</declencheur>");
    if (close == std::string_view::npos || close < open) return lower;
    return lower.substr(open, close - open);
}

void pause(std::stop_token stop) {
    // Nothing notifies this condition variable: the wait ends by timeout or through the stop
    // token. The predicate is constantly false, so the separate stop_requested test is what
    // detects a cancellation.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    if (wake.wait_for(lock, stop, std::chrono::milliseconds(30), [] { return false; }) || stop.stop_requested())
        throw platform::CancellationError();
}

}  // namespace

std::string_view MockBackend::answer(std::string_view user) {
    const std::string lower = platform::text::lowercased(user);
    const std::string_view trigger = triggerText(lower);
    // Checked first, so a trigger naming both countries gets the Canberra answer. The returned
    // views point at string literals and stay valid after `lower` is gone.
    if (trigger.find("australie") != std::string_view::npos) return "ANSWER: Canberra (pas Sydney).";
    if (trigger.find("canada") != std::string_view::npos) return "ANSWER: Ottawa.";
    return "NONE";
}

LLMUsage MockBackend::stream(const LLMRequest& request, const TextCallback& onText, std::stop_token stop) {
    std::string_view rest = answer(request.user);
    while (true) {
        const auto space = rest.find(' ');
        const std::string_view piece = rest.substr(0, space);
        // Each piece gets a space, the last included: "ANSWER: Ottawa." arrives as "ANSWER: " and
        // "Ottawa. ". The fragment is a temporary, valid only during the call.
        onText(std::string(piece) + " ");
        pause(stop);
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return fixedUsage;
}

}  // namespace orvanta
