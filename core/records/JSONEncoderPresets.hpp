#pragma once

// The JSON encoders that stored and exported documents across the system are written with.

#include "base/Coding.hpp"

namespace zolvat {

// A fresh encoder for stored archives: ISO-8601 dates (whole seconds), pretty printed, sorted
// keys, "/" written escaped.
JSONEncoder makeArchiveJSONEncoder();

// A fresh encoder for exported evidence documents: as the archive encoder, but "/" unescaped.
JSONEncoder makeEvidenceExportJSONEncoder();

}  // namespace zolvat
