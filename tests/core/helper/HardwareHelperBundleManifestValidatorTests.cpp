/*
 * Checks the validator of the property list that describes the bundled helper service.
 * HelperBundleManifest holds each value as a ready XML fragment and xml() joins them, so a test
 * can spoil one fragment and leave the rest acceptable. validateHelperManifest passes the same
 * expected names on each call, so the verdict varies with the manifest text alone. Further tests
 * pin the release constants and the exact texts of the verdicts.
 */
#include "core/helper/HardwareHelperBundleManifestValidator.hpp"

#include <gtest/gtest.h>

#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"

namespace zolvat {
namespace {

using HelperManifestValidation = HardwareHelperBundleManifestValidation;

// These repeat the values written into the HelperBundleManifest defaults, so the two must change
// together or the unmodified manifest stops being valid.
constexpr std::string_view kHelperManifestLabel = "com.mervadon.zolvat.hardware-helper";
constexpr std::string_view kHelperManifestProgram = "Contents/Resources/ZolvatHardwareHelper";
constexpr std::string_view kHelperManifestService = "group.com.mervadon.zolvat.hardware-helper";
constexpr std::string_view kHelperManifestTeam = "K7QZ4WX2PM";

struct HelperBundleManifest {
    // The fragments carry their own tags, which lets a test change a value's type as well as its
    // text.
    std::string label = "<string>com.mervadon.zolvat.hardware-helper</string>";
    std::string program = "<string>Contents/Resources/ZolvatHardwareHelper</string>";
    std::string services = "<dict><key>group.com.mervadon.zolvat.hardware-helper</key><true/></dict>";
    std::string constraint =
        "<dict><key>team-identifier</key><string>K7QZ4WX2PM</string>"
        "<key>signing-identifier</key><string>com.mervadon.zolvat.hardware-helper</string></dict>";
    // Inserted as it stands inside the top-level dict, so it has to hold complete key and value
    // pairs.
    std::string extra;
    // False leaves out the key together with its value, which tests an absent key and not an empty
    // constraint.
    bool withConstraint = true;

    std::string xml() const {
        std::string body = "<key>Label</key>" + label + "<key>BundleProgram</key>" + program +
                           "<key>MachServices</key>" + services;
        if (withConstraint) body += "<key>SpawnConstraint</key>" + constraint;
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + extra +
               "</dict></plist>\n";
    }
};

HelperManifestValidation validateHelperManifest(std::string_view data) {
    // The label is passed twice because the signing identifier in the spawn constraint is the same
    // text.
    return HardwareHelperBundleManifestValidator::validate(data, kHelperManifestLabel, kHelperManifestProgram, kHelperManifestService, kHelperManifestTeam, kHelperManifestLabel);
}

// Each call starts from a fresh valid manifest, so changes never add up. The plain function
// pointer accepts only lambdas without captures.
HelperBundleManifest manifestWith(void (*change)(HelperBundleManifest&)) {
    HelperBundleManifest manifest;
    change(manifest);
    return manifest;
}

TEST(HardwareHelperBundleManifestValidatorTests, ReleaseConstants) {
    // The numbers are written out so that raising a version makes this test fail until it is
    // raised here too.
    EXPECT_EQ(HardwareHelperProtocol::currentVersion, 9);
    EXPECT_EQ(PrivilegedServiceReleaseIdentity::helperBuild, "19");
    EXPECT_EQ(PrivilegedServiceReleaseIdentity::guardianBuild, "7");
}

TEST(HardwareHelperBundleManifestValidatorTests, ExpectedManifestIsValidUpToTheSizeLimit) {
    std::string xml = HelperBundleManifest().xml();
    EXPECT_EQ(validateHelperManifest(xml), HelperManifestValidation::valid);
    // Spaces after the root element leave the XML well formed, so size is the only thing that
    // changes. The text must be shorter than 16384 bytes, or the unsigned subtraction would wrap.
    std::string padded = xml + std::string(16384 - xml.size(), ' ');
    EXPECT_EQ(validateHelperManifest(padded), HelperManifestValidation::valid);
    // 16384 bytes are accepted, and one more space makes 16385, which is over the limit.
    EXPECT_EQ(validateHelperManifest(padded + " "), HelperManifestValidation::oversized);
    // Empty data counts as malformed; the separate verdict "missing" is not used for it.
    EXPECT_EQ(validateHelperManifest(""), HelperManifestValidation::malformed);
}

TEST(HardwareHelperBundleManifestValidatorTests, EachRuleHasItsCase) {
    struct Row {
        HelperBundleManifest manifest;
        HelperManifestValidation expected;
    };
    // The top-level keys must match exactly, so an extra key and an absent one get the same
    // verdict. The first label row differs by one capital letter, and an integer label is a
    // mismatch, not a malformed manifest.
    const std::vector<Row> rows{
        {manifestWith([](HelperBundleManifest& m) { m.extra = "<key>KeepAlive</key><true/>"; }), HelperManifestValidation::unexpectedTopLevelKeys},
        {manifestWith([](HelperBundleManifest& m) { m.withConstraint = false; }), HelperManifestValidation::unexpectedTopLevelKeys},
        {manifestWith([](HelperBundleManifest& m) { m.label = "<string>com.mervadon.zolvat.Hardware-helper</string>"; }), HelperManifestValidation::labelMismatch},
        {manifestWith([](HelperBundleManifest& m) { m.label = "<integer>1</integer>"; }), HelperManifestValidation::labelMismatch},
        {manifestWith([](HelperBundleManifest& m) { m.program = "<string>Contents/MacOS/Zolvat</string>"; }), HelperManifestValidation::bundleProgramMismatch},
        {manifestWith([](HelperBundleManifest& m) {
             // The expected service is present and true; the second service alone causes the
             // refusal.
             m.services = "<dict><key>group.com.mervadon.zolvat.hardware-helper</key><true/><key>x</key><true/></dict>";
         }),
         HelperManifestValidation::machServiceMismatch},
        {manifestWith([](HelperBundleManifest& m) {
             // Naming the service is not enough, since its value must be true.
             m.services = "<dict><key>group.com.mervadon.zolvat.hardware-helper</key><false/></dict>";
         }),
         HelperManifestValidation::machServiceMismatch},
        {manifestWith([](HelperBundleManifest& m) {
             // The string "true" does not pass for the boolean.
             m.services = "<dict><key>group.com.mervadon.zolvat.hardware-helper</key><string>true</string></dict>";
         }),
         HelperManifestValidation::machServiceMismatch},
        {manifestWith([](HelperBundleManifest& m) { m.services = "<true/>"; }), HelperManifestValidation::machServiceMismatch},
        {manifestWith([](HelperBundleManifest& m) {
             // Both required entries are right here, so this shows that the constraint may hold
             // nothing besides them.
             m.constraint =
                 "<dict><key>team-identifier</key><string>K7QZ4WX2PM</string><key>signing-identifier</key>"
                 "<string>com.mervadon.zolvat.hardware-helper</string><key>x</key><true/></dict>";
         }),
         HelperManifestValidation::spawnConstraintMismatch},
        {manifestWith([](HelperBundleManifest& m) {
             m.constraint =
                 "<dict><key>team-identifier</key><string>AAAAAAAAAA</string><key>signing-identifier</key>"
                 "<string>com.mervadon.zolvat.hardware-helper</string></dict>";
         }),
         HelperManifestValidation::spawnConstraintMismatch},
        {manifestWith([](HelperBundleManifest& m) {
             m.constraint =
                 "<dict><key>team-identifier</key><string>K7QZ4WX2PM</string><key>signing-identifier</key>"
                 "<string>other</string></dict>";
         }),
         HelperManifestValidation::spawnConstraintMismatch},
    };
    for (const auto& row : rows) EXPECT_EQ(validateHelperManifest(row.manifest.xml()), row.expected) << row.manifest.xml();
    // This is a well-formed property list, but its root is an array and not a dict, so it gets the
    // same verdict as plain text.
    EXPECT_EQ(validateHelperManifest("<plist version=\"1.0\"><array><string>a</string></array></plist>"), HelperManifestValidation::malformed);
    EXPECT_EQ(validateHelperManifest("not a property list"), HelperManifestValidation::malformed);
}

TEST(HardwareHelperBundleManifestValidatorTests, ValidationTextsAreExact) {
    EXPECT_TRUE(isValid(HelperManifestValidation::valid));
    EXPECT_FALSE(isValid(HelperManifestValidation::missing));
    EXPECT_EQ(fromString<HelperManifestValidation>("labelMismatch"), HelperManifestValidation::labelMismatch);
    // Case matters in both directions of reading, but fromString answers an unknown text with
    // nullopt while decodeJSON throws.
    EXPECT_EQ(fromString<HelperManifestValidation>("LabelMismatch"), std::nullopt);
    EXPECT_EQ(decodeJSON<HelperManifestValidation>("\"notRegularFile\""), HelperManifestValidation::notRegularFile);
    EXPECT_THROW(decodeJSON<HelperManifestValidation>("\"labelmismatch\""), DecodingError);
}

}  // namespace
}  // namespace zolvat
