#include "core/helper/HardwareHelperBundleManifestValidator.hpp"

#include <gtest/gtest.h>

#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"

namespace zolvat {
namespace {

using V = HardwareHelperBundleManifestValidation;

constexpr std::string_view kLabel = "com.mervadon.zolvat.hardware-helper";
constexpr std::string_view kProgram = "Contents/Resources/ZolvatHardwareHelper";
constexpr std::string_view kService = "group.com.mervadon.zolvat.hardware-helper";
constexpr std::string_view kTeam = "K7QZ4WX2PM";

struct Manifest {
    std::string label = "<string>com.mervadon.zolvat.hardware-helper</string>";
    std::string program = "<string>Contents/Resources/ZolvatHardwareHelper</string>";
    std::string services = "<dict><key>group.com.mervadon.zolvat.hardware-helper</key><true/></dict>";
    std::string constraint =
        "<dict><key>team-identifier</key><string>K7QZ4WX2PM</string>"
        "<key>signing-identifier</key><string>com.mervadon.zolvat.hardware-helper</string></dict>";
    std::string extra;
    bool withConstraint = true;

    std::string xml() const {
        std::string body = "<key>Label</key>" + label + "<key>BundleProgram</key>" + program +
                           "<key>MachServices</key>" + services;
        if (withConstraint) body += "<key>SpawnConstraint</key>" + constraint;
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + extra +
               "</dict></plist>\n";
    }
};

V validate(std::string_view data) {
    return HardwareHelperBundleManifestValidator::validate(data, kLabel, kProgram, kService, kTeam, kLabel);
}

Manifest with(void (*change)(Manifest&)) {
    Manifest manifest;
    change(manifest);
    return manifest;
}

TEST(HardwareHelperBundleManifestValidatorTests, ReleaseConstants) {
    EXPECT_EQ(HardwareHelperProtocol::currentVersion, 9);
    EXPECT_EQ(PrivilegedServiceReleaseIdentity::helperBuild, "19");
    EXPECT_EQ(PrivilegedServiceReleaseIdentity::guardianBuild, "7");
}

TEST(HardwareHelperBundleManifestValidatorTests, ExpectedManifestIsValidUpToTheSizeLimit) {
    std::string xml = Manifest().xml();
    EXPECT_EQ(validate(xml), V::valid);
    std::string padded = xml + std::string(16384 - xml.size(), ' ');
    EXPECT_EQ(validate(padded), V::valid);
    EXPECT_EQ(validate(padded + " "), V::oversized);
    EXPECT_EQ(validate(""), V::malformed);
}

TEST(HardwareHelperBundleManifestValidatorTests, EachRuleHasItsCase) {
    struct Row {
        Manifest manifest;
        V expected;
    };
    const std::vector<Row> rows{
        {with([](Manifest& m) { m.extra = "<key>KeepAlive</key><true/>"; }), V::unexpectedTopLevelKeys},
        {with([](Manifest& m) { m.withConstraint = false; }), V::unexpectedTopLevelKeys},
        {with([](Manifest& m) { m.label = "<string>com.mervadon.zolvat.Hardware-helper</string>"; }), V::labelMismatch},
        {with([](Manifest& m) { m.label = "<integer>1</integer>"; }), V::labelMismatch},
        {with([](Manifest& m) { m.program = "<string>Contents/MacOS/Zolvat</string>"; }), V::bundleProgramMismatch},
        {with([](Manifest& m) {
             m.services = "<dict><key>group.com.mervadon.zolvat.hardware-helper</key><true/><key>x</key><true/></dict>";
         }),
         V::machServiceMismatch},
        {with([](Manifest& m) {
             m.services = "<dict><key>group.com.mervadon.zolvat.hardware-helper</key><false/></dict>";
         }),
         V::machServiceMismatch},
        {with([](Manifest& m) {
             m.services = "<dict><key>group.com.mervadon.zolvat.hardware-helper</key><string>true</string></dict>";
         }),
         V::machServiceMismatch},
        {with([](Manifest& m) { m.services = "<true/>"; }), V::machServiceMismatch},
        {with([](Manifest& m) {
             m.constraint =
                 "<dict><key>team-identifier</key><string>K7QZ4WX2PM</string><key>signing-identifier</key>"
                 "<string>com.mervadon.zolvat.hardware-helper</string><key>x</key><true/></dict>";
         }),
         V::spawnConstraintMismatch},
        {with([](Manifest& m) {
             m.constraint =
                 "<dict><key>team-identifier</key><string>AAAAAAAAAA</string><key>signing-identifier</key>"
                 "<string>com.mervadon.zolvat.hardware-helper</string></dict>";
         }),
         V::spawnConstraintMismatch},
        {with([](Manifest& m) {
             m.constraint =
                 "<dict><key>team-identifier</key><string>K7QZ4WX2PM</string><key>signing-identifier</key>"
                 "<string>other</string></dict>";
         }),
         V::spawnConstraintMismatch},
    };
    for (const auto& row : rows) EXPECT_EQ(validate(row.manifest.xml()), row.expected) << row.manifest.xml();
    EXPECT_EQ(validate("<plist version=\"1.0\"><array><string>a</string></array></plist>"), V::malformed);
    EXPECT_EQ(validate("not a property list"), V::malformed);
}

TEST(HardwareHelperBundleManifestValidatorTests, ValidationTextsAreExact) {
    EXPECT_TRUE(isValid(V::valid));
    EXPECT_FALSE(isValid(V::missing));
    EXPECT_EQ(fromString<V>("labelMismatch"), V::labelMismatch);
    EXPECT_EQ(fromString<V>("LabelMismatch"), std::nullopt);
    EXPECT_EQ(decodeJSON<V>("\"notRegularFile\""), V::notRegularFile);
    EXPECT_THROW(decodeJSON<V>("\"labelmismatch\""), DecodingError);
}

}  // namespace
}  // namespace zolvat
