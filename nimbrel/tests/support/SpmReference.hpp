#pragma once

// A small unigram model trained at test time by Debian's spm_train, and its
// reference encoder spm_encode. Both are empty/false when the tools are missing.

#include "platform/tests/support/TempDir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace nimbrel::testing {

inline bool spmToolsInstalled() {
    return std::system("command -v spm_train >/dev/null 2>&1 && command -v spm_encode >/dev/null 2>&1") == 0;
}

// Trains on `sentences` (one per line) in `dir`; returns the model path, or an
// empty path on failure. No normalisation, spaces kept as they are, and byte
// pieces for characters outside the vocabulary.
inline std::filesystem::path trainSpmModel(const std::filesystem::path& dir, const std::vector<std::string>& sentences,
                                           int vocabSize) {
    {
        std::ofstream train(dir / "train.txt");
        for (const auto& s : sentences) train << s << '\n';
    }
    const std::string prefix = (dir / "m").string();
    const std::string command = "spm_train --input=" + (dir / "train.txt").string() + " --model_prefix=" + prefix +
                                " --vocab_size=" + std::to_string(vocabSize) +
                                " --model_type=unigram --byte_fallback=true"
                                " --normalization_rule_name=identity --remove_extra_whitespaces=false"
                                " --character_coverage=0.9995 --num_threads=2 --minloglevel=2 >" +
                                (dir / "train.log").string() + " 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return prefix + ".model";
}

inline std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The ids spm_encode gives for `text` (one line) with the model at `model`;
// throws when the tool fails.
inline std::vector<int> spmEncodeIds(const std::filesystem::path& model, const std::string& text) {
    const orvanta::testing::TempDir work;
    orvanta::testing::writeFile(work / "in.txt", text + "\n");
    const std::string command = "spm_encode --model=" + model.string() + " --output_format=id < " +
                                (work / "in.txt").string() + " > " + (work / "out.txt").string();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("spm_encode failed on: " + text);
    std::vector<int> ids;
    std::istringstream in(readFileBytes(work / "out.txt"));
    for (int id; in >> id;) ids.push_back(id);
    return ids;
}

}  // namespace nimbrel::testing
