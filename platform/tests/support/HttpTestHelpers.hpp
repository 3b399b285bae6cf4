#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/Http/HttpError.hpp"

namespace orvanta::testing {

// The kind of the HttpError that `fn` throws; a test failure when it throws none.
inline platform::http::HttpErrorKind httpErrorKind(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const platform::http::HttpError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no HttpError thrown";
    return platform::http::HttpErrorKind::transport;
}

}  // namespace orvanta::testing
