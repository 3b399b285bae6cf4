// The ONNX runtime behind MLModel: one session per loaded model, every session
// on the processor with the threads chosen for it (ModelThreads.hpp).
#include "platform/ML/ModelEngine.hpp"
#include "platform/ML/ModelFiles.hpp"
#include "platform/ML/ModelThreads.hpp"

#include <nlohmann/json.hpp>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <span>

namespace orvanta::platform::ml::detail {

namespace {

// Sessions are opened against this one environment. The static's initialiser runs once even when
// two threads load their first models at the same time.
Ort::Env& environment() {
    // Made once and never destroyed: the runtime's own teardown must not race
    // the destruction of static objects at exit.
    static Ort::Env* env = [] {
        // The runtime would otherwise record usage events in the temporary
        // folder and try to upload them: nothing about the user's calls or
        // machine leaves it. It reads this switch when the environment starts.
        ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
        auto* made = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "orvanta");
        made->DisableTelemetryEvents();
        return made;
    }();
    return *env;
}

// Marks wrapped buffers as ordinary processor memory, so that tensors can be laid over array
// storage in place.
const Ort::MemoryInfo& cpuMemory() {
    static const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    return info;
}

// The multi-array type a tensor type is seen as; 64-bit integers are seen as
// 32-bit ones and converted at the boundary.
std::optional<MLMultiArrayDataType> arrayTypeOf(ONNXTensorElementDataType type) {
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return MLMultiArrayDataType::float16;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return MLMultiArrayDataType::float32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return MLMultiArrayDataType::float64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return MLMultiArrayDataType::int32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return MLMultiArrayDataType::int8;
    // Since 64-bit integers share a type with 32-bit ones here, code that hands memory over
    // without converting it must test the tensor type for INT64 itself, as the backing and split
    // checks do.
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return MLMultiArrayDataType::int32;
    default: return std::nullopt;
    }
}

// One graph input or output. Its place in inputs_ or outputs_ is also its place in the arrays
// given to Run, so ports must stay in the order the session lists them.
struct Port {
    std::string name;
    ONNXTensorElementDataType onnxType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::optional<std::string> stateName;  // set for the ports of a state buffer
    bool part = false;                     // fed from a split input
};

// One input feature that feeds several graph inputs, each a consecutive piece
// of its memory, without a copy.
struct SplitInput {
    std::string name;
    // Goes in step with shapes: shapes[i] belongs to the graph input parts[i], whose bytes start
    // at i * partBytes.
    std::vector<std::size_t> parts;  // indexes into the graph inputs, in memory order
    std::vector<std::vector<std::int64_t>> shapes;
    // One size serves all the parts, because addSplit refuses parts of unequal share or different
    // type.
    std::size_t partBytes = 0;
    ONNXTensorElementDataType onnxType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
};

// Fills two things from the same type information: the returned feature, which callers see, and
// port.onnxType, which predict needs to build tensors. A tensor whose element type has no array
// counterpart leaves without a constraint, and later checks rely on that to tell it is not
// numeric.
MLFeatureDescription describe(const std::string& name, const Ort::TypeInfo& info, Port& port) {
    MLFeatureDescription feature;
    feature.name = name;
    switch (info.GetONNXType()) {
    case ONNX_TYPE_TENSOR: {
        auto tensor = info.GetTensorTypeAndShapeInfo();
        port.onnxType = tensor.GetElementType();
        if (port.onnxType == ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING) {
            feature.type = MLFeatureType::string;
        } else if (auto type = arrayTypeOf(port.onnxType)) {
            feature.type = MLFeatureType::multiArray;
            auto shape = tensor.GetShape();
            // Any negative size means the dimension is not fixed; a single marker, -1, stands for
            // all of them.
            for (auto& d : shape) d = d < 0 ? -1 : d;
            feature.multiArrayConstraint = MLMultiArrayConstraint{std::move(shape), *type};
        }
        break;
    }
    case ONNX_TYPE_SEQUENCE: feature.type = MLFeatureType::sequence; break;
    case ONNX_TYPE_MAP: feature.type = MLFeatureType::dictionary; break;
    default: break;
    }
    return feature;
}

// The contents of model.json after parsing, not yet compared with the graph. The engine's
// constructor does that once the session can list its inputs and outputs.
struct Sidecar {
    struct State {
        std::string name, input, output;
        std::vector<std::int64_t> strides;  // padded layout of the buffer; empty for dense
    };
    struct Split {
        std::string name;
        std::vector<std::int64_t> shape;
        std::vector<std::string> parts;
    };
    std::vector<State> states;
    std::vector<Split> splits;
    std::map<std::string, std::string> functions;
    // The name under which model.onnx itself may be asked for. Without it, a requested function
    // has to appear in functions.
    std::optional<std::string> defaultFunctionName;
};

// Being noreturn, it lets callers use a value right after the check that refuses its absence.
[[noreturn]] void badFolder(const std::filesystem::path& file, const std::string& why) {
    throw MLModelError(MLModelError::Code::parameters, "Bad model description " + file.string() + ": " + why);
}

// The elements of a fixed shape, or none when a dimension is negative or the
// count, or its bytes at `elementBytes` each, would not fit in 64 bits: the
// description comes from a download, and a wrapped product would size the
// buffers the graph then reads past.
std::optional<std::int64_t> elementCount(std::span<const std::int64_t> shape, std::size_t elementBytes) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    std::int64_t count = 1;
    for (const auto d : shape) {
        if (d < 0) return std::nullopt;
        // Division tests the product before it is made. With 2^40 and 2^40, the second step finds
        // 2^40 greater than the limit divided by 2^40 and returns none.
        if (d != 0 && count > most / d) return std::nullopt;
        count *= d;
    }
    // The count alone may fit while its bytes do not: 2^61 elements pass as a count but not at 4
    // bytes each. Passing 1 for elementBytes checks only the count.
    if (elementBytes > 1 && count > most / static_cast<std::int64_t>(elementBytes)) return std::nullopt;
    return count;
}

// A list of dimensions or strides: whole numbers only. A fraction or a
// number past 64 bits would otherwise be converted without a check.
std::vector<std::int64_t> integersOf(const nlohmann::json& list, const std::filesystem::path& file, const std::string& what) {
    if (!list.is_array()) badFolder(file, what + " is not a list of whole numbers");
    std::vector<std::int64_t> values;
    values.reserve(list.size());
    for (const auto& item : list) {
        // Must come before the conversion: an unsigned 9223372036854775808 also passes as an
        // integer and would wrap to a negative number. Negative numbers do get through here and
        // are left to the checks on shapes and strides.
        if (item.is_number_unsigned() && item.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            badFolder(file, what + " holds a number too large");
        if (!item.is_number_integer()) badFolder(file, what + " is not a list of whole numbers");
        values.push_back(item.get<std::int64_t>());
    }
    return values;
}

// Parses the file strictly: a missing key or a value of the wrong kind makes the JSON library
// throw, and the handler turns that into the folder's parameters error. Errors raised by badFolder
// inside the try are of another type and pass through unchanged.
Sidecar readSidecar(const std::filesystem::path& file) {
    Sidecar sidecar;
    std::ifstream in(file);
    // A file that cannot be opened gives an empty description, so a folder without one loads as a
    // plain graph with no states, splits or further functions.
    if (!in) return sidecar;
    nlohmann::json json;
    try {
        in >> json;
        if (!json.is_object()) badFolder(file, "not an object");
        if (auto states = json.find("states"); states != json.end()) {
            for (const auto& state : states->get_ref<const nlohmann::json::array_t&>()) {
                const auto strides = state.find("strides");
                // name, input and output are required, so at() throws when one is missing. Strides
                // are optional, and an empty list stands for a dense buffer.
                sidecar.states.push_back({state.at("name").get<std::string>(), state.at("input").get<std::string>(),
                                          state.at("output").get<std::string>(),
                                          strides == state.end() ? std::vector<std::int64_t>{} : integersOf(*strides, file, "state strides")});
            }
        }
        if (auto splits = json.find("splitInputs"); splits != json.end()) {
            for (const auto& [name, split] : splits->get_ref<const nlohmann::json::object_t&>()) {
                sidecar.splits.push_back({name, integersOf(split.at("shape"), file, "the shape of split input \"" + name + "\""),
                                          split.at("parts").get<std::vector<std::string>>()});
            }
        }
        if (auto functions = json.find("functions"); functions != json.end()) {
            for (const auto& [function, fileName] : functions->get_ref<const nlohmann::json::object_t&>()) {
                sidecar.functions[function] = fileName.get<std::string>();
            }
        }
        if (auto name = json.find("defaultFunctionName"); name != json.end()) sidecar.defaultFunctionName = name->get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        badFolder(file, e.what());
    }
    return sidecar;
}

// A function's file must be a plain file name inside the model folder: the
// folder comes from a download and must not point anywhere else.
std::filesystem::path functionFile(const std::filesystem::path& folder, const std::string& fileName, const std::filesystem::path& sidecar) {
    const std::filesystem::path name(fileName);
    // A name such as "../other.onnx" or "sub/generate.onnx" has a parent path and is refused. An
    // embedded NUL is refused because the path would end there once it is passed on as a C string.
    if (fileName.empty() || fileName == "." || fileName == ".." || name.has_parent_path() || name.is_absolute() ||
        fileName.find('\0') != std::string::npos || fileName.find('\\') != std::string::npos) {
        badFolder(sidecar, "function file \"" + fileName + "\" is not a plain file name");
    }
    return folder / name;
}

Ort::Session openSession(const std::filesystem::path& file, int threads) {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    // One thread is the caller's alone; more make a pool of this session's own.
    options.SetIntraOpNumThreads(threads);
    // Idle workers sleep instead of spinning beside the audio threads.
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    return Ort::Session(environment(), file.c_str(), options);
}

class OnnxEngine final : public ModelEngine {
public:
    // Opens the graph, then matches it with the sidecar in a fixed order: inputs, outputs, a check
    // that every state was found, metadata, splits, names, and last the choice of threads. Later
    // steps read what earlier ones recorded. Any mismatch throws, so an engine that exists has a
    // consistent description.
    OnnxEngine(const std::filesystem::path& file, const Sidecar& sidecar, const std::filesystem::path& sidecarPath, const void* stateOwner)
        : session_(nullptr), stateOwner_(stateOwner) {
        const int setting = modelThreadCount(), cores = availableCores();
        // The weight of the model is unknown until its outputs have been read, so it opens as a
        // light one: with the set thread count, or with one thread.
        session_ = openSession(file, threadsForModel(setting, false, cores));

        // Keyed by graph names, so the port loops can look themselves up. The pointers reach into
        // the sidecar, which outlives this constructor call.
        std::map<std::string, const Sidecar::State*> stateInputs, stateOutputs;
        for (const auto& state : sidecar.states) {
            stateInputs[state.input] = &state;
            stateOutputs[state.output] = &state;
        }
        Ort::AllocatorWithDefaultOptions allocator;
        for (std::size_t i = 0; i < session_.GetInputCount(); ++i) {
            // The runtime's name string is freed at the end of this statement; the port keeps its
            // own copy.
            Port port{session_.GetInputNameAllocated(i, allocator).get()};
            auto feature = describe(port.name, session_.GetInputTypeInfo(i), port);
            if (auto it = stateInputs.find(port.name); it != stateInputs.end()) {
                port.stateName = it->second->name;
                feature.name = it->second->name;
                feature.type = MLFeatureType::state;
                // Without a constraint there is no shape or element type from which a state buffer
                // could be made, so string and unsupported tensors are refused before the
                // constraint is read below.
                if (!feature.multiArrayConstraint) badFolder(sidecarPath, "state \"" + feature.name + "\" is not a numeric tensor");
                for (auto d : feature.multiArrayConstraint->shape) {
                    if (d < 0) badFolder(sidecarPath, "state \"" + feature.name + "\" has no fixed shape");
                }
                // The state's buffer is sized from this shape, so its byte count has to be known
                // to fit first.
                if (!elementCount(feature.multiArrayConstraint->shape, elementSize(feature.multiArrayConstraint->dataType))) {
                    badFolder(sidecarPath, "state \"" + feature.name + "\" is too large");
                }
                if (!it->second->strides.empty()) {
                    if (!isPaddedRowMajor(feature.multiArrayConstraint->shape, it->second->strides)) {
                        badFolder(sidecarPath, "state \"" + feature.name + "\" has strides that do not fit its shape");
                    }
                    stateStrides_[feature.name] = it->second->strides;
                }
                // A state input is listed under its state name and left out of the ordinary
                // inputs. That is also why addSplit cannot take it as a part.
                description_.stateDescriptionsByName[feature.name] = feature;
            } else {
                description_.inputDescriptionsByName[port.name] = feature;
            }
            inputs_.push_back(std::move(port));
        }
        // Runs after the inputs because a state output is checked against the description its
        // input left behind.
        for (std::size_t i = 0; i < session_.GetOutputCount(); ++i) {
            Port port{session_.GetOutputNameAllocated(i, allocator).get()};
            auto feature = describe(port.name, session_.GetOutputTypeInfo(i), port);
            if (auto it = stateOutputs.find(port.name); it != stateOutputs.end()) {
                port.stateName = it->second->name;
                const auto& declared = description_.stateDescriptionsByName.find(it->second->name);
                if (declared == description_.stateDescriptionsByName.end()) {
                    badFolder(sidecarPath, "state \"" + it->second->name + "\" names no model input");
                }
                // The output is copied back into the state's buffer after each run, and
                // copyElements refuses arrays of different types. The declared constraint is
                // present, as the input loop refused states without one.
                if (!feature.multiArrayConstraint || feature.multiArrayConstraint->dataType != declared->second.multiArrayConstraint->dataType) {
                    badFolder(sidecarPath, "state \"" + it->second->name + "\" is read and written with different types");
                }
            } else {
                description_.outputDescriptionsByName[port.name] = feature;
            }
            outputs_.push_back(std::move(port));
        }
        for (const auto& state : sidecar.states) {
            // The loops above walk the graph's ports, so a state whose names match no port would
            // go unnoticed there. Two differently named states on one input are caught here too:
            // the later one takes the map entry, and the earlier one has no description.
            if (!stateInputs.contains(state.input) || !description_.stateDescriptionsByName.contains(state.name) ||
                std::none_of(outputs_.begin(), outputs_.end(), [&](const Port& p) { return p.name == state.output; })) {
                badFolder(sidecarPath, "state \"" + state.name + "\" needs the model input \"" + state.input + "\" and output \"" + state.output + "\"");
            }
        }
        {
            const Ort::ModelMetadata metadata = session_.GetModelMetadata();
            for (const auto& key : metadata.GetCustomMetadataMapKeysAllocated(allocator)) {
                const auto value = metadata.LookupCustomMetadataMapAllocated(key.get(), allocator);
                description_.creatorDefinedMetadata[key.get()] = value ? value.get() : "";
            }
        }
        // Needs the finished input list and descriptions: a split looks up its parts in both and
        // replaces them with one feature.
        for (const auto& split : sidecar.splits) addSplit(split, sidecarPath);
        // Taken only now that the port lists are complete. Growing those vectors would move the
        // strings and could leave these pointers dangling.
        for (const auto& port : inputs_) inputNames_.push_back(port.name.c_str());
        for (const auto& port : outputs_) outputNames_.push_back(port.name.c_str());
        // What a call yields is known only now, and a session's threads are
        // fixed when it opens: a heavy model opens again with more.
        if (setting == 0 && cores > 1 && isHeavyModel(description_)) session_ = openSession(file, cores);
    }

    const MLModelDescription& description() const override { return description_; }
    const void* stateOwner() const override { return stateOwner_; }
    std::vector<std::int64_t> stateStrides(const std::string& stateName) const override {
        const auto it = stateStrides_.find(stateName);
        return it == stateStrides_.end() ? std::vector<std::int64_t>{} : it->second;
    }

    // Builds one tensor per graph input, fills in the split parts, binds the output backings it
    // can use, runs, and then collects outputs and copies states back. Tensors over arrays do not
    // own their memory, so the buffers made here have to live until Run returns.
    MLDictionaryFeatureProvider predict(const MLFeatureProvider& input, MLState* state, const MLPredictionOptions& options) override {
        std::vector<Ort::Value> inputValues;
        std::vector<MLMultiArray> keep;  // dense copies that must outlive the run
        // Holds the 64-bit copies of integer inputs. Growing the outer list moves the inner
        // vectors but not their heap buffers, so tensors made earlier stay valid.
        std::vector<std::vector<std::int64_t>> wide;
        inputValues.reserve(inputs_.size());
        for (const auto& port : inputs_) {
            if (port.part) {
                // An empty value keeps the later inputs at their own positions. The loop over the
                // splits replaces it.
                inputValues.emplace_back(nullptr);
                continue;
            }
            std::optional<MLMultiArray> array;
            if (port.stateName) {
                if (state == nullptr) throw MLModelError(MLModelError::Code::parameters, "This model keeps state: predict with a state");
                array = state->multiArray(*port.stateName);
            } else if (auto value = input.featureValue(port.name)) {
                array = value->multiArrayValue();
            }
            if (!array) throw MLModelError(MLModelError::Code::featureType, "Input feature \"" + port.name + "\" must be a multi-array");
            inputValues.push_back(tensorFor(*array, port, keep, wide));
        }
        for (const auto& split : splits_) {
            const auto value = input.featureValue(split.name);
            const auto array = value ? value->multiArrayValue() : std::nullopt;
            if (!array) throw MLModelError(MLModelError::Code::featureType, "Input feature \"" + split.name + "\" must be a multi-array");
            const MLMultiArray* dense = &*array;
            if (!array->isContiguous()) {
                // Growing keep moves the handles, not their storage, so tensors made from earlier
                // copies stay valid. The dense pointer itself holds only until the next insertion,
                // so it is used within this iteration.
                dense = &keep.emplace_back(array->shape(), array->dataType());
                copyElements(*array, *dense);
            }
            if (static_cast<std::size_t>(dense->byteCount()) != split.partBytes * split.parts.size()) {
                throw MLModelError(MLModelError::Code::featureType, "Input feature \"" + split.name + "\" has the wrong size");
            }
            auto* bytes = static_cast<char*>(dense->dataPointer());
            for (std::size_t i = 0; i < split.parts.size(); ++i) {
                const auto& shape = split.shapes[i];
                // Each part is a window on the same memory. A float32 input of shape [1, 8, 100]
                // in two parts has 400 elements, or 1600 bytes, in each, so the second tensor
                // starts at byte 1600.
                inputValues[split.parts[i]] = Ort::Value::CreateTensor(cpuMemory(), bytes + i * split.partBytes, split.partBytes,
                                                                       shape.data(), shape.size(), split.onnxType);
            }
        }

        std::vector<Ort::Value> outputValues;
        // Records which outputs the runtime writes straight into a caller's array, so that the
        // loop after the run returns that array instead of wrapping a new one.
        std::vector<std::optional<MLMultiArray>> bound(outputs_.size());
        outputValues.reserve(outputs_.size());
        for (std::size_t i = 0; i < outputs_.size(); ++i) {
            const auto& port = outputs_[i];
            // A state's output is never bound to a backing, even if one has its name: its values
            // belong in the state and are copied there after the run.
            auto backing = port.stateName ? options.outputBackings.end() : options.outputBackings.find(port.name);
            // The runtime writes dense elements of its own type, so a padded backing, one of
            // another type or a 64-bit output cannot be written in place. Such outputs are
            // allocated by the runtime instead.
            if (backing != options.outputBackings.end() && backing->second.isContiguous() &&
                port.onnxType != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 && arrayTypeOf(port.onnxType) == backing->second.dataType()) {
                const auto& array = backing->second;
                outputValues.push_back(Ort::Value::CreateTensor(cpuMemory(), array.dataPointer(), array.byteCount(), array.shape().data(),
                                                                array.shape().size(), port.onnxType));
                bound[i] = array;
            } else {
                // An empty value asks the runtime to allocate this output itself, which also
                // serves outputs whose shape is known only after the run.
                outputValues.emplace_back(nullptr);
            }
        }

        try {
            session_.Run(Ort::RunOptions{nullptr}, inputNames_.data(), inputValues.data(), inputValues.size(), outputNames_.data(),
                         outputValues.data(), outputValues.size());
        } catch (const Ort::Exception& e) {
            // Callers handle the module's own error type, so the runtime's exception does not
            // leave this method as it is.
            throw MLModelError(MLModelError::Code::generic, e.what());
        }

        MLDictionaryFeatureProvider outputs;
        for (std::size_t i = 0; i < outputs_.size(); ++i) {
            const auto& port = outputs_[i];
            if (bound[i]) {
                outputs.set(port.name, MLFeatureValue(*bound[i]));
                continue;
            }
            auto array = arrayOf(std::move(outputValues[i]), port);
            // Outputs that are not tensors, or whose element type has no array counterpart, are
            // left out of the result instead of failing the call.
            if (!array) continue;
            if (port.stateName) {
                // The state pointer is not null here: the constructor made sure a state output has
                // a matching state input, and the input loop refused a missing state. Copying
                // follows the strides, so a padded buffer keeps its layout. If Run throws, this is
                // not reached and the state keeps its previous values.
                copyElements(*array, state->multiArray(*port.stateName));
            } else {
                outputs.set(port.name, MLFeatureValue(std::move(*array)));
            }
        }
        return outputs;
    }

private:
    // Presents the graph inputs of a split as one input feature of the given
    // shape; they must be fixed in shape, of one element type and together
    // exactly as large.
    void addSplit(const Sidecar::Split& split, const std::filesystem::path& sidecarPath) {
        SplitInput made{split.name, {}, {}, 0, ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED};
        for (const auto d : split.shape) {
            if (d <= 0) badFolder(sidecarPath, "split input \"" + split.name + "\" has no fixed shape");
        }
        // The element type is not known until the first part is looked at, so only the count is
        // checked here. The byte size is checked below, once that type is known.
        const auto total = elementCount(split.shape, 1);
        if (!total) badFolder(sidecarPath, "split input \"" + split.name + "\" is too large");
        // An empty list would also divide by zero below. The parts are still listed as inputs at
        // this point, so a split cannot take the name of one of its own parts either.
        if (split.parts.empty() || description_.inputDescriptionsByName.contains(split.name)) {
            badFolder(sidecarPath, "split input \"" + split.name + "\" needs parts and a name of its own");
        }
        // Every part holds an equal share of the whole, so the parts together
        // cover it exactly; compared by division, which cannot overflow.
        const auto partsCount = static_cast<std::int64_t>(split.parts.size());
        if (*total % partsCount != 0) badFolder(sidecarPath, "the parts of \"" + split.name + "\" do not cover its shape");
        // For shape [1, 8, 100] and two parts, 800 elements give a share of 400, which every part
        // must match exactly.
        const std::int64_t share = *total / partsCount;
        std::optional<MLMultiArrayConstraint> first;
        for (const auto& partName : split.parts) {
            const auto it = std::find_if(inputs_.begin(), inputs_.end(), [&](const Port& p) { return p.name == partName; });
            const auto described = description_.inputDescriptionsByName.find(partName);
            // A part already taken, by another split or earlier in this list, fails here, and so
            // does a state's input. 64-bit inputs are refused because they need converted copies,
            // while a part is a window on the caller's memory.
            if (it == inputs_.end() || it->part || described == description_.inputDescriptionsByName.end() ||
                !described->second.multiArrayConstraint || it->onnxType == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
                badFolder(sidecarPath, "split input \"" + split.name + "\" names \"" + partName + "\", not a free numeric input");
            }
            const auto& constraint = *described->second.multiArrayConstraint;
            for (const auto d : constraint.shape) {
                if (d < 0) badFolder(sidecarPath, "part \"" + partName + "\" has no fixed shape");
            }
            const auto count = elementCount(constraint.shape, elementSize(constraint.dataType));
            if (!count) badFolder(sidecarPath, "part \"" + partName + "\" is too large");
            if (first && first->dataType != constraint.dataType) {
                badFolder(sidecarPath, "the parts of \"" + split.name + "\" differ in type or size");
            }
            if (*count != share) badFolder(sidecarPath, "the parts of \"" + split.name + "\" do not cover its shape");
            if (!first) {
                // A copy, because the constraint refers into the description that is erased at the
                // end of this iteration, and the type is needed again after the loop.
                first = constraint;
                // The whole array's bytes must be countable too.
                if (!elementCount(split.shape, elementSize(constraint.dataType))) {
                    badFolder(sidecarPath, "split input \"" + split.name + "\" is too large");
                }
            }
            it->part = true;
            // Stored as an index, which is also the position of this input in the list given to
            // Run.
            made.parts.push_back(static_cast<std::size_t>(it - inputs_.begin()));
            made.shapes.push_back(constraint.shape);
            made.partBytes = static_cast<std::size_t>(*count) * elementSize(constraint.dataType);
            made.onnxType = it->onnxType;
            // Comes last in the iteration, as it ends the life of the constraint used above. From
            // here on, callers see the split and not its part.
            description_.inputDescriptionsByName.erase(described);
        }
        MLFeatureDescription feature;
        feature.name = split.name;
        feature.type = MLFeatureType::multiArray;
        feature.multiArrayConstraint = MLMultiArrayConstraint{split.shape, first->dataType};
        description_.inputDescriptionsByName[split.name] = feature;
        splits_.push_back(std::move(made));
    }

    // Wraps an array as a tensor and copies only when it must: into wide for 64-bit inputs, into
    // keep for padded layouts. Whatever is copied is parked in those lists, since the tensor only
    // points at the memory.
    static Ort::Value tensorFor(const MLMultiArray& array, const Port& port, std::vector<MLMultiArray>& keep,
                                std::vector<std::vector<std::int64_t>>& wide) {
        const auto& shape = array.shape();
        if (port.onnxType == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
            auto& values = wide.emplace_back(static_cast<std::size_t>(array.count()));
            // The feature was described as int32, so that is the type expected here; data() throws
            // std::logic_error for any other.
            const auto* source = array.data<std::int32_t>();
            // Goes through offsetOfLinearIndex, so a padded array is widened into dense row-major
            // order in the same pass.
            for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = source[array.offsetOfLinearIndex(i)];
            return Ort::Value::CreateTensor<std::int64_t>(cpuMemory(), values.data(), values.size(), shape.data(), shape.size());
        }
        const MLMultiArray* dense = &array;
        if (!array.isContiguous()) {
            dense = &keep.emplace_back(shape, array.dataType());
            copyElements(array, *dense);
        }
        return Ort::Value::CreateTensor(cpuMemory(), dense->dataPointer(), static_cast<std::size_t>(dense->count()) * elementSize(dense->dataType()),
                                        shape.data(), shape.size(), port.onnxType);
    }

    // Takes the value over, because the returned array may go on using its memory. Returns nothing
    // for what cannot be shown as a multi-array.
    static std::optional<MLMultiArray> arrayOf(Ort::Value value, const Port& port) {
        if (!value.IsTensor()) return std::nullopt;
        auto info = value.GetTensorTypeAndShapeInfo();
        auto type = arrayTypeOf(info.GetElementType());
        if (!type) return std::nullopt;
        auto shape = info.GetShape();
        if (info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
            // The values need converting, so this path makes an array of its own, and the
            // runtime's tensor is released on return.
            MLMultiArray narrow(shape, MLMultiArrayDataType::int32);
            const auto* source = value.GetTensorData<std::int64_t>();
            auto* target = narrow.data<std::int32_t>();
            for (std::int64_t i = 0; i < narrow.count(); ++i) {
                // Compared while still 64 bits wide, so that 2147483648 raises an error instead of
                // turning into a negative number.
                if (source[i] < std::numeric_limits<std::int32_t>::min() || source[i] > std::numeric_limits<std::int32_t>::max()) {
                    throw MLModelError(MLModelError::Code::generic, "Output \"" + port.name + "\" holds a value beyond 32 bits");
                }
                target[i] = static_cast<std::int32_t>(source[i]);
            }
            return narrow;
        }
        // The array keeps the runtime's output alive: no copy.
        auto holder = std::make_shared<Ort::Value>(std::move(value));
        void* data = holder->GetTensorMutableRawData();
        // Worked out before the shape is moved into the array in the next statement.
        auto strides = contiguousStrides(shape);
        // The shared pointer points at the data but counts references on the holder, so the
        // runtime's tensor is released when the last handle to the array goes.
        return MLMultiArray(std::shared_ptr<void>(holder, data), data, std::move(shape), *type, std::move(strides));
    }

    Ort::Session session_;
    // Only an identity handed to callers; the engine does not read through it.
    const void* stateOwner_;
    std::map<std::string, std::vector<std::int64_t>> stateStrides_;
    MLModelDescription description_;
    std::vector<Port> inputs_, outputs_;
    std::vector<SplitInput> splits_;
    // These point into the strings of inputs_ and outputs_, so those lists must not change once
    // the constructor has filled these.
    std::vector<const char*> inputNames_, outputNames_;
};

}  // namespace

// Picks the graph file for the requested function, gives all functions of a folder one state
// owner, and opens the engine. Errors about the sidecar leave as MLModelError untouched; only the
// runtime's exceptions are translated at the end.
std::shared_ptr<ModelEngine> loadOnnxModel(const std::filesystem::path& modelFile, const MLModelConfiguration& configuration) {
    const auto folder = modelFile.parent_path();
    const auto sidecarPath = folder / modelSidecarFileName;
    // The sidecar belongs to a model folder, so it is read only for a file named model.onnx. Any
    // other file loads with an empty description, and asking it for a function fails.
    const Sidecar sidecar = modelFile.filename() == modelGraphFileName ? readSidecar(sidecarPath) : Sidecar{};
    std::filesystem::path file = modelFile;
    // No requested name, or the default's own name, keeps model.onnx. Any other name is looked up:
    // with {"generate": "generate.onnx"}, asking for "generate" opens that file beside it.
    if (configuration.functionName && configuration.functionName != sidecar.defaultFunctionName) {
        auto it = sidecar.functions.find(*configuration.functionName);
        if (it == sidecar.functions.end()) {
            throw MLModelError(MLModelError::Code::parameters, "The model " + modelBundleName(modelFile) + " has no function \"" + *configuration.functionName + "\"");
        }
        file = functionFile(folder, it->second, sidecarPath);
        std::error_code error;
        // The error_code form reports a file that is missing or cannot be examined as false
        // instead of throwing, so both end in the same io error.
        if (!std::filesystem::is_regular_file(file, error)) throw MLModelError(MLModelError::Code::io, "No model file at " + file.string());
    }
    // The functions of a folder are one model: they share their states.
    std::error_code error;
    // Resolving links and ".." makes different spellings of one path give the same name, and so
    // the same state owner. The name comes from the folder, not from the function's file, which
    // would keep the functions apart.
    auto owner = std::filesystem::weakly_canonical(modelFile.filename() == modelGraphFileName ? folder : modelFile, error);
    if (error) owner = std::filesystem::absolute(modelFile, error);
    try {
        // The same sidecar is applied whichever graph was chosen, so a function's graph must also
        // have the inputs and outputs that the states and splits name, or the constructor refuses
        // it.
        return std::make_shared<OnnxEngine>(file, sidecar, sidecarPath, stateOwnerFor("onnx:" + owner.string()));
    } catch (const Ort::Exception& e) {
        // Only the runtime's missing-file code counts as io; a file that exists but cannot be
        // loaded as a graph is reported as generic.
        throw MLModelError(e.GetOrtErrorCode() == ORT_NO_SUCHFILE ? MLModelError::Code::io : MLModelError::Code::generic,
                           "Cannot load the model " + file.string() + ": " + e.what());
    }
}

}  // namespace orvanta::platform::ml::detail
