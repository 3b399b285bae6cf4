#pragma once

#include <exception>
#include <string>

namespace nimbrel {

// The error of the version 3 Kokoro runtime: a case and its text, shown as
// they are (what() is the text).
class KokoroAneV3Error : public std::exception {
public:
    enum class Case { invalidInput, missingOutput, missingModel };

    KokoroAneV3Error(Case kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    static KokoroAneV3Error invalidInput(std::string text) { return {Case::invalidInput, std::move(text)}; }
    static KokoroAneV3Error missingOutput(std::string name) { return {Case::missingOutput, std::move(name)}; }
    static KokoroAneV3Error missingModel(std::string name) { return {Case::missingModel, std::move(name)}; }

    Case kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Case kind_;
    std::string text_;
};

}  // namespace nimbrel
