#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "base/Bytes.hpp"

namespace zolvat {

// The content types an export can carry, by their uniform type identifiers.
enum class ExportContentType { json, commaSeparatedText, pdf };

std::string_view uniformTypeIdentifier(ExportContentType type);

// The file document every export reaches the save panel through: one opaque buffer of bytes that
// the caller has already encoded. The document knows nothing of the formats it carries.
struct ReportExportDocument {
    static constexpr std::array<ExportContentType, 3> readableContentTypes{
        ExportContentType::json, ExportContentType::commaSeparatedText, ExportContentType::pdf};
    static constexpr std::array<ExportContentType, 3> writableContentTypes = readableContentTypes;

    Bytes data;

    // The regular-file contents at `path`; anything else (a folder, a missing or unreadable file)
    // gives an empty document. Never fails.
    static ReportExportDocument read(const std::filesystem::path& path);

    // What the save panel writes: exactly `data`, whatever content type it chose.
    const Bytes& fileContents(ExportContentType) const { return data; }

    // Writes the bytes to `path` as the save panel does, replacing what is there atomically.
    // Throws std::system_error when the file cannot be written.
    void write(const std::filesystem::path& path) const;

    bool operator==(const ReportExportDocument&) const = default;
};

}  // namespace zolvat
