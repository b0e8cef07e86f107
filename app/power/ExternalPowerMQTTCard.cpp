/*
 * Builds the settings card for an external MQTT power meter and turns the user's input into calls
 * on the manager. Saved values are copied once into editable fields; the view methods build nodes
 * from those fields and the manager's observable state, and the controls' callbacks write to the
 * fields or call the manager. Connection edits pass through makeConfiguration to a test or a save.
 * Calibration evidence first needs a certificate, read on a background queue and handed back
 * through the main loop, and then its typed numbers parsed before the manager imports it.
 */
#include "app/power/ExternalPowerMQTTCard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <unicode/calendar.h>

#include "app/power/ExternalPowerMQTTManaging.hpp"
#include "base/Files.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/MainLoop.hpp"
#include "base/SerialQueue.hpp"
#include "core/power/ExternalPowerCalibrationVerifier.hpp"
#include "ui/DateText.hpp"
#include "ui/NumberText.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;
using Kind = ExternalPowerMQTTClientState::Kind;

namespace {

// 365 days of 86,400 seconds each, for when the calendar cannot add a year.
constexpr double kSecondsPerYearFallback = 31'536'000;

Node mqttLeadingStack(std::vector<Node> children, double spacing) {
    Node stack = ui::VStack(std::move(children), spacing);
    stack.set("alignment", "leading");
    return stack;
}

// A caption above its control, stretched to the column's width.
Node fieldCell(const std::string& caption, Node control) {
    // The caption arrives as the untranslated key and is looked up here, so callers must not
    // localize it first.
    Node cell = mqttLeadingStack({ui::Text(localizedString(caption)).font("caption.semibold").foreground("secondary"),
                              std::move(control)},
                             5);
    cell.set("maxWidth", "infinity").set("frameAlignment", "leading");
    return cell;
}

Node textField(const std::string& caption, const std::string& placeholder, const std::string& value,
               std::function<void(const std::string&)> onChange) {
    // The caption is localized here but the placeholder is set as given: callers translate the
    // ones that are words, such as "Optional", and leave examples such as "broker.local" alone.
    Node field = ui::TextField(localizedString(caption), value, std::move(onChange));
    field.set("placeholder", placeholder).set("style", "roundedBorder");
    return field;
}

Node warningLine(const std::string& text, const std::string& symbol) {
    Node line = ui::Label(text, symbol).foreground("orange");
    // Callers pass finished messages, some of them from the manager, so the text is marked as not
    // to be treated as a key.
    line.set("verbatim", "true");
    return line;
}

// One row when it fits, else one column.
Node mqttButtonRow(std::vector<Node> buttons) {
    Node row = ui::HStack(std::move(buttons), 10);
    row.set("alignment", "center").set("layout", "rowThenColumn").set("column.alignment", "leading")
        .set("column.spacing", "10");
    return row;
}

Node mqttDisclosure(Node title, std::vector<Node> content, double spacing, const std::string& identifier) {
    Node body = mqttLeadingStack(std::move(content), spacing);
    body.set("padding.top", "10");
    // The order of the two children matters: the title comes first, the hidden body second.
    Node group = ui::Container(NodeKind::disclosure, {}, {std::move(title), std::move(body)});
    group.set("isExpanded", "false").id(identifier);
    return group;
}

// Needed by parseDecimal: strtod skips leading white space, so " 5" would pass as 5 without this
// test. A leading zero byte counts as white space here too, and empty text does not.
bool startsWithWhiteSpace(const std::string& text) {
    if (text.empty()) return false;
    switch (text.front()) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case '\0': return true;
        default: return false;
    }
}

}  // namespace

// Fills the fields with starting values for a card with nothing saved. loadSavedValues later
// replaces those for which the manager holds a stored value.
ExternalPowerMQTTCard::ExternalPowerMQTTCard(ExternalPowerMQTTManaging& manager, MainLoop& loop,
                                             CertificateReader readCertificate)
    : manager_(manager), loop_(loop), readCertificate_(std::move(readCertificate)) {
    fields_.clientIdentifier = manager_.defaultIdentifier();
    fields_.homeAssistantInstanceIdentifier = manager_.defaultIdentifier();
    // One clock reading serves both dates, so the proposed validity begins at the calibration date
    // and ends exactly one year after it.
    Date now = manager_.clock().now();
    fields_.calibratedAt = now;
    fields_.validUntil = oneYearAfter(now);
}

// Defined here, where SerialQueue is a complete type, because the owning pointer to the
// certificate reader has to be able to delete it.
ExternalPowerMQTTCard::~ExternalPowerMQTTCard() = default;

// Adds a calendar year rather than a fixed number of seconds: from 1 March 2027 the result is 1
// March 2028, 366 days later, as a leap day lies between. ICU counts in milliseconds since 1970,
// hence the factor of 1000 each way.
Date ExternalPowerMQTTCard::oneYearAfter(Date date) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    if (U_SUCCESS(status) && calendar) {
        calendar->setTime(date.timeIntervalSince1970() * 1000.0, status);
        calendar->add(UCAL_YEAR, 1, status);
        UDate later = calendar->getTime(status);
        // ICU calls do nothing once the status holds an error, so this one test covers the three
        // calls above. A failure falls through to the fixed-length year.
        if (U_SUCCESS(status)) return Date::fromTimeIntervalSince1970(later / 1000.0);
    }
    return date + kSecondsPerYearFallback;
}

// False both when nothing is saved and when the saved configuration is switched off. The status
// title and the buttons rely on it.
bool ExternalPowerMQTTCard::isSavedConfigurationEnabled() const {
    const auto& archive = manager_.fields().archive.value();
    return archive && archive->isEnabled;
}

// ---- Loading ----

void ExternalPowerMQTTCard::loadSavedValues() {
    // Loads only once: a second load would overwrite what the user has typed since. The flag is
    // set even when the manager has nothing stored, so values that arrive there later are not
    // copied into the fields.
    if (fields_.didLoad) return;
    fields_.didLoad = true;
    if (const auto& homeAssistant = manager_.fields().homeAssistantConfiguration.value()) {
        fields_.homeAssistantPublishingEnabled = homeAssistant->isEnabled;
        fields_.homeAssistantInstanceIdentifier = homeAssistant->instanceIdentifier;
    }
    const auto& archive = manager_.fields().archive.value();
    // The calibration comes before the connection because both can supply the meter identifier,
    // and the connection's is the one to keep.
    if (const auto& stored = manager_.fields().storedCalibration.value()) {
        const ExternalPowerCalibration& calibration = stored->archive.calibration;
        fields_.calibratedAt = calibration.calibratedAt;
        fields_.validUntil = calibration.validUntil;
        // The locale's default number form, which parseDecimal reads back unchanged.
        fields_.calibrationMinimum = ui::decimalText(calibration.minimumWatts, 0, 3);
        fields_.calibrationMaximum = ui::decimalText(calibration.maximumWatts, 0, 3);
        fields_.calibrationUncertainty = ui::decimalText(calibration.absoluteUncertaintyWatts, 0, 3);
        // Only without a saved connection does the calibration name the meter. With one, the
        // identifier set below stands, and a calibration for a different meter then shows as
        // "Saved for another meter".
        if (!archive) fields_.meterIdentifier = calibration.meterIdentifier;
    }
    if (archive) {
        const ExternalPowerMQTTConfiguration& configuration = archive->configuration;
        fields_.brokerHost = configuration.brokerHost;
        fields_.brokerPort = std::to_string(configuration.brokerPort);
        fields_.clientIdentifier = configuration.clientIdentifier;
        fields_.meterIdentifier = configuration.source.meterIdentifier;
        fields_.topic = configuration.source.topic;
        // A missing username becomes an empty field, and makeConfiguration turns an empty field
        // back into a missing username, so loading and saving again does not alter it. The
        // password is not loaded at all; its field holds only what the user types.
        fields_.username = configuration.username.value_or("");
        fields_.minimumTLS = configuration.minimumTLSVersion;
    }
}

// ---- Connection ----

std::uint16_t ExternalPowerMQTTCard::parsePort(const std::string& text) {
    // Zero stands for unusable text, as the return type has no room for an error. "8883" and
    // "+8883" both give 8883, while an empty text, a lone sign, "88a" and "-1" give 0. White space
    // is not skipped, so " 8883" gives 0 as well.
    std::size_t position = 0;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) ++position;
    bool negative = !text.empty() && text[0] == '-';
    if (position == text.size()) return 0;
    std::uint32_t value = 0;
    for (; position < text.size(); ++position) {
        char c = text[position];
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after every digit, so the value cannot overflow: it is at most 65535 before a
        // step and 655359 after it. "65536" grows through 6, 65, 655 and 6553 and is refused at
        // its last digit.
        if (value > 65535) return 0;
    }
    // "-0" is the only negative text that fits.
    if (negative && value != 0) return 0;
    return static_cast<std::uint16_t>(value);
}

// Takes the fields as they stand, unsaved edits included, and checks none of them. Unreadable port
// text therefore reaches the manager as port 0. The password is not part of the configuration;
// test and save pass it separately.
ExternalPowerMQTTConfiguration ExternalPowerMQTTCard::makeConfiguration() const {
    ExternalPowerMQTTConfiguration configuration;
    const auto& archive = manager_.fields().archive.value();
    // Keeps the saved configuration's identifier, so that saving again does not give it a new
    // identity. The default serves only the first save.
    configuration.identifier = archive ? archive->configuration.identifier : kDefaultIdentifier;
    configuration.brokerHost = fields_.brokerHost;
    configuration.brokerPort = parsePort(fields_.brokerPort);
    configuration.clientIdentifier = fields_.clientIdentifier;
    if (!fields_.username.empty()) configuration.username = fields_.username;
    configuration.source = {fields_.meterIdentifier, fields_.topic};
    configuration.minimumTLSVersion = fields_.minimumTLS;
    configuration.keepAliveSeconds = kKeepAliveSeconds;
    return configuration;
}

// Tries the typed values without touching the fields, so the password remains for a save that
// follows.
void ExternalPowerMQTTCard::test() { manager_.test(makeConfiguration(), fields_.password); }

void ExternalPowerMQTTCard::save() {
    // The typed password stays until the keyring and the configuration both hold it: a refusal, a
    // keyring that fails or a file that cannot be written leaves it to correct and save again.
    manager_.save(makeConfiguration(), fields_.password, [this, alive = std::weak_ptr<int>(alive_)] {
        // The completion may run after the card is gone. The token must be tested before any
        // member is used, as the captured pointer alone cannot tell.
        if (!alive.expired()) fields_.password.clear();
    });
}

// Two states have two titles each. A stopped client reads "Enabled · stopped" when the saved
// configuration is on and "Not connected" otherwise; an active one reads "Test subscribed" during
// a test and "Connected" otherwise.
std::string ExternalPowerMQTTCard::connectionStatusTitle() const {
    switch (manager_.connectionState().value().kind) {
        case Kind::stopped:
            return localizedString(isSavedConfigurationEnabled() ? "Enabled · stopped" : "Not connected");
        case Kind::connecting: return localizedString("TLS connecting");
        case Kind::authenticating: return localizedString("MQTT authenticating");
        case Kind::subscribing: return localizedString("Subscribing");
        case Kind::active:
            return localizedString(manager_.fields().mode.value() == ExternalPowerMQTTRuntimeMode::testing ? "Test subscribed"
                                                                                                   : "Connected");
        case Kind::failed: return localizedString("Needs attention");
    }
    return {};
}

// The three steps between stopped and active share one colour, as the title already tells them
// apart. A new state needs a case here as well as in the title and, where the general text does
// not fit, in the detail.
std::string ExternalPowerMQTTCard::connectionStatusColor() const {
    switch (manager_.connectionState().value().kind) {
        case Kind::stopped: return "secondary";
        case Kind::connecting:
        case Kind::authenticating:
        case Kind::subscribing: return "blue";
        case Kind::active: return "green";
        case Kind::failed: return "orange";
    }
    return "secondary";
}

std::string ExternalPowerMQTTCard::connectionDetail() const {
    // A received measurement outranks the connection state: while the manager holds its time, that
    // time is shown even if the client has stopped or failed.
    if (const auto& last = manager_.lastMessageAt().value()) {
        return localizedFormat("Last qualified measurement: %@", {ui::dateText(*last, ui::DateTextStyle::dateTimeWithSeconds)});
    }
    switch (manager_.connectionState().value().kind) {
        case Kind::stopped: return localizedString("No network connection is active.");
        case Kind::active:
            if (manager_.fields().mode.value() == ExternalPowerMQTTRuntimeMode::testing) {
                return localizedString(
                    "TLS, MQTT authentication, and the exact topic subscription succeeded. Nothing was saved.");
            }
            return localizedString("Securely subscribed; waiting for a fresh non-retained measurement.");
        // Serves the three progress steps and a failure. The failure's own message appears as a
        // separate warning in the card's body.
        default: return localizedString("Connection progress is shown separately from measurement qualification.");
    }
}

// ---- Calibration evidence ----

int ExternalPowerMQTTCard::calibrationStatusRow(Date now) const {
    // The number returned is an index into the titles and also decides the colour. The tests run
    // from the broadest obstacle to the finest: no document, another meter, outside the dates, and
    // only then how well the document is verified. A document that is both expired and for another
    // meter therefore gives 1, not 2.
    const auto& stored = manager_.fields().storedCalibration.value();
    if (!stored) return 0;
    const ExternalPowerCalibration& calibration = stored->archive.calibration;
    // Compares with the identifier in the field, not the saved connection's, so editing the field
    // alone can change the status.
    if (calibration.meterIdentifier != fields_.meterIdentifier) return 1;
    // Both ends belong to the validity period: a time equal to calibratedAt or validUntil still
    // passes.
    if (now < calibration.calibratedAt || now > calibration.validUntil) return 2;
    switch (stored->evidence.verification) {
        case ExternalCalibrationVerification::unverified: return 3;
        case ExternalCalibrationVerification::userDocumented: return 4;
        case ExternalCalibrationVerification::independentlyVerified: return 5;
    }
    // A value outside the enumeration is treated as unverified, the least claim that can be made
    // for a stored document.
    return 3;
}

std::string ExternalPowerMQTTCard::calibrationStatusTitle(Date now) const {
    // The positions must match calibrationStatusRow, which returns 0 to 5. A new row needs its
    // title at the same index, and the limits in calibrationStatusColor need to move with it.
    static const char* const titles[] = {"No calibration document",         "Saved for another meter",
                                         "Calibration outside validity period", "Not characterized",
                                         "Document verified · trends only",  "Independent review verified"};
    return localizedString(titles[calibrationStatusRow(now)]);
}

std::string ExternalPowerMQTTCard::calibrationStatusColor(Date now) const {
    int row = calibrationStatusRow(now);
    // Rows 0 to 2 mean that no stored document applies at present, so they stay neutral. Of the
    // rest, only an independent review (5) earns green; 3 and 4 are orange.
    if (row <= 2) return "secondary";
    return row == 5 ? "green" : "orange";
}

// A file that cannot be opened, an empty one and a read that throws all give none, which the
// import turns into a single message. The size limit is the verifier's own. It uses no state of
// the card, so it can run away from the main thread.
std::optional<Bytes> ExternalPowerMQTTCard::readCertificateFile(const std::filesystem::path& file) {
    try {
        std::optional<Files::OpenedFile> opened = Files::openRegularFileForReading(file);
        if (!opened) return std::nullopt;
        Bytes bytes = Files::readOpenedFile(opened->descriptor.get(), opened->status,
                                            ExternalPowerCalibrationVerifier::maximumDocumentBytes, file);
        if (bytes.empty()) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Also drops a document chosen earlier. Otherwise "Verify & Save" would stay enabled and store the
// old file although the user had just picked another.
void ExternalPowerMQTTCard::failCertificateImport() {
    fields_.certificateDocument.reset();
    fields_.certificateName.reset();
    fields_.calibrationImportError = localizedString("The certificate must be a readable file no larger than 4 MB.");
}

void ExternalPowerMQTTCard::importCertificate(const ImportResult& result) {
    const auto* files = std::get_if<std::vector<std::filesystem::path>>(&result);
    // A result that holds no list of files and an empty list both count as a failed import. Of
    // several files only the first is read.
    if (files == nullptr || files->empty()) return failCertificateImport();
    // The queue is created at the first import and then kept, because the order of the reads
    // depends on all of them sharing it.
    if (!certificateReader_) certificateReader_ = std::make_unique<SerialQueue>("com.mervadon.zolvat.certificate-reader");
    // A count rather than a flag, because a second file can be chosen while the first is still
    // being read. The count is then 2, the first result lowers it to 1, and the card still shows
    // as reading until the second arrives.
    ++pendingCertificateReads_;
    readingCertificate_.set(true);
    // Reads finish in the order they were asked for, so the last choice is the one that stays.
    certificateReader_->submit([this, file = files->front(), read = readCertificate_, &loop = loop_,
                                alive = std::weak_ptr<int>(alive_)] {
        // Runs on the reader's queue and works only with the captured copies of the path and the
        // reader function. The card's pointer is merely passed on here, since the card may be
        // destroyed meanwhile. The loop is held by reference and so must outlive the read.
        std::optional<Bytes> bytes = read(file);
        loop.post([this, alive, file, bytes = std::move(bytes)]() mutable {
            // The token is tested on the main loop, where the card's fields are changed, and not
            // on the queue, where the answer could be out of date before it was used.
            if (!alive.expired()) finishCertificateImport(file, std::move(bytes));
        });
    });
}

void ExternalPowerMQTTCard::finishCertificateImport(const std::filesystem::path& file, std::optional<Bytes> bytes) {
    // Matches the increment in importCertificate. It comes before the failure's early return, as a
    // failed read that was not counted down would leave both certificate buttons disabled.
    --pendingCertificateReads_;
    readingCertificate_.set(pendingCertificateReads_ > 0);
    if (!bytes) return failCertificateImport();
    // Document and name are set together, and the old complaint is dropped, so the name shown
    // belongs to the bytes that a save would use.
    fields_.certificateDocument = std::move(*bytes);
    fields_.certificateName = file.filename().string();
    fields_.calibrationImportError.reset();
}

void ExternalPowerMQTTCard::waitForCertificateReads() {
    // Waits for the reads only. Their results are posted to the main loop, so the fields change
    // once the loop has run those posts, not by the time this returns.
    if (certificateReader_) certificateReader_->waitUntilIdle();
}

std::optional<double> ExternalPowerMQTTCard::parseDecimal(const std::string& text, const std::string& locale) {
    // The locale's form goes first, since the fields are filled in that form. Only text refused
    // there is tried in the C form, in which "1e2" reads as 100.
    if (auto value = ui::parseDecimalText(text, locale)) return value;
    // strtod works on a C string and would stop at an embedded zero byte, so such text is refused
    // beforehand.
    if (text.empty() || startsWithWhiteSpace(text) || text.find('\0') != std::string::npos) return std::nullopt;
    // The C form: strtod follows the process locale, which keeps "C" for numbers here.
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // The number must use up the whole text: for "12 W" the reading stops after "12", so the
    // result is none rather than 12.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

void ExternalPowerMQTTCard::saveCalibrationEvidence() {
    // The button is disabled without a document, but a call that arrives anyway ends here with no
    // message.
    if (!fields_.certificateDocument) return;
    const Bytes document = *fields_.certificateDocument;
    // Each number is parsed only if the one before it was read, and the first failure makes the
    // rest none. One message covers all three fields, so it does not say which of them was wrong.
    auto minimum = parseDecimal(fields_.calibrationMinimum);
    auto maximum = minimum ? parseDecimal(fields_.calibrationMaximum) : std::nullopt;
    auto uncertainty = maximum ? parseDecimal(fields_.calibrationUncertainty) : std::nullopt;
    if (!minimum || !maximum || !uncertainty) {
        fields_.calibrationImportError = localizedString("Calibration range and uncertainty must be valid numbers.");
        return;
    }
    // The digest is computed from the same copy of the bytes that goes into the archive below, so
    // the two belong together. The meter identifier and the dates are taken from the fields at
    // this moment.
    ExternalPowerCalibration calibration{fields_.meterIdentifier,
                                         ExternalPowerCalibrationVerifier::documentDigest(document),
                                         fields_.calibratedAt,
                                         fields_.validUntil,
                                         *minimum,
                                         *maximum,
                                         *uncertainty};
    ExternalPowerCalibrationArchive archive{ExternalPowerCalibrationArchive::currentSchemaVersion, calibration, document,
                                            std::nullopt};
    // The numbers were read: an earlier complaint of the card's would hide what the store says now.
    fields_.calibrationImportError.reset();
    // On failure the fields and the chosen document stay, so the user can correct them and try again.
    if (!manager_.importCalibration(archive)) return;
    // Letting go of the document disables "Verify & Save" until another file is chosen, so the
    // same import is not repeated by a second press. The typed numbers and dates stay in their
    // fields.
    fields_.certificateDocument.reset();
    fields_.certificateName.reset();
    fields_.calibrationImportError.reset();
}

// ---- Layout ----

Node ExternalPowerMQTTCard::header() const {
    Node icon = ui::Image("bolt.horizontal.circle.fill").font("title").foreground("cyan");
    icon.set("accessibilityHidden", "true");
    Node titles = mqttLeadingStack(
        {ui::Text(localizedString("External whole-system power")).font("title2.bold"),
         ui::Text(localizedString("Connect a local MQTT 5 meter without granting it privileged access to this Mac."))
             .font("callout")
             .foreground("secondary")},
        4);
    // Read once and used for both the pill's text and its fainter background, so the two agree.
    std::string color = connectionStatusColor();
    Node pill = ui::Text(connectionStatusTitle()).font("caption.semibold").foreground(color);
    pill.set("padding.horizontal", "10").set("padding.vertical", "6").set("shape", "capsule")
        .set("background", color + "@0.12").id("devices.mqtt.pill");
    Node row = ui::HStack({std::move(icon), std::move(titles), ui::Spacer(), std::move(pill)}, 14);
    row.set("alignment", "top");
    return row;
}

Node ExternalPowerMQTTCard::connectionFields() const {
    // Building the view is const, but the callbacks it installs have to change the fields, hence
    // the cast. They hold references into the card rather than copies, so the nodes must not be
    // used after the card is destroyed. The other groups below do the same.
    auto* self = const_cast<ExternalPowerMQTTCard*>(this);
    Fields& f = self->fields_;
    Node host = textField("Broker host", "broker.local", f.brokerHost, [&f](const std::string& v) { f.brokerHost = v; });
    host.set("contentType", "URL");
    Node port = textField("TLS port", "8883", f.brokerPort, [&f](const std::string& v) { f.brokerPort = v; });
    port.set("monospacedDigit", "true");
    // The option values are written by toString and read back by fromString in the callback, so
    // the pair must stay in step for each version offered.
    std::vector<Node> options{ui::Option(localizedString("TLS 1.3"), std::string(toString(ExternalPowerMQTTMinimumTLSVersion::tls13))),
                              ui::Option(localizedString("TLS 1.2"), std::string(toString(ExternalPowerMQTTMinimumTLSVersion::tls12)))};
    Node tls = ui::Picker(localizedString("Minimum TLS"), std::string(toString(f.minimumTLS)), std::move(options),
                          [&f](const std::string& raw) {
                              // Text that names no known version leaves the earlier choice as it
                              // is.
                              if (auto version = fromString<ExternalPowerMQTTMinimumTLSVersion>(raw)) f.minimumTLS = *version;
                          });
    tls.set("style", "segmented").set("labelsHidden", "true");
    // Shows the password typed in this card, not a stored one. The placeholder tells the user
    // where a saved password is kept.
    Node password = textField("Password", localizedString("Stored in Keychain"), f.password,
                              [&f](const std::string& v) { f.password = v; });
    // Built as an ordinary text field to share its style and callback, then turned into a secure
    // one so that the input is hidden.
    password.kind = NodeKind::secureField;

    Node grid = ui::Container(NodeKind::grid, {},
                              {fieldCell("Broker host", std::move(host)), fieldCell("TLS port", std::move(port)),
                               fieldCell("Meter identifier", textField("Meter identifier", "lab-meter-1", f.meterIdentifier,
                                                                       [&f](const std::string& v) { f.meterIdentifier = v; })),
                               fieldCell("Client identifier", textField("Client identifier", manager_.defaultIdentifier(), f.clientIdentifier,
                                                                        [&f](const std::string& v) { f.clientIdentifier = v; })),
                               fieldCell("Exact topic", textField("Exact topic", "zolvat/power/lab-meter-1", f.topic,
                                                                  [&f](const std::string& v) { f.topic = v; })),
                               fieldCell("Minimum TLS", std::move(tls)),
                               fieldCell("Username", textField("Username", localizedString("Optional"), f.username,
                                                               [&f](const std::string& v) { f.username = v; })),
                               fieldCell("Password", std::move(password))});
    grid.set("columns", "adaptive(minimum: 240)").set("spacing.horizontal", "16").set("spacing.vertical", "12")
        .set("alignment", "leading");
    return grid;
}

Node ExternalPowerMQTTCard::notes() const {
    return mqttLeadingStack(
        {ui::Label(localizedString("TLS certificate validation is handled by macOS. The password is device-only in "
                                   "Keychain; the saved configuration contains no secret."),
                   "lock.shield")
             .font("caption")
             .foreground("secondary"),
         ui::Text(localizedString(
                      "Self-signed certificates are rejected. Custom local certificate authorities are not supported yet."))
             .font("caption")
             .foreground("secondary"),
         ui::Label(localizedString("Retained messages, stale readings, wildcard topics, replayed sequences, and "
                                   "unverified precision claims are rejected."),
                   "checkmark.shield")
             .font("caption")
             .foreground("secondary")},
        6);
}

Node ExternalPowerMQTTCard::calibrationGroup() const {
    auto* self = const_cast<ExternalPowerMQTTCard*>(this);
    Fields& f = self->fields_;
    // Title and colour are worked out from the same moment. Two clock readings could fall on
    // either side of validUntil and pair the title of one row with the colour of another.
    Date now = manager_.clock().now();

    Node status = ui::Text(calibrationStatusTitle(now)).font("caption.semibold").foreground(calibrationStatusColor(now));
    status.id("devices.mqtt.calibration.status");
    Node title = ui::HStack({ui::Label(localizedString("Calibration evidence"), "gauge.with.dots.needle.67percent").font("headline"),
                             ui::Spacer(), std::move(status)});

    // The picker exchanges plain seconds since the reference date, which the two callbacks wrap in
    // a Date again.
    auto dateField = [](double date, std::function<void(double)> onChange) {
        Node picker = ui::DatePicker({}, date, "date", std::move(onChange));
        picker.set("labelsHidden", "true");
        return picker;
    };
    auto numberField = [](const std::string& caption, const std::string& placeholder, const std::string& value,
                          std::function<void(const std::string&)> onChange) {
        // The same caption serves as the field's label and as the text above it, and both places
        // localize it themselves.
        Node field = textField(caption, placeholder, value, std::move(onChange));
        field.set("monospacedDigit", "true");
        return fieldCell(caption, std::move(field));
    };
    Node grid = ui::Container(
        NodeKind::grid, {},
        {fieldCell("Calibrated on", dateField(f.calibratedAt.timeIntervalSinceReferenceDate,
                                              [&f](double d) { f.calibratedAt = Date(d); })
                                        .id("devices.mqtt.calibration.calibratedAt")),
         fieldCell("Valid until", dateField(f.validUntil.timeIntervalSinceReferenceDate,
                                            [&f](double d) { f.validUntil = Date(d); })
                                      .id("devices.mqtt.calibration.validUntil")),
         numberField("Minimum calibrated watts", "0", f.calibrationMinimum,
                     [&f](const std::string& v) { f.calibrationMinimum = v; }),
         numberField("Maximum calibrated watts", "100", f.calibrationMaximum,
                     [&f](const std::string& v) { f.calibrationMaximum = v; }),
         numberField("Absolute uncertainty ± W", "0.2", f.calibrationUncertainty,
                     [&f](const std::string& v) { f.calibrationUncertainty = v; })});
    grid.set("columns", "adaptive(minimum: 190)").set("spacing.horizontal", "14").set("spacing.vertical", "12")
        .set("alignment", "leading");

    std::vector<Node> content;
    content.push_back(ui::Label(localizedString("A matching document hash proves which file was supplied, not measurement "
                                                "accuracy. Independent calibration remains unavailable until a trusted "
                                                "reviewer signs the exact claims."),
                                "checkmark.seal.text.page")
                          .font("caption")
                          .foreground("secondary"));
    content.push_back(std::move(grid));
    // Present only between a successful read and a successful save, as a failed read and a
    // completed save both clear the name.
    if (f.certificateName) {
        Node name = ui::Label(*f.certificateName, "doc.text").font("caption");
        name.set("lineLimit", "1").set("verbatim", "true");
        content.push_back(std::move(name));
    }
    const auto& managerError = manager_.fields().calibrationError.value();
    // The card's own complaint hides the manager's. That is why saveCalibrationEvidence clears its
    // own before it asks the manager to import: the manager's answer could not be seen otherwise.
    if (f.calibrationImportError || managerError) {
        content.push_back(
            warningLine(f.calibrationImportError ? *f.calibrationImportError : *managerError, "exclamationmark.triangle.fill")
                .font("caption")
                .id("devices.mqtt.calibration.error"));
    }

    // While a chosen file is read, the document shown may be about to change.
    const bool reading = readingCertificate_.value();
    // Only raises the flag; the importer node further down reads it when the view is next built.
    Node choose = ui::Button(localizedString("Choose certificate"), [&f] { f.showsCalibrationImporter = true; });
    choose.symbol = "doc.badge.plus";
    choose.id("devices.mqtt.calibration.choose-certificate").disabled(reading);
    // Disabled while a read is pending, because the document could be replaced between the press
    // and the result the user expects. The numbers do not affect the button: bad ones are reported
    // once it is pressed.
    Node save = ui::Button(localizedString("Verify & Save"), [self] { self->saveCalibrationEvidence(); });
    save.symbol = "checkmark.shield";
    save.set("style", "borderedProminent").id("devices.mqtt.calibration.save")
        .disabled(reading || !f.certificateDocument || f.meterIdentifier.empty());
    std::vector<Node> buttons{std::move(choose), std::move(save)};
    // Offered only while evidence is stored. It acts on the stored calibration and leaves a newly
    // chosen document and the typed values alone.
    if (manager_.fields().storedCalibration.value()) {
        Node remove = ui::Button(localizedString("Remove evidence"), [self] { self->manager_.clearCalibration(); });
        remove.set("role", "destructive").id("devices.mqtt.calibration.remove");
        buttons.push_back(std::move(remove));
    }
    content.push_back(mqttButtonRow(std::move(buttons)));

    // The file chooser; it reports through importCertificate and closes itself.
    Node importer = ui::Container(NodeKind::sheet, localizedString("Choose certificate"), {});
    importer.isPresented = f.showsCalibrationImporter;
    importer.set("presentation", "fileImporter").set("allowedContentTypes", "public.pdf,public.json,public.data")
        .set("allowsMultipleSelection", "false").id("devices.mqtt.calibration.importer");
    importer.onChange = [self](const std::string& file) {
        // The flag is lowered before the import begins, so a view built as a result of the import
        // does not present the chooser again. The single path is wrapped in a list, the form
        // importCertificate takes.
        self->fields_.showsCalibrationImporter = false;
        self->importCertificate(std::vector<std::filesystem::path>{file});
    };
    // Closing without a choice is not a failed import: an earlier document and any message stay.
    importer.onDismiss = [self] { self->fields_.showsCalibrationImporter = false; };
    content.push_back(std::move(importer));

    return mqttDisclosure(std::move(title), std::move(content), 14, "devices.mqtt.calibration");
}

Node ExternalPowerMQTTCard::homeAssistantGroup() const {
    auto* self = const_cast<ExternalPowerMQTTCard*>(this);
    Fields& f = self->fields_;
    Node title = ui::Label(localizedString("Home Assistant status"), "house").font("headline");
    std::vector<Node> content;
    // The toggle and the identifier below change only the card's fields. Nothing reaches the
    // manager until the apply button is pressed.
    content.push_back(ui::Toggle(localizedString("Publish aggregate status to Home Assistant"), f.homeAssistantPublishingEnabled,
                                 [&f](bool on) { f.homeAssistantPublishingEnabled = on; })
                          .id("devices.mqtt.home-assistant.toggle"));
    content.push_back(fieldCell("Private instance identifier",
                                textField("Private instance identifier", manager_.defaultIdentifier(), f.homeAssistantInstanceIdentifier,
                                          [&f](const std::string& v) { f.homeAssistantInstanceIdentifier = v; })));
    content.push_back(ui::Label(localizedString("Uses this TLS broker. Publishes mission active, battery, thermal, presence, "
                                                "display count, and peripheral event count only. No names, hardware "
                                                "identifiers, command topics, or remote control."),
                                "house.and.flag")
                          .font("caption")
                          .foreground("secondary"));
    Node apply = ui::Button(localizedString("Apply Home Assistant publishing"), [self] {
        // Failures reach the card through the manager's error.
        self->manager_.setHomeAssistantPublishing(self->fields_.homeAssistantPublishingEnabled,
                                                  self->fields_.homeAssistantInstanceIdentifier);
    });
    // Publishing uses this card's broker, so it can be applied only while a saved connection is
    // enabled.
    apply.id("devices.mqtt.home-assistant.apply").disabled(!isSavedConfigurationEnabled());
    content.push_back(std::move(apply));
    // An error takes the place of the last publishing time, so an old success is not shown beside
    // a current failure. With neither, no line appears.
    if (const auto& error = manager_.fields().homeAssistantError.value()) {
        content.push_back(warningLine(*error, "exclamationmark.triangle.fill").font("caption").id("devices.mqtt.home-assistant.error"));
    } else if (const auto& published = manager_.fields().homeAssistantLastPublishedAt.value()) {
        content.push_back(ui::Text(localizedFormat("Last aggregate status queued: %@",
                                                   {ui::dateText(*published, ui::DateTextStyle::dateTimeWithSeconds)}))
                              .font("caption")
                              .foreground("secondary")
                              .id("devices.mqtt.home-assistant.published"));
    }
    return mqttDisclosure(std::move(title), std::move(content), 12, "devices.mqtt.home-assistant");
}

Node ExternalPowerMQTTCard::connectionButtons() const {
    auto* self = const_cast<ExternalPowerMQTTCard*>(this);
    // Testing and an enabled saved configuration are separate conditions, and the buttons depend
    // on both: a test can begin only when neither holds.
    bool testing = manager_.fields().mode.value() == ExternalPowerMQTTRuntimeMode::testing;
    bool enabled = isSavedConfigurationEnabled();
    Node test = ui::Button(localizedString("Test TLS connection"), [self] { self->test(); });
    test.symbol = "checkmark.shield";
    test.id("devices.mqtt.test").disabled(enabled || testing);
    Node save = ui::Button(localizedString("Save & Connect"), [self] { self->save(); });
    save.symbol = "bolt.horizontal.circle";
    // While the keychain has not answered, a second save is held off and the label below tells the
    // user why the button is disabled.
    const bool waiting = manager_.fields().isWaitingForKeychain.value();
    save.set("style", "borderedProminent").id("devices.mqtt.save").disabled(waiting);
    std::vector<Node> buttons{std::move(test), std::move(save)};
    if (waiting) {
        buttons.push_back(ui::Label(localizedString("Waiting for the keychain to answer\u2026"), "hourglass")
                              .foreground("secondary")
                              .id("devices.mqtt.waitingForKeychain"));
    }
    // A running test comes first, so at most one of the two stopping buttons appears. Stopping a
    // test and disabling the saved connection are different calls on the manager.
    if (testing) {
        buttons.push_back(ui::Button(localizedString("Stop Test"), [self] { self->manager_.stopTest(); }).id("devices.mqtt.stopTest"));
    } else if (enabled) {
        buttons.push_back(ui::Button(localizedString("Disconnect"), [self] { self->manager_.disable(); }).id("devices.mqtt.disconnect"));
    }
    return mqttButtonRow(std::move(buttons));
}

Node ExternalPowerMQTTCard::body() const {
    // These four parts are always present. The warnings are added after them and before the
    // calibration group, so a connection problem appears next to the fields that can correct it.
    Node card = mqttLeadingStack({header(), ui::Divider(), connectionFields(), notes()}, 18);
    const ExternalPowerMQTTClientState& state = manager_.connectionState().value();
    const bool clientFailed = state.kind == Kind::failed;
    // A failed connection's message is the manager's error too: it is shown once, as the connection's.
    if (const auto& error = manager_.fields().configurationError.value(); error && !(clientFailed && *error == state.message)) {
        card.add(warningLine(*error, "exclamationmark.triangle.fill").id("devices.mqtt.configurationError"));
    }
    if (clientFailed) card.add(warningLine(state.message, "network.slash").id("devices.mqtt.clientError"));
    card.add(calibrationGroup());
    card.add(homeAssistantGroup());
    card.add(connectionButtons());
    card.add(ui::Text(connectionDetail()).foreground("secondary").id("devices.mqtt.status"));
    // Shown whatever the connection state, since a working subscription can still deliver readings
    // that are refused. The line gives the time and the reason of the latest one.
    if (const auto& refusal = manager_.lastRefusal().value()) {
        card.add(warningLine(localizedFormat("Reading refused at %@. %@", {ui::dateText(refusal->at, ui::DateTextStyle::dateTimeWithSeconds),
                                                                          refusal->reason}),
                             "exclamationmark.triangle")
                     .id("devices.mqtt.lastRefusal"));
    }
    card.set("padding", "20").set("background", "background.secondary").set("shape", "roundedRectangle.continuous")
        .set("cornerRadius", "18").id("devices.mqtt");
    return card;
}

}  // namespace zolvat
