#include "core/power/ExternalPowerMQTTConfiguration.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "base/JSONValue.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using MQTTConfigurationCase = ExternalPowerMQTTConfigurationError::Case;

ExternalPowerMQTTConfiguration configuration() {
    return ExternalPowerMQTTConfiguration{"meter-link", "broker-1", 8883, "zolvat-mac", std::nullopt,
                                          ExternalPowerMQTTSource{"meter-1", "zolvat/meter/power"},
                                          ExternalPowerMQTTMinimumTLSVersion::tls13, 60};
}

std::optional<MQTTConfigurationCase> configurationRefusal(const std::function<void(ExternalPowerMQTTConfiguration&)>& edit) {
    auto c = configuration();
    edit(c);
    return testing::thrownCase<ExternalPowerMQTTConfigurationError>([&] {
        ExternalPowerMQTTConfigurationPolicy::validate(c);
    });
}

TEST(ExternalPowerMQTTConfigurationPolicyTests, ChecksEachFieldInOrder) {
    struct Row {
        const char* name;
        std::function<void(ExternalPowerMQTTConfiguration&)> edit;
        std::optional<MQTTConfigurationCase> expected;
    };
    std::vector<Row> rows{
        {"64-letter identifier", [](auto& c) { c.identifier = std::string(64, 'i'); }, std::nullopt},
        {"65-letter identifier", [](auto& c) { c.identifier = std::string(65, 'i'); }, MQTTConfigurationCase::invalidIdentifier},
        {"dotted identifier", [](auto& c) { c.identifier = "meter.1"; }, MQTTConfigurationCase::invalidIdentifier},
        {"empty identifier and host", [](auto& c) { c.identifier = "", c.brokerHost = ""; }, MQTTConfigurationCase::invalidIdentifier},
        {"IPv4", [](auto& c) { c.brokerHost = "192.168.1.10"; }, std::nullopt},
        {"IPv6 with zone", [](auto& c) { c.brokerHost = "[fe80::1%en0]"; }, std::nullopt},
        {"empty host", [](auto& c) { c.brokerHost = ""; }, MQTTConfigurationCase::invalidHost},
        {"leading space", [](auto& c) { c.brokerHost = " broker"; }, MQTTConfigurationCase::invalidHost},
        {"trailing space", [](auto& c) { c.brokerHost = "broker "; }, MQTTConfigurationCase::invalidHost},
        {"user part", [](auto& c) { c.brokerHost = "u@broker"; }, MQTTConfigurationCase::invalidHost},
        {"path", [](auto& c) { c.brokerHost = "broker/x"; }, MQTTConfigurationCase::invalidHost},
        {"non-ASCII", [](auto& c) { c.brokerHost = "br\xc3\xb6ker"; }, MQTTConfigurationCase::invalidHost},
        {"254 bytes", [](auto& c) { c.brokerHost = std::string(254, 'h'); }, MQTTConfigurationCase::invalidHost},
        {"port 0", [](auto& c) { c.brokerPort = 0; }, MQTTConfigurationCase::invalidPort},
        {"port 1", [](auto& c) { c.brokerPort = 1; }, std::nullopt},
        {"port 65535", [](auto& c) { c.brokerPort = 65535; }, std::nullopt},
        {"dotted client", [](auto& c) { c.clientIdentifier = "mac.local"; }, MQTTConfigurationCase::invalidClientIdentifier},
        {"65-letter client", [](auto& c) { c.clientIdentifier = std::string(65, 'c'); }, MQTTConfigurationCase::invalidClientIdentifier},
        {"empty user", [](auto& c) { c.username = ""; }, MQTTConfigurationCase::invalidUsername},
        {"256-byte user", [](auto& c) { c.username = std::string(256, 'u'); }, std::nullopt},
        {"257-byte user", [](auto& c) { c.username = std::string(257, 'u'); }, MQTTConfigurationCase::invalidUsername},
        {"keep-alive 14", [](auto& c) { c.keepAliveSeconds = 14; }, MQTTConfigurationCase::invalidKeepAlive},
        {"keep-alive 601", [](auto& c) { c.keepAliveSeconds = 601; }, MQTTConfigurationCase::invalidKeepAlive},
        {"keep-alive 15", [](auto& c) { c.keepAliveSeconds = 15; }, std::nullopt},
        {"keep-alive 600", [](auto& c) { c.keepAliveSeconds = 600; }, std::nullopt},
        {"keep-alive before source", [](auto& c) { c.keepAliveSeconds = 10, c.source.topic = "a/#"; },
         MQTTConfigurationCase::invalidKeepAlive},
        {"wildcard topic", [](auto& c) { c.source.topic = "zolvat/+/power"; }, MQTTConfigurationCase::invalidSource},
        {"meter with quote", [](auto& c) { c.source.meterIdentifier = "meter\"1"; }, MQTTConfigurationCase::invalidSource},
        {"meter with space", [](auto& c) { c.source.meterIdentifier = "meter 1"; }, MQTTConfigurationCase::invalidSource},
        {"meter of 49 bytes", [](auto& c) { c.source.meterIdentifier = std::string(49, 'm'); }, MQTTConfigurationCase::invalidSource},
    };
    for (const Row& row : rows) EXPECT_EQ(configurationRefusal(row.edit), row.expected) << row.name;
}

class ExternalPowerMQTTConfigurationStoreTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    ExternalPowerMQTTConfigurationStore store{folder / "Zolvat" / "external-power-mqtt.json"};
};

TEST_F(ExternalPowerMQTTConfigurationStoreTests, SavesAndLoadsTheArchive) {
    EXPECT_EQ(store.load(), std::nullopt);
    ExternalPowerMQTTConfigurationArchive archive{1, configuration(), true};
    store.save(archive);
    EXPECT_EQ(store.load(), archive);
    std::string text = testing::readTextFile(store.fileURL);
    EXPECT_LT(text.find("\"configuration\""), text.find("\"isEnabled\""));
    EXPECT_LT(text.find("\"isEnabled\""), text.find("\"schemaVersion\""));
    EXPECT_EQ(text.find("username"), std::string::npos);
    EXPECT_NE(text.find('\n'), std::string::npos);

    archive.configuration.username = "power";
    archive.isEnabled = false;
    store.save(archive);
    EXPECT_EQ(store.load(), archive);
}

TEST_F(ExternalPowerMQTTConfigurationStoreTests, RefusesWhatItCannotUseAndLeavesTheFile) {
    ExternalPowerMQTTConfigurationArchive archive{1, configuration(), true};
    store.save(archive);
    std::string saved = testing::readTextFile(store.fileURL);

    auto future = archive;
    future.schemaVersion = 2;
    try {
        store.save(future);
        ADD_FAILURE();
    } catch (const ExternalPowerMQTTConfigurationStoreError& error) {
        EXPECT_EQ(error, ExternalPowerMQTTConfigurationStoreError::unsupportedSchema(2));
    }
    auto bad = archive;
    bad.configuration.brokerPort = 0;
    EXPECT_THROW(store.save(bad), ExternalPowerMQTTConfigurationError);
    EXPECT_EQ(testing::readTextFile(store.fileURL), saved);

    JSONValue document = parseJSON(saved);
    document.asObject().set("extra", "ignored");
    std::ofstream(store.fileURL) << writeJSON(document);
    EXPECT_EQ(store.load(), archive);

    document.asObject().set("schemaVersion", 2);
    std::ofstream(store.fileURL) << writeJSON(document);
    EXPECT_THROW(store.load(), ExternalPowerMQTTConfigurationStoreError);

    document.asObject().set("schemaVersion", 1);
    document.asObject().find("configuration")->asObject().set("keepAliveSeconds", 5);
    std::ofstream(store.fileURL) << writeJSON(document);
    try {
        store.load();
        ADD_FAILURE();
    } catch (const ExternalPowerMQTTConfigurationError& error) {
        EXPECT_EQ(error.kind(), MQTTConfigurationCase::invalidKeepAlive);
    }

    for (auto [key, value] : std::vector<std::pair<std::string, JSONValue>>{
             {"brokerPort", 65536}, {"minimumTLSVersion", "tls11"}, {"brokerHost", 7}}) {
        JSONValue broken = parseJSON(saved);
        broken.asObject().find("configuration")->asObject().set(key, value);
        std::ofstream(store.fileURL) << writeJSON(broken);
        EXPECT_THROW(store.load(), DecodingError) << key;
    }
    std::ofstream(store.fileURL) << "{";
    EXPECT_THROW(store.load(), DecodingError);
    EXPECT_EQ(testing::readTextFile(store.fileURL), "{");
}

}  // namespace
}  // namespace zolvat
