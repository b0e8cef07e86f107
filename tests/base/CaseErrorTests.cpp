/*
 * Declares small error classes in each form the shared base supports and checks the text, name,
 * identity and payload it derives for them. A class either lists its cases through the macro,
 * which supplies both enumeration and names, or brings its own enumeration with a text function.
 * An optional prefix goes before the name in what(). The last test covers the helpers that other
 * tests use to read a thrown case.
 */
#include "base/CaseError.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

// The shapes the errors of the system take: a multi-line list with comments and a trailing comma,
// no prefix, and a case that carries a number.
class ListedError : public CaseError<ListedError> {
public:
    // The preprocessor replaces comments with a space before it handles macro arguments, so they
    // cannot end up in a name. The trailing comma leaves an empty last argument, which must not
    // become a case.
    ZOLVAT_ERROR_CASES(
        first,   // a comment, which the names must not pick up
        second,  /* another, of the other kind */
        third,
    )
    static constexpr std::string_view textPrefix = "ListedError.";
    using CaseError::CaseError;
};

// Without a textPrefix, what() is the bare case name.
class PlainError : public CaseError<PlainError> {
public:
    ZOLVAT_ERROR_CASES(only, other)
    using CaseError::CaseError;
};

class NumberedError : public CaseError<NumberedError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedSchema, malformed)
    static constexpr std::string_view textPrefix = "NumberedError.";
    using CaseError::CaseError;
    std::int64_t version() const { return caseNumber(); }
    // Can share its name with the case because the enumerator is reached through Case. The number
    // passed here becomes part of the text and of equality.
    static NumberedError unsupportedSchema(std::int64_t version) { return {Case::unsupportedSchema, version}; }
};

// Cases that several errors share, named once and spliced into a list, as the journal stores do.
#define SHARED_TEST_CASES sharedFirst, sharedSecond

class SplicedError : public CaseError<SplicedError> {
public:
    // The shared macro has to be expanded before the names are taken, or the text would hold
    // SHARED_TEST_CASES instead of two names.
    ZOLVAT_ERROR_CASES(own, SHARED_TEST_CASES, ownLast)
    static constexpr std::string_view textPrefix = "SplicedError.";
    using CaseError::CaseError;
};

TEST(CaseErrorTests, SplicedSharedCasesKeepTheirNamesAndTheCasesAfterThemTheirPlaces) {
    using Case = SplicedError::Case;
    EXPECT_EQ(SplicedError(Case::own).what(), std::string("SplicedError.own"));
    EXPECT_EQ(SplicedError(Case::sharedFirst).what(), std::string("SplicedError.sharedFirst"));
    EXPECT_EQ(SplicedError(Case::sharedSecond).what(), std::string("SplicedError.sharedSecond"));
    // The case after the splice is the one that shows a miscount: if the shared cases were named
    // as one entry, this name would be shifted.
    EXPECT_EQ(SplicedError(Case::ownLast).what(), std::string("SplicedError.ownLast"));
}

// An enumeration declared on its own (a document field as well as a refusal), named by its own
// text table.
enum class StandaloneFailure { expired, changed };
// Declared after the base template's header, so the template can find it only by
// argument-dependent lookup. It therefore has to stay in the enumeration's namespace.
std::string_view toString(StandaloneFailure failure) { return failure == StandaloneFailure::expired ? "expired" : "changed"; }

// The alias stands where the macro would otherwise declare Case.
class StandaloneError : public CaseError<StandaloneError> {
public:
    using Case = StandaloneFailure;
    using CaseError::CaseError;
};

TEST(CaseErrorTests, AnEnumerationOfItsOwnIsNamedByItsTextTable) {
    const StandaloneError error(StandaloneFailure::changed);
    EXPECT_EQ(error.what(), std::string("changed"));
    EXPECT_EQ(error.caseName(), "changed");
    EXPECT_EQ(error.kind(), StandaloneFailure::changed);
    EXPECT_FALSE(error == StandaloneError(StandaloneFailure::expired));
}

TEST(CaseErrorTests, TextIsThePrefixAndTheCaseNameFromTheOneList) {
    struct Row {
        // An owned copy, since the text from what() belongs to a temporary error that is gone once
        // the row is built. The name is only a view, so it must refer to storage that outlives the
        // error.
        std::string text;
        std::string_view name;
        const char* expectedText;
        std::string_view expectedName;
    };
    const Row rows[] = {
        {ListedError(ListedError::Case::first).what(), ListedError::caseName(ListedError::Case::first),
         "ListedError.first", "first"},
        {ListedError(ListedError::Case::second).what(), ListedError::caseName(ListedError::Case::second),
         "ListedError.second", "second"},
        {ListedError(ListedError::Case::third).what(), ListedError::caseName(ListedError::Case::third),
         "ListedError.third", "third"},
        {PlainError(PlainError::Case::other).what(), PlainError::caseName(PlainError::Case::other), "other", "other"},
        {NumberedError::unsupportedSchema(-3).what(), NumberedError::caseName(NumberedError::Case::unsupportedSchema),
         "NumberedError.unsupportedSchema(-3)", "unsupportedSchema"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.text, row.expectedText);
        EXPECT_EQ(row.name, row.expectedName);
    }
}

TEST(CaseErrorTests, IdentityIsTheCaseAndThePayloadWhereThereIsOne) {
    EXPECT_EQ(ListedError(ListedError::Case::second).kind(), ListedError::Case::second);
    EXPECT_EQ(ListedError(ListedError::Case::second).caseName(), "second");
    EXPECT_EQ(ListedError(ListedError::Case::first), ListedError(ListedError::Case::first));
    EXPECT_FALSE(ListedError(ListedError::Case::first) == ListedError(ListedError::Case::third));
    EXPECT_EQ(NumberedError::unsupportedSchema(2), NumberedError::unsupportedSchema(2));
    EXPECT_FALSE(NumberedError::unsupportedSchema(2) == NumberedError::unsupportedSchema(3));
    // A payload of 0 must not make two different cases equal.
    EXPECT_FALSE(NumberedError::unsupportedSchema(0) == NumberedError(NumberedError::Case::malformed));
    EXPECT_EQ(NumberedError::unsupportedSchema(7).version(), 7);
}

// The helper gives the case for the expected error type and an empty optional when nothing is
// thrown. An error of another type passes through, so a test cannot mistake it for no error.
TEST(CaseErrorTests, TheTestHelperReadsTheThrownCaseAndLetsOtherErrorsThrough) {
    EXPECT_EQ(testing::thrownCase<PlainError>([] { throw PlainError(PlainError::Case::other); }), PlainError::Case::other);
    EXPECT_EQ(testing::thrownCase<PlainError>([] {}), std::nullopt);
    EXPECT_THROW(testing::thrownCase<PlainError>([] { throw ListedError(ListedError::Case::first); }), ListedError);
    EXPECT_EQ(testing::capturedCase<PlainError>(std::make_exception_ptr(PlainError(PlainError::Case::only))),
              PlainError::Case::only);
    // A null exception pointer counts as nothing thrown.
    EXPECT_EQ(testing::capturedCase<PlainError>(nullptr), std::nullopt);
}

}  // namespace
}  // namespace zolvat
