// The only place that includes nlohmann-json: its SAX parser feeds our own JSONValue.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

#include "base/JSONStreamReader.hpp"
#include "base/JSONValue.hpp"

namespace zolvat {

namespace {

// Rebuilds a document from the parser's events with a stack of open containers. A finished value
// goes to the container on top, and a container that closes is itself handed as a finished value
// to the one beneath it, so the outermost value ends up in root_. A handler that returns false
// stops the parser, with the reason left in error_.
class Builder : public nlohmann::json_sax<nlohmann::json> {
public:
    Builder(const JSONReadOptions& options, const std::vector<JSONArrayStream>& streams)
        : options_(options), streams_(streams) {}

    bool null() override { return add(JSONValue(nullptr)); }
    bool boolean(bool value) override { return add(JSONValue(value)); }
    bool number_integer(number_integer_t value) override { return add(JSONValue(static_cast<long long>(value))); }
    // The parser reports integers without a minus sign here. JSONValue's constructor folds those
    // that fit into the signed form, so 5 is an `integer` while 9223372036854775808 stays an
    // `unsignedInteger`.
    bool number_unsigned(number_unsigned_t value) override {
        return add(JSONValue(static_cast<unsigned long long>(value)));
    }
    // Integers too large for 64 bits also arrive here, already rounded to a double.
    bool number_float(number_float_t value, const string_t&) override { return add(JSONValue(value)); }
    bool string(string_t& value) override { return add(JSONValue(std::move(value))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(Frame::Kind::object); }
    bool key(string_t& value) override {
        Frame& frame = stack_.back();
        // The check and its message read `value`, so both must come before the move below.
        if (options_.refuseDuplicateKeys && frame.isDuplicate(value)) return fail("Duplicate key \"" + value + "\"");
        // Stays in place until the member's value is complete: while a nested container is open,
        // streamAtThisPlace reads it as one step of the path.
        frame.pendingKey = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Frame::Kind::array); }
    bool end_array() override { return close(); }

    // Called for errors the parser finds itself. A handler that refuses through `fail` only makes
    // the parser stop, so its message is not overwritten here.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
        error_ = "The given data was not valid JSON (at byte " + std::to_string(position) + "): " + error.what();
        return false;
    }

    JSONValue take() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    // An open container. An object's members are gathered in order and become the object when it
    // closes, so reading stays linear in the number of members.
    struct Frame {
        enum class Kind { array, object };
        Kind kind;
        // The stream this array's elements go to, or none when they stay in the tree.
        const JSONArrayStream* stream = nullptr;
        // The index of the next element to hand over. It belongs to the frame, so an array started
        // again by a repeated key counts from 0 again.
        std::size_t streamed = 0;
        JSONValue::Array elements;
        std::vector<JSONObject::Member> members;
        std::string pendingKey;
        // The keys seen, once the object is too wide for a scan of its members.
        std::unordered_set<std::string> keys;

        // Must be asked once per key, before the key becomes a member: past the threshold the
        // question itself records the key, and asking twice would report a duplicate.
        bool isDuplicate(const std::string& key) {
            constexpr std::size_t kIndexedFrom = 16;
            if (members.size() < kIndexedFrom) {
                return std::any_of(members.begin(), members.end(), [&](const auto& member) { return member.first == key; });
            }
            // True only at the 17th key, when the 16 members so far are indexed. Later keys enter
            // through the insert below, so the set keeps up with the members.
            if (keys.empty()) {
                for (const auto& member : members) keys.insert(member.first);
            }
            return !keys.insert(key).second;
        }
    };

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // Places a finished value: as the root when nothing is open, otherwise in the top frame. An
    // element that goes to a stream is not stored in the frame, which is why a streamed array
    // closes as an empty one.
    bool add(JSONValue value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Frame& frame = stack_.back();
        if (frame.stream != nullptr) {
            frame.stream->element(std::move(value), frame.streamed++);
        } else if (frame.kind == Frame::Kind::array) {
            frame.elements.push_back(std::move(value));
        } else {
            // Without the duplicate check the last of repeated keys wins (JSONObject keeps it).
            frame.members.emplace_back(std::move(frame.pendingKey), std::move(value));
        }
        return true;
    }

    bool open(Frame::Kind kind) {
        // The container about to open counts too: with a limit of 512 it is accepted while 511 are
        // open and refused while 512 are. Plain values do not count.
        if (stack_.size() + 1 > options_.maximumDepth) {
            return fail("JSON nested deeper than " + std::to_string(options_.maximumDepth) + " levels");
        }
        // Looked up before the push, because the path is compared with the enclosing containers
        // only.
        const JSONArrayStream* stream = kind == Frame::Kind::array ? streamAtThisPlace() : nullptr;
        stack_.push_back(Frame{kind, stream, 0, {}, {}, {}, {}});
        if (stream != nullptr) stream->begin();
        return true;
    }

    // The stream whose path leads from the root, through the open objects, to the value about to
    // open here.
    const JSONArrayStream* streamAtThisPlace() const {
        for (const JSONArrayStream& stream : streams_) {
            // One key per open container: the path {"a", "b"} fits an array opening inside two
            // objects whose pending keys are "a" and "b", and an empty path fits an array at the
            // root.
            if (stream.path.size() != stack_.size()) continue;
            bool matches = true;
            for (std::size_t i = 0; i < stack_.size() && matches; ++i) {
                // An open array on the way never matches, so an array inside another array's
                // elements is not streamed.
                matches = stack_[i].kind == Frame::Kind::object && stack_[i].pendingKey == stream.path[i];
            }
            if (matches) return &stream;
        }
        return nullptr;
    }

    bool close() {
        Frame& frame = stack_.back();
        // The contents are moved out while the frame still exists; `frame` dangles after the pop.
        // Repeated keys are merged by JSONObject's constructor.
        JSONValue value = frame.kind == Frame::Kind::array ? JSONValue(std::move(frame.elements))
                                                           : JSONValue(JSONObject(std::move(frame.members)));
        stack_.pop_back();
        // After the pop the top frame is the parent, so the closed container becomes its element
        // or member.
        return add(std::move(value));
    }

    // Both refer to the caller's arguments, so a Builder must not outlive the parseJSON call that
    // made it.
    const JSONReadOptions& options_;
    const std::vector<JSONArrayStream>& streams_;
    std::vector<Frame> stack_;
    JSONValue root_;
    std::string error_;
};

}  // namespace

JSONValue parseJSON(std::string_view text, const JSONReadOptions& options) { return parseJSON(text, options, {}); }

JSONValue parseJSON(std::string_view text, const JSONReadOptions& options, const std::vector<JSONArrayStream>& streams) {
    Builder builder(options, streams);
    bool ok = false;
    try {
        // The last argument makes the parser refuse anything but whitespace after the document, so
        // "1 2" fails instead of reading as 1.
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                       true);
    } catch (const std::exception& error) {
        // Whatever standard exception leaves the parser becomes a JSONError. One thrown by a
        // stream's function would be reported the same way, as malformed JSON.
        throw JSONError(std::string("The given data was not valid JSON: ") + error.what());
    }
    if (!ok) throw JSONError(builder.error().empty() ? "The given data was not valid JSON." : builder.error());
    return builder.take();
}

}  // namespace zolvat
