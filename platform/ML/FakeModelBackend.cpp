/*
 * Keeps a process-wide list of in-memory models and load failures that stand in for model files in
 * tests. Registering appends an entry under a bundle name and hands back a handle whose destructor
 * removes it. MLModel::load asks loadFakeModel first, which picks an entry and wraps its model in
 * an engine, or returns null so that the load goes on to the file system. One mutex guards the
 * entries, the ids and the load counts.
 */
#include "platform/ML/FakeModelBackend.hpp"

#include "platform/ML/ModelEngine.hpp"

#include <map>
#include <mutex>
#include <variant>
#include <vector>

namespace orvanta::platform::ml {

namespace {

struct Failure {
    std::string message;
};

}  // namespace

struct FakeEntry {
    std::uint64_t id;
    std::string bundleName;
    std::optional<std::string> functionName;
    std::variant<FakeModel, Failure> model;
};

namespace {
using Entry = FakeEntry;

struct Registry {
    std::mutex mutex;
    // Starts at 1 because a handle with id 0 has been moved from and must remove nothing.
    std::uint64_t nextId = 1;
    std::vector<Entry> entries;
    std::map<std::string, int> loads;

    static Registry& shared() {
        static Registry registry;
        return registry;
    }
};

class FakeEngine final : public detail::ModelEngine {
public:
    FakeEngine(FakeModel model, const void* stateOwner) : model_(std::move(model)), stateOwner_(stateOwner) {}
    const MLModelDescription& description() const override { return model_.description; }
    const void* stateOwner() const override { return stateOwner_; }
    std::vector<std::int64_t> stateStrides(const std::string& stateName) const override {
        const auto it = model_.stateStrides.find(stateName);
        // An empty list makes MLModel::makeState lay the buffer out densely.
        return it == model_.stateStrides.end() ? std::vector<std::int64_t>{} : it->second;
    }
    MLDictionaryFeatureProvider predict(const MLFeatureProvider& input, MLState* state, const MLPredictionOptions& options) override {
        if (model_.predictWithOptions) return model_.predictWithOptions(input, state, options);
        return model_.predict(input, state);
    }

private:
    FakeModel model_;
    const void* stateOwner_;
};

}  // namespace

std::uint64_t FakeModelBackend::add(FakeEntry entry) {
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    entry.id = registry.nextId++;
    // Keeps the count of an earlier registration of the name: entries go with their handles,
    // counts stay.
    registry.loads.try_emplace(entry.bundleName, 0);
    const auto id = entry.id;
    registry.entries.push_back(std::move(entry));
    return id;
}

FakeModelBackend::Registration::~Registration() {
    if (id_ == 0) return;
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.entries, [&](const Entry& e) { return e.id == id_; });
}

FakeModelBackend::Registration FakeModelBackend::registerModel(std::string bundleName, FakeModel model,
                                                               std::optional<std::string> functionName) {
    return handle(add(Entry{0, std::move(bundleName), std::move(functionName), std::move(model)}));
}

FakeModelBackend::Registration FakeModelBackend::registerLoadFailure(std::string bundleName, std::string message) {
    return handle(add(Entry{0, std::move(bundleName), std::nullopt, Failure{std::move(message)}}));
}

int FakeModelBackend::loadCount(const std::string& bundleName) {
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    auto it = registry.loads.find(bundleName);
    return it == registry.loads.end() ? 0 : it->second;
}

std::shared_ptr<detail::ModelEngine> detail::loadFakeModel(const std::string& bundleName, const MLModelConfiguration& configuration) {
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    const Entry* match = nullptr;
    bool anyForName = false;
    for (const auto& entry : registry.entries) {
        if (entry.bundleName != bundleName) continue;
        anyForName = true;
        // No break here: a later fitting entry replaces an earlier one. A failure fits whatever
        // function is asked for, so after a model for "a" and then a failure, loading "a" fails
        // until the failure's handle is gone.
        if (std::holds_alternative<Failure>(entry.model) || entry.functionName == configuration.functionName) match = &entry;
    }
    if (!anyForName) return nullptr;
    // Counted before the throws below, so that failed loads are included.
    ++registry.loads[bundleName];
    if (match == nullptr) {
        throw MLModelError(MLModelError::Code::parameters, "The model " + bundleName + " has no function \"" +
                                                               configuration.functionName.value_or("") + "\"");
    }
    if (const auto* failure = std::get_if<Failure>(&match->model)) throw MLModelError(MLModelError::Code::generic, failure->message);
    // The engine gets its own copy of the model and so outlives the registration. The owner key
    // holds only the bundle name, which lets functions of one bundle pass states to each other.
    return std::make_shared<FakeEngine>(std::get<FakeModel>(match->model), stateOwnerFor("fake:" + bundleName));
}

}  // namespace orvanta::platform::ml
