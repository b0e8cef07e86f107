#pragma once

// What every proof, receipt, session, attempt report and campaign of the qualification suite has
// in common: its refusals, and the one exported form whose bytes the digests cover.

#include <string>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

// A refusal that is one case of a document's error enumeration and carries no text beyond the
// case name.
template <class Kind>
class QualificationError : public CaseError<QualificationError<Kind>> {
public:
    using Case = Kind;
    using CaseError<QualificationError<Kind>>::CaseError;
};

// UTF-8, two-space pretty printing with " : ", keys sorted at every level, "/" unescaped, dates as
// ISO-8601 whole seconds in UTC, no trailing newline. The same value always gives the same bytes.
JSONEncoder qualificationDocumentEncoder();

// Plain SHA-256 of the exact bytes, as 64 lower-case hexadecimal characters.
std::string documentSHA256(const Bytes& document);

}  // namespace zolvat
