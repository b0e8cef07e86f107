#include "core/fan/FanGuardianBundleManifestValidator.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <vector>

namespace zolvat {
namespace {

using V = FanGuardianBundleManifestValidation;

constexpr std::string_view kLabel = "com.mervadon.zolvat.fan-guardian";
constexpr std::string_view kProgram = "Contents/Resources/ZolvatFanGuardian";
constexpr std::string_view kService = "K7QZ4WX2PM.com.mervadon.zolvat.fan-guardian";
constexpr std::string_view kTeam = "K7QZ4WX2PM";

// The shipped manifest as XML, each value replaceable; an empty value leaves its key out.
struct Manifest {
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
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + extra +
               "</dict></plist>\n";
    }
};

V validate(std::string_view data) {
    return FanGuardianBundleManifestValidator::validate(data, kLabel, kProgram, kService, kTeam, kLabel);
}

template <typename Change>
std::string xmlWith(Change change) {
    Manifest manifest;
    change(manifest);
    return manifest.xml();
}

TEST(FanGuardianBundleManifestValidatorTests, ShippedShapeIsValidInXMLAndBinaryUpToTheLimit) {
    const std::string xml = Manifest().xml();
    EXPECT_EQ(validate(xml), V::valid);
    std::string padded = xml + std::string(16384 - xml.size(), ' ');
    EXPECT_EQ(validate(padded), V::valid);
    EXPECT_EQ(validate(padded + " "), V::oversized);
    EXPECT_EQ(validate(""), V::malformed);

    plist_t parsed = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &parsed);
    ASSERT_NE(parsed, nullptr);
    char* binary = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(parsed, &binary, &length);
    plist_free(parsed);
    const std::string bytes(binary, length);
    std::free(binary);
    EXPECT_EQ(validate(bytes), V::valid);
}

TEST(FanGuardianBundleManifestValidatorTests, FirstBrokenRuleDecides) {
    struct Row {
        std::string xml;
        V expected;
    };
    const std::vector<Row> rows{
        {"<plist version=\"1.0\"><array><string>a</string></array></plist>", V::malformed},
        {"not a property list", V::malformed},
        {xmlWith([](Manifest& m) { m.extra = "<key>RunAtLoad</key><true/>"; }), V::unexpectedTopLevelKeys},
        {xmlWith([](Manifest& m) {
             m.keepAlive.clear();
             m.label = "<string>wrong</string>";
         }),
         V::unexpectedTopLevelKeys},
        {xmlWith([](Manifest& m) {
             m.label = "<string>com.mervadon.zolvat.Fan-guardian</string>";
             m.services = "<true/>";
         }),
         V::identityMismatch},
        {xmlWith([](Manifest& m) { m.program = "<integer>1</integer>"; }), V::identityMismatch},
        {xmlWith([](Manifest& m) {
             m.services = "<dict><key>K7QZ4WX2PM.com.mervadon.zolvat.fan-guardian</key><false/></dict>";
         }),
         V::machServiceMismatch},
        {xmlWith([](Manifest& m) {
             m.services =
                 "<dict><key>K7QZ4WX2PM.com.mervadon.zolvat.fan-guardian</key><true/><key>x</key><true/></dict>";
         }),
         V::machServiceMismatch},
        {xmlWith([](Manifest& m) {
             m.services = "<dict><key>K7QZ4WX2PM.com.mervadon.zolvat.fan-guardian</key><dict/></dict>";
         }),
         V::machServiceMismatch},
        {xmlWith([](Manifest& m) {
             m.constraint =
                 "<dict><key>team-identifier</key><string>K7QZ4WX2PM</string><key>signing-identifier</key>"
                 "<string>com.mervadon.zolvat.fan-guardian</string><key>x</key><true/></dict>";
         }),
         V::spawnConstraintMismatch},
        {xmlWith([](Manifest& m) {
             m.constraint =
                 "<dict><key>team-identifier</key><string>AAAAAAAAAA</string><key>signing-identifier</key>"
                 "<string>com.mervadon.zolvat.fan-guardian</string></dict>";
         }),
         V::spawnConstraintMismatch},
        {xmlWith([](Manifest& m) { m.keepAlive = "<dict><key>SuccessfulExit</key><true/></dict>"; }),
         V::restartPolicyMismatch},
        {xmlWith([](Manifest& m) { m.keepAlive = "<true/>"; }), V::restartPolicyMismatch},
        {xmlWith([](Manifest& m) {
             m.keepAlive = "<dict><key>SuccessfulExit</key><false/><key>Crashed</key><true/></dict>";
         }),
         V::restartPolicyMismatch},
    };
    for (const auto& row : rows) EXPECT_EQ(validate(row.xml), row.expected) << row.xml;
}

TEST(FanGuardianBundleManifestValidatorTests, CodedAsItsCaseName) {
    EXPECT_EQ(toString(V::restartPolicyMismatch), "restartPolicyMismatch");
    EXPECT_EQ(decodeJSON<V>("\"identityMismatch\""), V::identityMismatch);
    EXPECT_THROW(decodeJSON<V>("\"missing\""), DecodingError);
}

}  // namespace
}  // namespace zolvat
