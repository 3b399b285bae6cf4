#pragma once

#include <filesystem>

namespace nimbrel {

// Turns a model package ("<Name>.mlpackage" holding model.onnx) into a
// compiled model folder: here a checked copy. The package is copied into a
// fresh folder "<temporary folder>/nimbrel-compiled/<random>/<Name>.mlmodelc"
// (owner-only), refusing symbolic links and anything but plain files and
// folders, and the copy is loaded once to prove it is a model. Returns the
// compiled folder; the caller owns it. Throws std::runtime_error (and the
// model layer's load errors) with nothing left behind on failure.
struct ModelPackageCompiler {
    static std::filesystem::path compile(const std::filesystem::path& package);
};

}  // namespace nimbrel
