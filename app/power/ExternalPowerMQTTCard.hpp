#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Date.hpp"
#include "core/power/ExternalPowerMQTTConfiguration.hpp"
#include "ui/View.hpp"

namespace zolvat {

class ExternalPowerMQTTManaging;

// The devices section's card for the external whole-system power meter: broker and meter
// settings, a connection test that saves nothing, save and connect, stop or disconnect, Home
// Assistant publishing and the meter's calibration evidence. It keeps only its own field values;
// every effect goes through the manager, whose state it shows.
class ExternalPowerMQTTCard final : public ui::View {
public:
    static constexpr const char* kDefaultIdentifier = "primary-meter";
    static constexpr std::uint16_t kKeepAliveSeconds = 30;

    // What the file chooser reports: the chosen files, or its failure.
    using ImportResult = std::variant<std::vector<std::filesystem::path>, std::string>;

    // The card's own values; none of them is written to disk.
    struct Fields {
        std::string brokerHost;
        std::string brokerPort = "8883";
        std::string clientIdentifier = "zolvat-mac";
        std::string meterIdentifier;
        std::string topic;
        std::string username;
        std::string password;  // never filled from the keychain
        ExternalPowerMQTTMinimumTLSVersion minimumTLS = ExternalPowerMQTTMinimumTLSVersion::tls13;
        bool didLoad = false;
        bool showsCalibrationImporter = false;
        std::optional<Bytes> certificateDocument;
        std::optional<std::string> certificateName;
        Date calibratedAt;
        Date validUntil;
        std::string calibrationMinimum = "0";
        std::string calibrationMaximum = "100";
        std::string calibrationUncertainty = "0.2";
        std::optional<std::string> calibrationImportError;
        bool homeAssistantPublishingEnabled = false;
        std::string homeAssistantInstanceIdentifier = "zolvat-mac";
    };

    explicit ExternalPowerMQTTCard(ExternalPowerMQTTManaging& manager);
    ExternalPowerMQTTCard(const ExternalPowerMQTTCard&) = delete;
    ExternalPowerMQTTCard& operator=(const ExternalPowerMQTTCard&) = delete;

    ui::Node body() const override;

    Fields& fields() { return fields_; }
    const Fields& fields() const { return fields_; }

    // Copies the saved values in once, when the card is first shown; later calls do nothing, so
    // edits on screen are never overwritten.
    void loadSavedValues();
    // The configuration handed to the manager, unvalidated: the manager decides.
    ExternalPowerMQTTConfiguration makeConfiguration() const;

    std::string connectionStatusTitle() const;
    std::string connectionStatusColor() const;
    std::string connectionDetail() const;
    std::string calibrationStatusTitle(Date now) const;
    std::string calibrationStatusColor(Date now) const;

    void test();
    void save();
    void importCertificate(const ImportResult& result);
    void saveCalibrationEvidence();

    // Optional sign and decimal digits that fit 16 bits; anything else reads as 0, which the
    // configuration check refuses.
    static std::uint16_t parsePort(const std::string& text);
    // The locale's number form first, then the plain form with "." over the whole text.
    static std::optional<double> parseDecimal(const std::string& text, const std::string& locale = {});
    // One calendar year later, or 365 days when the calendar cannot say.
    static Date oneYearAfter(Date date);

private:
    bool isSavedConfigurationEnabled() const;
    // Which of the status rows applies; shared by the title and its colour.
    int calibrationStatusRow(Date now) const;
    ui::Node header() const;
    ui::Node connectionFields() const;
    ui::Node notes() const;
    ui::Node calibrationGroup() const;
    ui::Node homeAssistantGroup() const;
    ui::Node connectionButtons() const;

    ExternalPowerMQTTManaging& manager_;
    Fields fields_;
};

}  // namespace zolvat
