/*
 * Checks the signature record that accompanies an executable: making it, writing it as JSON text,
 * reading it back and verifying it against a public key. The fixture generates a fresh key for
 * each test and signs one record with it. The tests then copy that record, alter the copy and ask
 * whether it still counts as signed by the key. Because the key is random, expectations rest on
 * round trips and relations between records, not on fixed signature bytes.
 */
#include "platform/CodeSignature.hpp"

#include <gtest/gtest.h>

#include "base/Crypto.hpp"

namespace zolvat::platform {
namespace {

class CodeSignatureTests : public ::testing::Test {
protected:
    P256SigningPrivateKey key = P256SigningPrivateKey::generate();
    CodeSignature signature =
        CodeSignature::make("com.mervadon.zolvat.mcp", "K7QZ4WX2PM", Crypto::sha256(std::string_view("tool")), key);
};

TEST_F(CodeSignatureTests, FileFormRoundTripsAndStaysSigned) {
    std::string text = signature.encoded();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; text that holds the key further on gives npos and fails.
    EXPECT_EQ(text.rfind("{\"codeDirectoryHash\":", 0), 0u) << text;
    CodeSignature decoded = CodeSignature::decode(text);
    EXPECT_EQ(decoded, signature);
    EXPECT_TRUE(decoded.isSignedBy(key.publicKey()));
    EXPECT_EQ(CodeSignature::pathFor("/b/Z.app/Contents/Resources/zolvat-mcp"),
              "/b/Z.app/Contents/Resources/zolvat-mcp.sig");
}

TEST_F(CodeSignatureTests, AnyChangedFieldBreaksTheSignature) {
    auto otherKey = P256SigningPrivateKey::generate();
    // Each row alters one field. XOR with 1 flips the lowest bit, so the byte differs whatever the
    // hash or the freshly made signature holds (0x41 becomes 0x40), where writing a fixed byte
    // could by chance change nothing.
    std::vector<std::pair<const char*, std::function<void(CodeSignature&)>>> changes = {
        {"identifier", [](CodeSignature& s) { s.identifier = "com.mervadon.zolvat"; }},
        {"team", [](CodeSignature& s) { s.teamIdentifier = "AAAAAAAAAA"; }},
        {"hash", [](CodeSignature& s) { s.codeDirectoryHash[0] ^= 1; }},
        {"version", [](CodeSignature& s) { s.version = 2; }},
        {"signature", [](CodeSignature& s) { s.signature.back() ^= 1; }},
        // A signature by another key that names the trusted key as its signer.
        {"signer", [&](CodeSignature& s) { s.signature = otherKey.signature(s.signedContent()); }},
    };
    for (const auto& [name, change] : changes) {
        // A fresh copy for each row keeps the changes from adding up; otherwise the first broken
        // field would make every later row pass.
        CodeSignature changed = signature;
        change(changed);
        EXPECT_FALSE(changed.isSignedBy(key.publicKey())) << name;
    }
    // Signed correctly, but by a key the verifier does not trust.
    auto foreign = CodeSignature::make(signature.identifier, signature.teamIdentifier, signature.codeDirectoryHash,
                                       otherKey);
    EXPECT_TRUE(foreign.isSignedBy(otherKey.publicKey()));
    EXPECT_FALSE(foreign.isSignedBy(key.publicKey()));
}

TEST_F(CodeSignatureTests, EntitlementsAreSignedWithTheCode) {
    JSONValue entitlements(JSONObject{{"com.apple.security.app-sandbox", false},
                                      {"com.apple.security.application-groups", JSONValue::Array{"group.a"}}});
    auto entitled = CodeSignature::make(signature.identifier, signature.teamIdentifier, signature.codeDirectoryHash,
                                        key, entitlements);
    CodeSignature decoded = CodeSignature::decode(entitled.encoded());
    EXPECT_EQ(decoded.entitlements, entitlements);
    EXPECT_TRUE(decoded.isSignedBy(key.publicKey()));

    // Entitlements added, changed or taken away after signing break the signature.
    CodeSignature widened = decoded;
    widened.entitlements->asObject().set("com.apple.security.application-groups", JSONValue::Array{"group.b"});
    CodeSignature added = signature;
    added.entitlements = entitlements;
    CodeSignature removed = decoded;
    removed.entitlements.reset();
    // The three cases are a changed value, entitlements where there were none, and none where
    // there were some. Absence therefore has to be covered by the signature as well.
    for (const CodeSignature* changed : {&widened, &added, &removed}) EXPECT_FALSE(changed->isSignedBy(key.publicKey()));

    // Code signed without entitlements has no such key in its file.
    EXPECT_EQ(signature.encoded().find("entitlements"), std::string::npos);
}

TEST_F(CodeSignatureTests, DecodingIsStrict) {
    std::string text = signature.encoded();
    std::string extra = text;
    // Position 1 is just behind the opening brace, so the text begins
    // {"extra":1,"codeDirectoryHash": and stays well-formed JSON. The refusal has to come from the
    // keys, not from the syntax.
    extra.insert(1, "\"extra\":1,");
    std::string duplicate = text;
    duplicate.insert(1, "\"version\":1,");
    for (const std::string& bad : {extra, duplicate, std::string("[]"), std::string("{"), std::string()}) {
        EXPECT_THROW(CodeSignature::decode(bad), DecodingError) << bad;
    }
}

}  // namespace
}  // namespace zolvat::platform
