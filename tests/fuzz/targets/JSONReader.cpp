// The JSON reader under both duplicate-key rules. What the writer makes of a document the reader
// took must read back; after that one pass the bytes are in their normal form and stay so (the
// pass may change a number's form: "2.0" becomes "2", "-0" becomes "0").
#include "base/JSONValue.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    for (bool refuseDuplicateKeys : {false, true}) {
        JSONValue value;
        try {
            value = parseJSON(fuzz::text(data, size), {.refuseDuplicateKeys = refuseDuplicateKeys});
        } catch (const JSONError&) {
            continue;
        }
        std::string written;
        try {
            written = writeJSON(value);
        } catch (const JSONError&) {
            continue;  // a number the writer refuses (beyond a double's range)
        }
        const std::string normal = writeJSON(parseJSON(written));
        ZOLVAT_FUZZ_CHECK(writeJSON(parseJSON(normal)) == normal);
    }
    return 0;
}
