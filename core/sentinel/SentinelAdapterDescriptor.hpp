#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

// What an evidence adapter can prove.
enum class SentinelAdapterCapability {
    processIdentity,
    trustedExitStatus,
    fileMetadata,
    contentDigest,
    transferManifest,
    explicitErrorChannel,
    taskState,
};

ZOLVAT_DECLARE_ENUM_TEXT(SentinelAdapterCapability)

// How far an adapter's identity is trusted; only `unverified` is refused.
enum class SentinelAdapterIdentityTrust { bundledCodeSignature, userApprovedLocalIdentity, unverified };

ZOLVAT_DECLARE_ENUM_TEXT(SentinelAdapterIdentityTrust)

// An evidence adapter (connector). Decoding accepts any identifier and name: admission judges them.
struct SentinelAdapterDescriptor {
    std::string identifier;
    std::string displayName;
    SentinelAdapterIdentityTrust identityTrust = SentinelAdapterIdentityTrust::unverified;
    std::set<SentinelAdapterCapability> capabilities;

    bool operator==(const SentinelAdapterDescriptor&) const = default;
};

// The application's two built-in connectors.
namespace SentinelBuiltInConnector {

inline constexpr std::string_view shortcutConnectorIdentifier = "com.mervadon.zolvat.shortcut";

const SentinelAdapterDescriptor& shortcutsAdapter();
const SentinelAdapterDescriptor& filesystemTransferAdapter();

}  // namespace SentinelBuiltInConnector

ZOLVAT_DECLARE_CODING(SentinelAdapterCapability)
ZOLVAT_DECLARE_CODING(SentinelAdapterIdentityTrust)
// Capabilities are an array of raw texts in no particular order.
ZOLVAT_DECLARE_CODING(SentinelAdapterDescriptor)

}  // namespace zolvat
