/*
 * Checks that an export document's bytes survive a write and a read unchanged, that paths which
 * are no regular file give an empty document, and that the readable content types keep a fixed
 * order.
 */
#include "app/reports/ReportExportDocument.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

TEST(ReportExportDocumentTests, WritesExactlyItsBytesAndReadsThemBack) {
    testing::TemporaryDirectory folder;
    // The five bytes include a zero, a 0xff and a newline, which a C string or text conversion
    // would cut or alter. The second pass writes over the empty file that the first left at the
    // same path.
    for (const Bytes& data : {Bytes{}, Bytes{0x25, 0x50, 0x00, 0xff, 0x0a}}) {
        auto path = folder.path() / "Zolvat Evidence.pdf";
        ReportExportDocument document{data};
        EXPECT_EQ(document.fileContents(ExportContentType::json), data);
        document.write(path);
        EXPECT_EQ(std::filesystem::file_size(path), data.size());
        EXPECT_EQ(ReportExportDocument::read(path), document);
    }
}

TEST(ReportExportDocumentTests, AnythingButARegularFileReadsAsEmpty) {
    testing::TemporaryDirectory folder;
    EXPECT_TRUE(ReportExportDocument::read(folder.path()).data.empty());
    EXPECT_TRUE(ReportExportDocument::read(folder.path() / "missing.json").data.empty());
}

TEST(ReportExportDocumentTests, ContentTypesInTheirOrder) {
    std::vector<std::string_view> identifiers;
    for (auto type : ReportExportDocument::readableContentTypes) identifiers.push_back(uniformTypeIdentifier(type));
    EXPECT_EQ(identifiers, (std::vector<std::string_view>{"public.json", "public.comma-separated-values-text", "com.adobe.pdf"}));
}

}  // namespace
}  // namespace zolvat
