#pragma once

// A local stand-in for the CRM and webhook services: it records every request
// as received (method, raw target, headers, exact body bytes) and answers from
// a script of replies per "METHOD /path", defaulting to 200 "{}".

#include <httplib.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/PostCall/CallRecord.hpp"
#include "platform/Foundation/Uuid.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"

namespace orvanta::testing {

struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    httplib::Headers headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const {
        const auto it = headers.find(name);
        if (it == headers.end()) return std::nullopt;
        return it->second;
    }
};

struct Reply {
    int status = 200;
    std::string body = "{}";
    std::string location;  // for redirects
};

class FakeCrmServer {
public:
    FakeCrmServer() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        server_.server().Get(".*", handler);
        server_.server().Post(".*", handler);
        server_.start();
    }

    // Replies for "METHOD /path", used in order; the last one repeats.
    void script(const std::string& route, std::vector<Reply> replies) {
        std::lock_guard lock(mutex_);
        scripts_[route] = std::deque<Reply>(replies.begin(), replies.end());
    }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

    std::string url(const std::string& path = "/") const { return server_.url(path); }
    LocalHttpServer& local() { return server_; }

private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            received_.push_back({req.method, req.target, req.path, req.headers, req.body});
            auto it = scripts_.find(req.method + " " + req.path);
            if (it != scripts_.end() && !it->second.empty()) {
                reply = it->second.front();
                if (it->second.size() > 1) it->second.pop_front();
            }
        }
        res.status = reply.status;
        if (!reply.location.empty()) res.set_header("Location", reply.location);
        res.set_content(reply.body, "application/json");
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::deque<Reply>> scripts_;
    std::vector<ReceivedRequest> received_;
    LocalHttpServer server_;
};

// A call of 14 March 2025, 09:30 UTC, with a summary holding the action items given.
inline CallRecord crmSampleCall(std::vector<ActionItem> items = {}) {
    CallRecord record;
    record.id = *platform::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    record.startedAt = std::chrono::system_clock::time_point{std::chrono::seconds{1741944600}};
    record.duration = 599.9;
    record.contactEmail = "  Jean.Dupont+crm@Exemple.FR \n";
    CallSummary summary;
    summary.headline = "Démo Acme";
    summary.summary = {"Budget validé", "Offre n/a"};
    summary.nextStep = "Rappeler lundi";
    summary.actionItems = std::move(items);
    record.summary = summary;
    return record;
}

}  // namespace orvanta::testing
