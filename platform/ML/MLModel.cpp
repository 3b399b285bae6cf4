/*
 * Loads models and runs predictions through a ModelEngine, keeping the checks that do not depend
 * on the engine in one place. A load tries the registered fake models first and then the ONNX
 * file. Both single predictions end in run, which checks the inputs and backing names, calls the
 * engine, and then makes sure that each requested backing holds its output. Stateful models need a
 * state from makeState, which is stamped with the engine's owner pointer and compared with it
 * again at each prediction.
 */
#include "platform/ML/MLModel.hpp"

#include "platform/ML/ModelEngine.hpp"
#include "platform/ML/ModelFiles.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace orvanta::platform::ml {

namespace {

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::ostringstream out;
    out << '[';
    for (std::size_t i = 0; i < shape.size(); ++i) out << (i ? ", " : "") << shape[i];
    out << ']';
    return out.str();
}

// The ranks must be equal and a negative declared size takes any actual one: {-1, 80} accepts {5,
// 80} but refuses {5, 81} and {80}.
bool shapeFits(const std::vector<std::int64_t>& declared, const std::vector<std::int64_t>& actual) {
    if (declared.size() != actual.size()) return false;
    for (std::size_t i = 0; i < declared.size(); ++i) {
        if (declared[i] >= 0 && declared[i] != actual[i]) return false;
    }
    return true;
}

void checkInputs(const MLModelDescription& description, const MLFeatureProvider& input) {
    // Walks the declared inputs, so extra features from the provider are ignored.
    for (const auto& [name, feature] : description.inputDescriptionsByName) {
        // Read in place where the provider keeps the value: no copy per call.
        std::optional<MLFeatureValue> made;
        const MLFeatureValue* value = input.heldFeatureValue(name);
        if (!value) {
            // The value is kept in `made` because `value` points into it for the rest of this
            // pass.
            made = input.featureValue(name);
            if (made) value = &*made;
        }
        if (!value) {
            // Only absence is excused: an optional input that is given still goes through the
            // checks below.
            if (feature.isOptional) continue;
            throw MLModelError(MLModelError::Code::featureType, "Required input feature \"" + name + "\" was not given");
        }
        if (feature.type != MLFeatureType::multiArray) {
            // Kinds must be equal, with no number conversion: an int64 given for a float64 input
            // is refused.
            if (value->type() != feature.type) throw MLModelError(MLModelError::Code::featureType, "Input feature \"" + name + "\" is of the wrong kind");
            continue;
        }
        const MLMultiArray* array = value->multiArrayIfAny();
        if (!array) throw MLModelError(MLModelError::Code::featureType, "Input feature \"" + name + "\" must be a multi-array");
        // Dereferenced unchecked, so an engine must set a constraint on each multi-array input it
        // describes.
        const auto& constraint = *feature.multiArrayConstraint;
        if (array->dataType() != constraint.dataType) {
            throw MLModelError(MLModelError::Code::featureType, "Input feature \"" + name + "\" must hold " +
                                                                    std::string(ml::name(constraint.dataType)) + ", not " + std::string(ml::name(array->dataType())));
        }
        if (!shapeFits(constraint.shape, array->shape())) {
            throw MLModelError(MLModelError::Code::featureType, "Input feature \"" + name + "\" has shape " + shapeText(array->shape()) +
                                                                    ", the model expects " + shapeText(constraint.shape));
        }
    }
}

}  // namespace

MLMultiArray MLState::multiArray(const std::string& stateName) const {
    auto it = buffers_.find(stateName);
    if (it == buffers_.end()) throw std::out_of_range("MLState: no state named \"" + stateName + "\"");
    return it->second;
}

// Gives the name that fake models are registered under. "models/Encoder.mlmodelc", the same with a
// trailing slash, and the graph file inside that folder all give "Encoder.mlmodelc"; another file
// gives its own file name.
std::string modelBundleName(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    // A trailing slash survives normalization and leaves the filename empty; parent_path drops it.
    if (!normal.has_filename()) normal = normal.parent_path();
    if (normal.filename() == modelGraphFileName) return normal.parent_path().filename().string();
    return normal.filename().string();
}

MLModel::MLModel(std::shared_ptr<detail::ModelEngine> engine, MLModelConfiguration configuration)
    : engine_(std::move(engine)), configuration_(std::move(configuration)) {}

MLModel MLModel::load(const std::filesystem::path& contentsOf, const MLModelConfiguration& configuration) {
    // Comes before any look at the disk, so a registered name loads even where the path does not
    // exist.
    if (auto fake = detail::loadFakeModel(modelBundleName(contentsOf), configuration)) return MLModel(std::move(fake), configuration);
    std::error_code error;
    std::filesystem::path file = contentsOf;
    // The error_code overloads return false instead of throwing, so an unreadable path ends in the
    // io error below.
    if (std::filesystem::is_directory(contentsOf, error)) file = contentsOf / modelGraphFileName;
    if (!std::filesystem::is_regular_file(file, error)) {
        throw MLModelError(MLModelError::Code::io, "No model file at " + file.string());
    }
    return MLModel(detail::loadOnnxModel(file, configuration), configuration);
}

const MLModelDescription& MLModel::modelDescription() const noexcept { return engine_->description(); }

MLDictionaryFeatureProvider MLModel::prediction(const MLFeatureProvider& input, const MLPredictionOptions& options) const {
    // Refused here because run would otherwise hand the engine a null state.
    if (!engine_->description().stateDescriptionsByName.empty()) {
        throw MLModelError(MLModelError::Code::parameters, "This model keeps state: predict with a state");
    }
    return run(input, nullptr, options);
}

std::vector<MLDictionaryFeatureProvider> MLModel::predictions(std::span<const MLFeatureProvider* const> batch,
                                                              const MLPredictionOptions& options) const {
    std::vector<MLDictionaryFeatureProvider> results;
    results.reserve(batch.size());
    // Runs one after another on the calling thread. The pointers must not be null, and an
    // exception drops the results gathered so far.
    for (const MLFeatureProvider* input : batch) results.push_back(prediction(*input, options));
    return results;
}

MLDictionaryFeatureProvider MLModel::prediction(const MLFeatureProvider& input, MLState& state, const MLPredictionOptions& options) const {
    // A state of another function of the same model must keep exactly the
    // buffers this one declares.
    bool fits = state.model_ == engine_->stateOwner();
    const auto& declared = engine_->description().stateDescriptionsByName;
    // Equal counts, together with finding each declared name below, prove that the two sets of
    // names are the same.
    fits = fits && declared.size() == state.buffers_.size();
    for (auto it = declared.begin(); fits && it != declared.end(); ++it) {
        const auto buffer = state.buffers_.find(it->first);
        const auto& constraint = *it->second.multiArrayConstraint;
        // The end test must come first, since the later terms dereference the iterator. Shapes are
        // compared exactly because makeState allocates with the declared shape.
        fits = buffer != state.buffers_.end() && buffer->second.shape() == constraint.shape && buffer->second.dataType() == constraint.dataType;
    }
    if (!fits) throw MLModelError(MLModelError::Code::parameters, "The state was made by another model");
    return run(input, &state, options);
}

// Turns a family name into an identity pointer: the address of its element in a set, whose nodes
// do not move on insertion. Asking again for the same name finds the existing element and gives
// the same address.
const void* detail::stateOwnerFor(const std::string& family) {
    // Never erased: a state outliving its models must not match a later
    // model loaded at a reused address.
    static std::mutex mutex;
    static std::set<std::string> families;
    std::lock_guard lock(mutex);
    return &*families.insert(family).first;
}

MLDictionaryFeatureProvider MLModel::run(const MLFeatureProvider& input, MLState* state, const MLPredictionOptions& options) const {
    const auto& description = engine_->description();
    checkInputs(description, input);
    // Backing names are checked before the engine runs, so a misspelled one fails without touching
    // the state.
    for (const auto& [name, backing] : options.outputBackings) {
        auto it = description.outputDescriptionsByName.find(name);
        if (it == description.outputDescriptionsByName.end()) {
            throw MLModelError(MLModelError::Code::parameters, "Output backing for \"" + name + "\", which the model does not give");
        }
    }
    auto outputs = engine_->predict(input, state, options);
    // Outputs the engine could not write in place are copied into their backings.
    for (const auto& [name, backing] : options.outputBackings) {
        const MLFeatureValue* value = outputs.find(name);
        const MLMultiArray* array = value ? value->multiArrayIfAny() : nullptr;
        if (!array) throw MLModelError(MLModelError::Code::generic, "The model gave no multi-array \"" + name + "\"");
        // A different data pointer means that the engine used storage of its own. Shape and type
        // must then match before the copy, while strides may differ.
        if (array->dataPointer() != backing.dataPointer()) {
            if (array->shape() != backing.shape() || array->dataType() != backing.dataType()) {
                throw MLModelError(MLModelError::Code::parameters, "Output backing \"" + name + "\" has shape " + shapeText(backing.shape()) +
                                                                       " " + std::string(ml::name(backing.dataType())) + ", the output is " +
                                                                       shapeText(array->shape()) + " " + std::string(ml::name(array->dataType())));
            }
            copyElements(*array, backing);
        } else if (array->shape() == backing.shape() && array->strides() == backing.strides() && array->dataType() == backing.dataType()) {
            continue;  // the engine wrote into the backing and gave it back as it is
        }
        // Hands the caller's own array back as the output. This assigns over the value that
        // `array` points into, so `array` must not be read afterwards.
        outputs.set(name, MLFeatureValue(backing));
    }
    return outputs;
}

// Tells whether strides describe rows in order, with possible gaps but no overlap. Shape {2, 3}
// with strides {4, 1} passes: the inner dimension spans 3 elements and 4 is at least that. Strides
// {2, 1} fail, as the second row would start inside the first.
bool detail::isPaddedRowMajor(std::span<const std::int64_t> shape, std::span<const std::int64_t> strides) {
    if (shape.size() != strides.size()) return false;
    std::int64_t inner = 1;  // elements one step of the current dimension must skip at least
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (shape[i] < 0 || strides[i] < inner) return false;
        // Dividing first keeps the product on the next line from overflowing.
        if (shape[i] > 0 && strides[i] > std::numeric_limits<std::int64_t>::max() / shape[i]) return false;
        // A size of 0 counts as 1, so `inner` stays at least 1 and outer strides can't be zero.
        inner = strides[i] * std::max<std::int64_t>(shape[i], 1);
    }
    return true;
}

MLState MLModel::makeState() const {
    MLState state;
    // The stamp that prediction compares with its own engine's owner.
    state.model_ = engine_->stateOwner();
    for (const auto& [name, feature] : engine_->description().stateDescriptionsByName) {
        const auto& constraint = *feature.multiArrayConstraint;
        const auto strides = engine_->stateStrides(name);
        // No strides from the engine means a dense buffer.
        if (strides.empty()) {
            state.buffers_.emplace(name, MLMultiArray(constraint.shape, constraint.dataType));
            continue;
        }
        if (!detail::isPaddedRowMajor(constraint.shape, strides)) {
            throw MLModelError(MLModelError::Code::parameters, "The state \"" + name + "\" has strides " + shapeText(strides) +
                                                                   " that do not fit its shape " + shapeText(constraint.shape));
        }
        // Zero-filled, the padding included.
        const auto elements = constraint.shape.empty() ? 1 : strides[0] * constraint.shape[0];
        // The stride check has already shown that the product above fits. This bound keeps the
        // byte count in range as well, for elements of up to 8 bytes. Shape {2, 3} with strides
        // {4, 1} takes 8 elements, 2 of them padding.
        if (elements > std::numeric_limits<std::int64_t>::max() / 8) throw std::bad_alloc();
        std::shared_ptr<void> storage = allocateZeroed(static_cast<std::size_t>(elements) * elementSize(constraint.dataType));
        // Read before the move below empties `storage`.
        void* data = storage.get();
        state.buffers_.emplace(name, MLMultiArray(std::move(storage), data, constraint.shape, constraint.dataType, strides));
    }
    return state;
}

}  // namespace orvanta::platform::ml
