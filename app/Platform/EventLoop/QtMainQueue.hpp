#pragma once

#include <memory>

#include "platform/Concurrency/MainQueue.hpp"

namespace orvanta::platform {

// The main queue bound to the Qt event loop of the application object (which
// must exist and outlive the queue): items run on the thread that runs it.
std::shared_ptr<MainQueue> makeQtMainQueue();

}  // namespace orvanta::platform
