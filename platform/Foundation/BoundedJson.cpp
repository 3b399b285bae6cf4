/*
 * Turns JSON text into a value through nlohmann's event parser while capping how deep it nests.
 * Builder receives the events and keeps a stack of the open containers, adding each new value to
 * the innermost one. When a container would pass the cap, the builder either drops the top-level
 * member around it and ignores events until that member ends, or returns false, which stops the
 * parse.
 */
#include "platform/Foundation/BoundedJson.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace orvanta::platform::json {

namespace {

using Json = nlohmann::json;

// Builds the value from the parser's events, counting the nesting as it goes.
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Builder(Json& root, std::vector<std::string>& tooDeep, std::size_t maxDepth)
        : root_(root), tooDeep_(tooDeep), maxDepth_(maxDepth) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& value) {
        if (skipping_) return true;
        // Recorded at the top level only, so keys nested further down cannot replace the name of
        // the member that may have to be dropped.
        if (depth_ == 1) memberKey_ = value;
        key_ = std::move(value);
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    bool open(Json container) {
        if (skipping_) {
            ++depth_;
            return true;
        }
        // With maxDepth 2, {"a":[[1]],"b":2} reaches depth 2 in the outer array, so the inner one
        // drops "a"; the two closing brackets bring the depth back to 1 and "b" is kept.
        if (depth_ >= maxDepth_) {
            // Too deep: inside a member of a top-level object, that member is
            // dropped and read past; anywhere else the text is refused.
            if (depth_ < 1 || !stack_.front()->is_object()) return false;
            stack_.front()->erase(memberKey_);
            tooDeep_.push_back(memberKey_);
            // The erase destroyed the containers that the deeper entries point to, so only the
            // root's entry may stay.
            stack_.resize(1);
            skipping_ = true;
            ++depth_;
            return true;
        }
        Json* placed = place(std::move(container));
        stack_.push_back(placed);
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (skipping_) {
            if (depth_ == 1) skipping_ = false;  // the dropped member has ended
            return true;
        }
        stack_.pop_back();
        return true;
    }

    bool put(Json value) {
        if (!skipping_) place(std::move(value));
        return true;
    }

    Json* place(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_object()) {
            Json& slot = parent[key_];  // a later duplicate key replaces an earlier one
            slot = std::move(value);
            return &slot;
        }
        parent.push_back(std::move(value));
        return &parent.back();
    }

    Json& root_;
    std::vector<std::string>& tooDeep_;
    std::size_t maxDepth_;
    // Pointers into root_, outermost first. They stay valid because a container gains no element
    // while one of its children is open.
    std::vector<Json*> stack_;
    // Counts skipped containers too, so it can exceed the stack's size.
    std::size_t depth_ = 0;
    bool skipping_ = false;
    std::string key_;
    std::string memberKey_;
};

}  // namespace

// Keys are appended to tooDeep without clearing it first.
bool parseBounded(std::string_view text, Json& out, std::vector<std::string>& tooDeep, std::size_t maxDepth) {
    out = Json();
    Builder builder(out, tooDeep, maxDepth);
    return Json::sax_parse(text.begin(), text.end(), &builder);
}

}  // namespace orvanta::platform::json
