// Reads arbitrary bytes as the model.json beside a real ONNX graph, loads the
// folder (and the function the description names, if any), then makes a state
// and runs one prediction with arrays of the described shapes. A description
// that does not fit the graph must end in MLModelError; nothing else may
// escape, and nothing may read or write past a buffer.
//
// The graph is written once per process by the small encoder below, so the
// target needs no generator at run time. Its inputs give the description
// something of every kind to name: a state pair (acc_in/acc_out), two equal
// pieces for a split (low, high), a third piece of the same size (c), a free
// dimension (n), a 64-bit integer input (k) and a float16 one (h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ML/MLModel.hpp"
#include "platform/ML/ModelFiles.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

namespace ml = orvanta::platform::ml;

// Protocol buffer wire format, as much as a model file needs.
struct Proto {
    std::string bytes;

    void varint(std::uint64_t value) {
        while (value >= 0x80) {
            bytes.push_back(static_cast<char>((value & 0x7F) | 0x80));
            value >>= 7;
        }
        bytes.push_back(static_cast<char>(value));
    }
    Proto& integer(int field, std::int64_t value) {
        varint(static_cast<std::uint64_t>(field) << 3);
        varint(static_cast<std::uint64_t>(value));
        return *this;
    }
    Proto& text(int field, std::string_view value) {
        varint((static_cast<std::uint64_t>(field) << 3) | 2);
        varint(value.size());
        bytes.append(value);
        return *this;
    }
    Proto& message(int field, const Proto& value) { return text(field, value.bytes); }
};

constexpr std::int64_t kFloat = 1, kInt64 = 7, kFloat16 = 10;

// ValueInfoProto of a tensor; a dimension below 0 is a named free one.
Proto tensor(std::string_view name, std::int64_t type, const std::vector<std::int64_t>& shape) {
    Proto dims;
    for (const auto d : shape) dims.message(1, d < 0 ? Proto().text(2, "n") : Proto().integer(1, d));
    Proto tensorType;
    tensorType.integer(1, type).message(2, dims);
    return Proto().text(1, name).message(2, Proto().message(1, tensorType));
}

Proto node(std::string_view op, std::vector<std::string_view> inputs, std::string_view output) {
    Proto n;
    for (const auto input : inputs) n.text(1, input);
    return n.text(2, output).text(4, op);
}

std::string graphBytes() {
    Proto graph;
    graph.message(1, node("Add", {"x", "acc_in"}, "y"))
        .message(1, node("Identity", {"y"}, "acc_out"))
        .message(1, node("Sub", {"high", "low"}, "z"))
        .message(1, node("Add", {"z", "c"}, "w"))
        .message(1, node("Identity", {"n"}, "m"))
        .message(1, node("Identity", {"k"}, "ko"))
        .message(1, node("Identity", {"h"}, "ho"))
        .text(2, "sidecar");
    for (const auto& input : {tensor("x", kFloat, {1, 4}), tensor("acc_in", kFloat, {1, 4}), tensor("low", kFloat, {2, 3}),
                              tensor("high", kFloat, {2, 3}), tensor("c", kFloat, {2, 3}), tensor("n", kFloat, {-1, 3}),
                              tensor("k", kInt64, {1, 4}), tensor("h", kFloat16, {2, 3})})
        graph.message(11, input);
    for (const auto& output : {tensor("y", kFloat, {1, 4}), tensor("acc_out", kFloat, {1, 4}), tensor("z", kFloat, {2, 3}),
                               tensor("w", kFloat, {2, 3}), tensor("m", kFloat, {-1, 3}), tensor("ko", kInt64, {1, 4}),
                               tensor("ho", kFloat16, {2, 3})})
        graph.message(12, output);
    Proto model;
    model.integer(1, 8).message(8, Proto().text(1, "").integer(2, 13)).text(2, "fuzz").message(7, graph);
    return model.bytes;
}

// The folder, made once: the graph as the default function and as "f.onnx".
const std::filesystem::path& modelFolder(const orvanta::fuzzing::ScratchFolder& scratch) {
    static const std::filesystem::path folder = [&] {
        const auto made = scratch / "Fuzz.mlmodelc";
        std::filesystem::create_directories(made);
        const std::string bytes = graphBytes();
        for (const char* name : {"model.onnx", "f.onnx"}) std::ofstream(made / name, std::ios::binary) << bytes;
        return made;
    }();
    return folder;
}

// Runs the model once with zeroed arrays of the described shapes, free
// dimensions taken as 2; shapes too large to allocate here are left out.
// `padded` is false when a state's padded buffer would be too large to make
// here (a legitimate description can ask for much padding).
void predictOnce(const ml::MLModel& model, bool padded) {
    ml::MLDictionaryFeatureProvider inputs;
    for (const auto& [name, feature] : model.modelDescription().inputDescriptionsByName) {
        if (!feature.multiArrayConstraint) continue;
        std::vector<std::int64_t> shape = feature.multiArrayConstraint->shape;
        std::int64_t count = 1;
        for (auto& d : shape) {
            if (d < 0) d = 2;
            if (d > (1 << 16) || count * std::max<std::int64_t>(d, 1) > (1 << 16)) return;
            count *= std::max<std::int64_t>(d, 1);
        }
        inputs.set(name, ml::MLFeatureValue(ml::MLMultiArray(shape, feature.multiArrayConstraint->dataType)));
    }
    try {
        if (!model.modelDescription().stateDescriptionsByName.empty()) {
            if (!padded) return;
            auto state = model.makeState();
            (void)model.prediction(inputs, state);
        } else {
            (void)model.prediction(inputs);
        }
    } catch (const ml::MLModelError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    const auto& folder = modelFolder(scratch);
    const std::string description(reinterpret_cast<const char*>(data), size);
    std::ofstream(folder / ml::modelSidecarFileName, std::ios::binary | std::ios::trunc) << description;

    std::vector<std::optional<std::string>> functions{std::nullopt};
    // The function the description itself names, when it can be read.
    const auto json = nlohmann::json::parse(description, nullptr, false);
    if (json.is_object())
        if (const auto named = json.find("functions"); named != json.end() && named->is_object() && !named->empty())
            functions.push_back(named->begin().key());

    // Every state of the graph has at most 2 rows: its buffer holds at most
    // twice its outer stride.
    bool padded = true;
    if (json.is_object())
        if (const auto states = json.find("states"); states != json.end() && states->is_array())
            for (const auto& state : *states)
                if (state.is_object())
                    if (const auto strides = state.find("strides");
                        strides != state.end() && strides->is_array() && !strides->empty() && strides->front().is_number() &&
                        strides->front().get<double>() > double(1 << 20))
                        padded = false;

    for (const auto& function : functions) {
        ml::MLModelConfiguration configuration;
        configuration.computeUnits = ml::MLComputeUnits::cpuOnly;
        configuration.functionName = function;
        std::optional<ml::MLModel> model;
        try {
            model.emplace(ml::MLModel::load(folder, configuration));
        } catch (const ml::MLModelError&) {
            continue;
        }
        predictOnce(*model, padded);
    }
    return 0;
}
