#include "app/Controller/AppController.hpp"
#include "app/Controller/AppWiring.hpp"

// The updates' public face: the checks live in UpdateWatch.
namespace orvanta {

void AppController::checkRemoteVersion(std::function<void(const UpdateCheck&)> reply) {
    wiring_->updates().checkRemoteVersion(std::move(reply));
}

void AppController::menuUpdate() { wiring_->updates().menuUpdate(); }

}  // namespace orvanta
