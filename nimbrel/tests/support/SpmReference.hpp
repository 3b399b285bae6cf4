#pragma once

// A small unigram model trained at test time by Debian's spm_train, and its
// reference encoder spm_encode. Both are empty/false when the tools are missing.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

}  // namespace nimbrel::testing
