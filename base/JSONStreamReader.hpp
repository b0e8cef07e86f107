#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/JSONValue.hpp"

namespace zolvat {

// A large array of a document, handed over one element at a time as it is read, so the document
// is never held as a whole tree: only the element being read is.
struct JSONArrayStream {
    // The object keys from the document's root to the array.
    std::vector<std::string> path;
    // An array starts at the path; a repeated key starts it again, and the last one is the
    // document's, as when the document is read whole.
    std::function<void()> begin;
    std::function<void(JSONValue element, std::size_t index)> element;
};

// Reads one document as parseJSON does, with the same failures, but hands each element of the
// streamed arrays over as it is read: in the document returned they stand as empty arrays. The
// streams' functions must not throw: a document that is not JSON is refused as such before
// anything in it is judged, so a refused element is kept for afterwards.
JSONValue parseJSON(std::string_view text, const JSONReadOptions& options, const std::vector<JSONArrayStream>& streams);

}  // namespace zolvat
