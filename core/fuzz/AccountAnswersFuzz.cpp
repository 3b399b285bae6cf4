// The product site's answers to the sign-in requests, and the "orva://"
// addresses that come back from the browser (through the desktop's link
// handler and the single-instance channel), read by the real functions.
// The same bytes are read as an answer body and as an address.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/AccountAPI.hpp"
#include "core/SecurityKit/Utf8.hpp"

namespace {

using nlohmann::json;
namespace account = orvanta::AccountAPI;

void check(bool holds) {
    if (!holds) std::abort();
}

bool isCodeCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::optional<std::string> stringAt(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void links(std::string_view text) {
    const auto code = account::code(text);
    if (!code) return;
    // Only the auth address of our scheme gives a code, and only one of the exact form.
    const auto colon = text.find(':');
    check(colon != std::string_view::npos);
    std::string scheme(text.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    check(scheme == account::scheme);
    check(code->size() == 43);
    for (const char c : *code) check(isCodeCharacter(c));
    check(account::code("orva://auth?code=" + *code) == code);
}

void answers(std::string_view body) {
    const json parsed = json::parse(body, nullptr, false);
    const bool object = parsed.is_object();

    const auto session = account::parseSession(body, std::string("previous"));
    check(session.has_value() == object);
    if (session) {
        check(session->deviceToken == stringAt(parsed, "device_token").value_or("previous"));
        check(session->email == stringAt(parsed, "email"));
    }

    const auto me = account::parseMe(body);
    if (me) {
        check(object);
        check(me->email == stringAt(parsed, "email"));
        check(me->downloadUrl == stringAt(parsed, "download_url"));
    }

    const auto error = account::errorCode(body);
    if (error) check(object && error == stringAt(parsed, "error"));
    const std::string sentence = account::friendly(error);
    check(!sentence.empty() && orvanta::Utf8::isValid(sentence));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    links(input);
    answers(input);
    return 0;
}
