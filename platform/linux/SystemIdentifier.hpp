#pragma once

// The one rule by which a name the firmware or the kernel writes (the DMI model, the kernel
// release) becomes an identifier that every record carrying it accepts, fixed so that a receipt
// of one machine always names it the same way:
// 1. A word is a run of the alphabet's word bytes: ASCII letters, digits and the alphabet's extra
//    bytes. Every other byte (white space, punctuation, each byte of a non-ASCII character) only
//    separates words.
// 2. The identifier is the words joined by the alphabet's separator; a name that is already one
//    word stands as it is. Where the alphabet keeps its edges, a run of other bytes before the
//    first word or after the last becomes a separator too, so that "6.8.0-rc1+" and "6.8.0-rc1"
//    (a self-built kernel and the release it was built from) stay two builds.
// 3. An identifier longer than 32 bytes keeps its first 23, then the separator and the first eight
//    hexadecimal digits of the whole identifier's SHA-256, so that two long names stay apart.

#include <string>
#include <string_view>
#include <vector>

namespace zolvat::platform {

struct SystemIdentifierAlphabet {
    enum class Edges { dropped, kept };
    std::string_view extraWordBytes;
    char separator;
    Edges edges = Edges::dropped;
};

namespace SystemIdentifier {

inline constexpr std::size_t maximumBytes = 32;

// A model identifier: letters and digits, words joined by "," ("Dell,XPS,13,9310").
inline constexpr SystemIdentifierAlphabet modelAlphabet{"", ','};
// An operating-system build: letters, digits, ".", "-" and "_", words joined by "_"
// ("6.12.38+deb13-amd64" → "6.12.38_deb13-amd64"); kernel releases hardly ever hold "_", so the
// place of a replaced run stays recognisable.
inline constexpr SystemIdentifierAlphabet buildAlphabet{"._-", '_', SystemIdentifierAlphabet::Edges::kept};

// The words of a name, in order.
std::vector<std::string> words(std::string_view name, const SystemIdentifierAlphabet& alphabet);

// The identifier of a name; empty when the name holds no word.
std::string make(std::string_view name, const SystemIdentifierAlphabet& alphabet);

}  // namespace SystemIdentifier

}  // namespace zolvat::platform
