#pragma once

namespace nimbrel {

// Output length class of the Nano synthesiser; selects its flow and vocoder sizes.
enum class ChatterboxNanoOutputCapacity { standard, extended };

}  // namespace nimbrel
