#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Date.hpp"
#include "base/Observable.hpp"
#include "core/power/ExternalPowerMQTTConfiguration.hpp"
#include "ui/View.hpp"

namespace zolvat {

class ExternalPowerMQTTManaging;
class MainLoop;
class SerialQueue;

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
    // Reads a chosen certificate, off the main thread: its bytes, or none when the file is not a
    // readable regular file of 1 byte up to the verifier's bound.
    using CertificateReader = std::function<std::optional<Bytes>(const std::filesystem::path&)>;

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

    // `loop` is the main loop, where a chosen certificate's outcome is applied.
    ExternalPowerMQTTCard(ExternalPowerMQTTManaging& manager, MainLoop& loop,
                          CertificateReader readCertificate = readCertificateFile);
    ~ExternalPowerMQTTCard() override;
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
    // A chosen file is read off the main thread; the fields take its outcome on the main loop.
    void importCertificate(const ImportResult& result);
    void saveCalibrationEvidence();
    // True from a file's choice until its outcome is in the fields.
    const Observable<bool>& isReadingCertificate() const { return readingCertificate_; }
    // Blocks until every read asked for so far has finished; their outcomes wait for the loop.
    void waitForCertificateReads();

    // Opened without blocking and only as a regular file (a FIFO or device would hold the reader
    // forever), then measured and read through that one descriptor, within the verifier's bound.
    static std::optional<Bytes> readCertificateFile(const std::filesystem::path& file);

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
    void failCertificateImport();
    void finishCertificateImport(const std::filesystem::path& file, std::optional<Bytes> bytes);

    ExternalPowerMQTTManaging& manager_;
    MainLoop& loop_;
    CertificateReader readCertificate_;
    Fields fields_;
    std::size_t pendingCertificateReads_ = 0;
    Observable<bool> readingCertificate_{false};
    // Gone with the card, so that an outcome posted to the loop afterwards is dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Made at the first choice: most cards never read a certificate.
    std::unique_ptr<SerialQueue> certificateReader_;
};

}  // namespace zolvat
