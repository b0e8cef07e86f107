/*
 * Gives adapter capabilities and trust levels their text names, holds the two built-in adapter
 * descriptors, and converts descriptors to and from their coded form. The built-in descriptors are
 * shared constants, while decoding yields a new value. Capabilities are a set in memory and an
 * array when coded.
 */
#include "core/sentinel/SentinelAdapterDescriptor.hpp"

#include <vector>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
using DescriptorCapability = SentinelAdapterCapability;

// The entries stand in the order of the enumerators; keep both lists in step when adding one.
constexpr std::array<std::string_view, 7> kAdapterCapabilityNames{
    "processIdentity", "trustedExitStatus",    "fileMetadata", "contentDigest",
    "transferManifest", "explicitErrorChannel", "taskState",
};
constexpr std::array<std::string_view, 3> kTrustNames{"bundledCodeSignature", "userApprovedLocalIdentity",
                                                      "unverified"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SentinelAdapterCapability, kAdapterCapabilityNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SentinelAdapterCapability)
ZOLVAT_DEFINE_ENUM_TEXT(SentinelAdapterIdentityTrust, kTrustNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SentinelAdapterIdentityTrust)

namespace SentinelBuiltInConnector {

const SentinelAdapterDescriptor& shortcutsAdapter() {
    // Built on the first call, which C++ makes thread-safe; later calls return a reference to the
    // same object.
    static const SentinelAdapterDescriptor adapter{std::string(shortcutConnectorIdentifier), "Zolvat Shortcuts",
                                                   SentinelAdapterIdentityTrust::bundledCodeSignature,
                                                   {DescriptorCapability::taskState}};
    return adapter;
}

// explicitErrorChannel is not offered, so admission refuses this adapter for a transfer that sets
// requireNoReportedErrors.
const SentinelAdapterDescriptor& filesystemTransferAdapter() {
    static const SentinelAdapterDescriptor adapter{
        "com.mervadon.zolvat.filesystem-transfer", "Zolvat Filesystem Transfer",
        SentinelAdapterIdentityTrust::bundledCodeSignature,
        {DescriptorCapability::transferManifest, DescriptorCapability::fileMetadata, DescriptorCapability::contentDigest}};
    return adapter;
}

}  // namespace SentinelBuiltInConnector

void Coding<SentinelAdapterDescriptor>::encode(Encoder& encoder, const SentinelAdapterDescriptor& value) {
    encoder.encode("identifier", value.identifier);
    encoder.encode("displayName", value.displayName);
    encoder.encode("identityTrust", value.identityTrust);
    // std::set iterates in sorted order, so equal sets give the same array however they were
    // filled.
    encoder.encode("capabilities", std::vector<DescriptorCapability>(value.capabilities.begin(), value.capabilities.end()));
}

SentinelAdapterDescriptor Coding<SentinelAdapterDescriptor>::decode(const Decoder& decoder) {
    // Read into a local first because the set is built from two iterators of one vector. Repeated
    // entries collapse: taskState, fileMetadata, taskState gives a set of two.
    auto capabilities = decoder.decode<std::vector<DescriptorCapability>>("capabilities");
    return SentinelAdapterDescriptor{decoder.decode<std::string>("identifier"),
                                     decoder.decode<std::string>("displayName"),
                                     decoder.decode<SentinelAdapterIdentityTrust>("identityTrust"),
                                     {capabilities.begin(), capabilities.end()}};
}

}  // namespace zolvat
