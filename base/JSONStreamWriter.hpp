#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/JSONValue.hpp"

namespace zolvat {

// Writes a JSON document straight into its text, a value at a time, with the layout writeJSON
// gives the same document: a large stored document is written without first being built as a
// tree. Keys go out in the order they are given, so the writer of a document with sorted keys
// gives them sorted; whole values handed over as a tree are written as writeJSON would, their
// keys sorted when the options ask for it.
class JSONStreamWriter {
public:
    explicit JSONStreamWriter(const JSONWriteOptions& options, std::size_t expectedBytes = 0);
    // Writes on at the end of `text`, a document of its own: its first value follows the text
    // without a separator. `take` gives the whole text back.
    JSONStreamWriter(const JSONWriteOptions& options, std::string&& text);

    // Whether the document's keys are sorted: a writer of members then gives them in that order.
    bool sortsKeys() const { return options_.sortedKeys; }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The key of the next member of the open object.
    void key(std::string_view name);

    void value(const JSONValue& value);
    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    // Throws JSONError for NaN and infinities.
    void number(double value);
    void string(std::string_view text);

    // The text written so far; the writer is empty afterwards.
    std::string take();

private:
    struct Container {
        bool isObject;
        bool isEmpty = true;
    };

    // The separator and line break before a value at the current place.
    void beforeValue();
    void newline(std::size_t indent);
    void open(bool isObject, char bracket);
    void close(char bracket);
    void writeEscaped(unsigned char c);

    JSONWriteOptions options_;
    std::string out_;
    std::vector<Container> open_;
};

}  // namespace zolvat
