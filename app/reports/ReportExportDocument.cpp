/*
 * Carries already encoded export bytes between memory and disk: reading turns a regular file into
 * a document, writing replaces the target file atomically, and a separate lookup maps content
 * types to identifiers.
 */
#include "app/reports/ReportExportDocument.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/Files.hpp"

namespace zolvat {

std::string_view uniformTypeIdentifier(ExportContentType type) {
    switch (type) {
        case ExportContentType::json: return "public.json";
        case ExportContentType::commaSeparatedText: return "public.comma-separated-values-text";
        case ExportContentType::pdf: return "com.adobe.pdf";
    }
    // Reached only by a value outside the enumerators.
    return "public.data";
}

ReportExportDocument ReportExportDocument::read(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload returns false instead of throwing on a failed lookup. An empty
    // result therefore looks the same as an empty file.
    if (!std::filesystem::is_regular_file(path, error)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    return {std::move(bytes)};
}

void ReportExportDocument::write(const std::filesystem::path& path) const {
    // The person chose this destination; the file gets ordinary permissions, not owner-only ones.
    Files::writeAtomically(path, data, Files::AtomicWriteOptions{0644, false});
}

}  // namespace zolvat
