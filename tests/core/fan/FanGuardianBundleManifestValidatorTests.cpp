/*
 * Feeds property list texts to the validator and compares the single verdict that comes back.
 * GuardianBundleManifest keeps each value as an XML fragment, xmlWith lets a test alter a valid
 * manifest, and validateGuardianManifest supplies the fixed expected identity. Rows with two
 * faults pin part of the order of the checks: the set of top-level keys is judged before identity,
 * and identity before the service.
 */
#include "core/fan/FanGuardianBundleManifestValidator.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <vector>

namespace zolvat {
namespace {

using GuardianManifestValidation = FanGuardianBundleManifestValidation;

constexpr std::string_view kGuardianManifestLabel = "com.mervadon.zolvat.fan-guardian";
constexpr std::string_view kGuardianManifestProgram = "Contents/Resources/ZolvatFanGuardian";
constexpr std::string_view kGuardianManifestService = "K7QZ4WX2PM.com.mervadon.zolvat.fan-guardian";
constexpr std::string_view kGuardianManifestTeam = "K7QZ4WX2PM";

// The shipped manifest as XML, each value replaceable; an empty value leaves its key out.
struct GuardianBundleManifest {
    // Each value is a complete XML element rather than bare text, so a test can change its type as
    // well as its content, for example an integer in place of the program string.
    std::string label = "<string>com.mervadon.zolvat.fan-guardian</string>";
    std::string program = "<string>Contents/Resources/ZolvatFanGuardian</string>";
    std::string services = "<dict><key>K7QZ4WX2PM.com.mervadon.zolvat.fan-guardian</key><true/></dict>";
    std::string constraint =
        "<dict><key>team-identifier</key><string>K7QZ4WX2PM</string>"
        "<key>signing-identifier</key><string>com.mervadon.zolvat.fan-guardian</string></dict>";
    std::string keepAlive = "<dict><key>SuccessfulExit</key><false/></dict>";
    std::string extra;

    std::string xml() const {
        std::string body;
        auto add = [&](const char* key, const std::string& value) {
            if (!value.empty()) body += std::string("<key>") + key + "</key>" + value;
        };
        add("Label", label);
        add("BundleProgram", program);
        add("MachServices", services);
        add("SpawnConstraint", constraint);
        add("KeepAlive", keepAlive);
        // The extra text goes in after the named keys exactly as given, without passing through
        // add, so it has to bring its own key element along with the value.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + extra +
               "</dict></plist>\n";
    }
};

GuardianManifestValidation validateGuardianManifest(std::string_view data) {
    // The label is passed twice because the manifest uses the same text for Label and for
    // signing-identifier in the spawn constraint.
    return FanGuardianBundleManifestValidator::validate(data, kGuardianManifestLabel, kGuardianManifestProgram, kGuardianManifestService, kGuardianManifestTeam, kGuardianManifestLabel);
}

template <typename Change>
std::string xmlWith(Change change) {
    GuardianBundleManifest manifest;
    change(manifest);
    return manifest.xml();
}

TEST(FanGuardianBundleManifestValidatorTests, ShippedShapeIsValidInXMLAndBinaryUpToTheLimit) {
    const std::string xml = GuardianBundleManifest().xml();
    EXPECT_EQ(validateGuardianManifest(xml), GuardianManifestValidation::valid);
    // Spaces after the closing tag are legal in XML, so the padding changes nothing but the size.
    // It brings the text to exactly 16384 bytes, which still passes; one more space makes 16385
    // and gives oversized.
    std::string padded = xml + std::string(16384 - xml.size(), ' ');
    EXPECT_EQ(validateGuardianManifest(padded), GuardianManifestValidation::valid);
    EXPECT_EQ(validateGuardianManifest(padded + " "), GuardianManifestValidation::oversized);
    EXPECT_EQ(validateGuardianManifest(""), GuardianManifestValidation::malformed);

    plist_t parsed = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &parsed);
    ASSERT_NE(parsed, nullptr);
    char* binary = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(parsed, &binary, &length);
    plist_free(parsed);
    // A binary property list can contain zero bytes, so the length must be given; a string built
    // from the pointer alone would end at the first of them.
    const std::string bytes(binary, length);
    // The buffer belongs to the caller and comes from the C heap, so it is released with free once
    // its bytes are copied.
    std::free(binary);
    EXPECT_EQ(validateGuardianManifest(bytes), GuardianManifestValidation::valid);
}

TEST(FanGuardianBundleManifestValidatorTests, FirstBrokenRuleDecides) {
    struct Row {
        std::string xml;
        GuardianManifestValidation expected;
    };
    const std::vector<Row> rows{
        {"<plist version=\"1.0\"><array><string>a</string></array></plist>", GuardianManifestValidation::malformed},
        {"not a property list", GuardianManifestValidation::malformed},
        {xmlWith([](GuardianBundleManifest& m) { m.extra = "<key>RunAtLoad</key><true/>"; }), GuardianManifestValidation::unexpectedTopLevelKeys},
        {xmlWith([](GuardianBundleManifest& m) {
             // Two faults at once: KeepAlive is missing and the label is wrong. The key set wins,
             // which also shows that a missing key gets the same verdict as an extra one.
             m.keepAlive.clear();
             m.label = "<string>wrong</string>";
         }),
         GuardianManifestValidation::unexpectedTopLevelKeys},
        {xmlWith([](GuardianBundleManifest& m) {
             // The label differs by one capital letter, so the comparison is case-sensitive. The
             // services value is broken too, and identity is still the verdict reported.
             m.label = "<string>com.mervadon.zolvat.Fan-guardian</string>";
             m.services = "<true/>";
         }),
         GuardianManifestValidation::identityMismatch},
        {xmlWith([](GuardianBundleManifest& m) { m.program = "<integer>1</integer>"; }), GuardianManifestValidation::identityMismatch},
        {xmlWith([](GuardianBundleManifest& m) {
             // The right service name is not enough: its value must be true, so false is refused
             // here and an empty dictionary further down.
             m.services = "<dict><key>K7QZ4WX2PM.com.mervadon.zolvat.fan-guardian</key><false/></dict>";
         }),
         GuardianManifestValidation::machServiceMismatch},
        {xmlWith([](GuardianBundleManifest& m) {
             // The expected service is present and correct, but a second one beside it is refused.
             m.services =
                 "<dict><key>K7QZ4WX2PM.com.mervadon.zolvat.fan-guardian</key><true/><key>x</key><true/></dict>";
         }),
         GuardianManifestValidation::machServiceMismatch},
        {xmlWith([](GuardianBundleManifest& m) {
             m.services = "<dict><key>K7QZ4WX2PM.com.mervadon.zolvat.fan-guardian</key><dict/></dict>";
         }),
         GuardianManifestValidation::machServiceMismatch},
        {xmlWith([](GuardianBundleManifest& m) {
             // Both identifiers are right here; the additional key alone causes the mismatch.
             m.constraint =
                 "<dict><key>team-identifier</key><string>K7QZ4WX2PM</string><key>signing-identifier</key>"
                 "<string>com.mervadon.zolvat.fan-guardian</string><key>x</key><true/></dict>";
         }),
         GuardianManifestValidation::spawnConstraintMismatch},
        {xmlWith([](GuardianBundleManifest& m) {
             m.constraint =
                 "<dict><key>team-identifier</key><string>AAAAAAAAAA</string><key>signing-identifier</key>"
                 "<string>com.mervadon.zolvat.fan-guardian</string></dict>";
         }),
         GuardianManifestValidation::spawnConstraintMismatch},
        {xmlWith([](GuardianBundleManifest& m) { m.keepAlive = "<dict><key>SuccessfulExit</key><true/></dict>"; }),
         GuardianManifestValidation::restartPolicyMismatch},
        {xmlWith([](GuardianBundleManifest& m) { m.keepAlive = "<true/>"; }), GuardianManifestValidation::restartPolicyMismatch},
        {xmlWith([](GuardianBundleManifest& m) {
             // SuccessfulExit has the required value, yet a further restart condition changes the
             // policy and is refused.
             m.keepAlive = "<dict><key>SuccessfulExit</key><false/><key>Crashed</key><true/></dict>";
         }),
         GuardianManifestValidation::restartPolicyMismatch},
    };
    // The manifest text is printed on failure, because the rows have no names to tell them apart.
    for (const auto& row : rows) EXPECT_EQ(validateGuardianManifest(row.xml), row.expected) << row.xml;
}

TEST(FanGuardianBundleManifestValidatorTests, CodedAsItsCaseName) {
    EXPECT_EQ(toString(GuardianManifestValidation::restartPolicyMismatch), "restartPolicyMismatch");
    EXPECT_EQ(decodeJSON<GuardianManifestValidation>("\"identityMismatch\""), GuardianManifestValidation::identityMismatch);
    // A name outside the known cases must throw instead of falling back to some default verdict.
    EXPECT_THROW(decodeJSON<GuardianManifestValidation>("\"missing\""), DecodingError);
}

}  // namespace
}  // namespace zolvat
