/*
 * Builds the encoders for stored archives and exported evidence.
 */
#include "core/records/JSONEncoderPresets.hpp"

namespace zolvat {

JSONEncoder makeArchiveJSONEncoder() {
    JSONEncoder encoder;
    encoder.options.dateStrategy = DateCodingStrategy::iso8601;
    encoder.writeOptions.prettyPrinted = true;
    encoder.writeOptions.sortedKeys = true;
    encoder.writeOptions.escapeSlashes = true;
    return encoder;
}

JSONEncoder makeEvidenceExportJSONEncoder() {
    // Starts from the archive encoder, so an option changed there changes the exports too, except
    // for slash escaping.
    JSONEncoder encoder = makeArchiveJSONEncoder();
    encoder.writeOptions.escapeSlashes = false;
    return encoder;
}

}  // namespace zolvat
