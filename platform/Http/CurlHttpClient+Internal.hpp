/*
 * Defines the private state of the client, one transfer engine built from the client's options, so
 * that both of its source files can use it.
 */
#pragma once

// Internal to CurlHttpClient's source files.

#include "platform/Http/CurlEngine.hpp"
#include "platform/Http/CurlHttpClient.hpp"

namespace orvanta::platform::http {

struct CurlHttpClient::Impl {
    explicit Impl(const CurlHttpClientOptions& options)
        : engine({.userAgent = options.userAgent, .maxIdleSessions = options.maxIdleConnections,
                  .caBundle = options.caBundle}) {}
    detail::CurlEngine engine;
};

}  // namespace orvanta::platform::http
