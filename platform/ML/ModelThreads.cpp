/*
 * Decides how many threads a model's session gets. The process-wide setting is atomic, so it can
 * change while other threads load models, and it wins when positive. Otherwise the size of the
 * model's declared outputs chooses between one thread and the physical cores this process may use.
 */
#include "platform/ML/ModelThreads.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace orvanta::platform::ml {

namespace {

std::atomic<int> threadSetting{0};

// A number from a one-line file of the processor topology, if readable.
bool readNumber(const std::string& path, long& value) {
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}

}  // namespace

void setModelThreadCount(int count) { threadSetting.store(std::max(0, count)); }

int modelThreadCount() { return threadSetting.load(); }

int availableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    const int processors = CPU_COUNT(&allowed);
    // Two hardware threads of one core share its arithmetic units: count cores.
    std::set<std::pair<long, long>> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        long package = 0, core = 0;
        if (!readNumber(topology + "physical_package_id", package) || !readNumber(topology + "core_id", core)) {
            // Without readable topology the hardware threads are counted instead, since a partly
            // filled set would give too few cores.
            return std::max(1, processors);
        }
        // Core numbers can repeat across packages, so the pair identifies a core.
        cores.emplace(package, core);
    }
    return std::max<int>(1, static_cast<int>(cores.size()));
}

bool isHeavyModel(const MLModelDescription& description) {
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        if (!feature.multiArrayConstraint) continue;
        std::int64_t count = 1;
        for (const auto d : feature.multiArrayConstraint->shape) {
            // Unknown dimensions are negative and count as 1. Shape [1, 1500, 512] makes 768000
            // and is heavy; [-1, 512] makes 512 and is light.
            count *= std::max<std::int64_t>(1, d);
            if (count >= heavyOutputElements) return true;
        }
    }
    return false;
}

int threadsForModel(int setting, bool heavy, int cores) {
    if (setting > 0) return setting;
    return heavy ? std::max(1, cores) : 1;
}

}  // namespace orvanta::platform::ml
