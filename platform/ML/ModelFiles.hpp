#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvanta::platform::ml {

// How model folders look on disk here. A compiled model folder
// "<Name>.mlmodelc" and a model package "<Name>.mlpackage" both hold the
// ONNX graph "model.onnx"; it stands where the platform's compiled data
// (coremldata.bin) or a package's specification file
// (Data/com.apple.CoreML/model.mlmodel) would be, so completeness checks
// look for it. "model.json" beside it, when present, carries what ONNX
// cannot: the model's state buffers, its further functions, and inputs that
// one array feeds to several graph inputs, each a consecutive equal piece of
// the array's memory (no copy). A state may give the padded strides its
// buffer keeps (in elements, innermost last); the graph sees it dense. Every
// function of the folder takes the same state buffers, so one state serves
// them all:
//   {"states": [{"name": "cache", "input": "cache_in", "output": "cache_out", "strides": [80, 1]}],
//    "functions": {"generate": "generate.onnx"},
//    "splitInputs": {"frames": {"shape": [1, 8, 100], "parts": ["low", "high"]}}}
// The graph in model.onnx is the default function; a function file is a
// plain file name inside the folder.
inline constexpr std::string_view modelGraphFileName = "model.onnx";
inline constexpr std::string_view modelSidecarFileName = "model.json";

// The name a model loads under: the folder's name ("Encoder.mlmodelc") for a
// folder or for its model.onnx, else the file's own name.
std::string modelBundleName(const std::filesystem::path& path);

}  // namespace orvanta::platform::ml
