#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/Coding.hpp"
#include "base/JSONStreamReader.hpp"

namespace zolvat {

// Decodes the elements of one streamed array as they are read, each through its Coding under
// the coding path the whole-tree decoder gives it, and hands them on. The first element refused
// is kept, and the rest of that array is skipped: `rethrowRefusal` throws it at the point where
// the whole-tree decoder would have decoded the array, so a document is refused with the same
// error either way.
template <class T>
class StreamedArrayDecoder {
public:
    // `restart` empties what `keep` gathered: the array's key was repeated.
    StreamedArrayDecoder(std::vector<std::string> path, const CodingOptions& options, std::function<void()> restart,
                         std::function<void(T&&)> keep)
        : path_(std::move(path)), options_(options), restart_(std::move(restart)), keep_(std::move(keep)) {}

    JSONArrayStream stream() {
        return JSONArrayStream{path_,
                               [this] {
                                   refusal_ = nullptr;
                                   restart_();
                               },
                               [this](JSONValue element, std::size_t index) { decode(element, index); }};
    }

    void rethrowRefusal() const {
        if (refusal_) std::rethrow_exception(refusal_);
    }

private:
    void decode(const JSONValue& element, std::size_t index) {
        if (refusal_) return;
        try {
            CodingPath path;
            path.reserve(path_.size() + 1);
            for (const std::string& key : path_) path.push_back(CodingKey::key(key));
            path.push_back(CodingKey::index(static_cast<int>(index)));
            keep_(Coding<T>::decode(Decoder(element, options_, std::move(path))));
        } catch (...) {
            refusal_ = std::current_exception();
        }
    }

    std::vector<std::string> path_;
    CodingOptions options_;
    std::function<void()> restart_;
    std::function<void(T&&)> keep_;
    std::exception_ptr refusal_;
};

// Parse failures become DecodingError(dataCorrupted, "The given data was not valid JSON."), as
// for a document read whole.
JSONValue parseJSONForDecoding(std::string_view text, const JSONReadOptions& readOptions,
                               const std::vector<JSONArrayStream>& streams);

}  // namespace zolvat
