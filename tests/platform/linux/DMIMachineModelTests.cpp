/*
 * Checks how DMI vendor, product name and product version become a model identifier and a readable
 * name, both through make() with given strings and through read() on a folder of DMI files. In the
 * identifier, each run of characters outside ASCII letters and digits turns into one comma, with
 * none left at the end. Results over 32 bytes are cut and given a digest, which shortened()
 * recomputes here independently. Placeholder texts and names with no usable character must yield
 * no model.
 */
#include "platform/linux/DMIMachineModel.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/Bytes.hpp"
#include "base/Crypto.hpp"

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::platform {
namespace {

// The strictest model alphabet of the records that carry a model (the fan guardian's identity, the
// model capability matrix): 1 to 32 bytes of ASCII letters, digits and ",". The receipts' is wider.
bool isModelIdentifier(const std::string& text) {
    // find_first_not_of works on bytes, so any byte of a UTF-8 multibyte character fails the check
    // as well.
    return !text.empty() && text.size() <= 32 &&
           text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789,") == std::string::npos;
}

// A long identifier's form: its first 23 bytes, ",", eight digits of the whole one's digest.
std::string shortened(const std::string& identifier) {
    // 23 + 1 + 8 makes exactly 32 bytes, the most isModelIdentifier() accepts. Changing one of
    // these lengths means changing the others.
    return identifier.substr(0, 23) + "," + hexEncoded(Crypto::sha256(identifier)).substr(0, 8);
}

// One row of input and expected output. The identifier is written out in full, so the test decides
// by its length whether shortened() applies.
struct Named {
    const char* vendor;
    const char* productName;
    const char* productVersion;
    const char* identifier;  // before a long one is shortened
    const char* name;
};

// DMI names as real laptops' firmware writes them.
constexpr Named kRealNames[] = {
    {"LENOVO", "20XW0026GE", "ThinkPad X1 Carbon Gen 9", "LENOVO,ThinkPad,X1,Carbon,Gen,9", "LENOVO ThinkPad X1 Carbon Gen 9"},
    {"LENOVO", "21AH00BSGE", "ThinkPad T14 Gen 3", "LENOVO,ThinkPad,T14,Gen,3", "LENOVO ThinkPad T14 Gen 3"},
    {"LENOVO", "81YH", "IdeaPad 5 14ARE05", "LENOVO,IdeaPad,5,14ARE05", "LENOVO IdeaPad 5 14ARE05"},
    {"Dell Inc.", "XPS 13 9310", "", "Dell,XPS,13,9310", "Dell XPS 13 9310"},
    {"Dell Inc.", "Latitude 7420", "Not Specified", "Dell,Latitude,7420", "Dell Latitude 7420"},
    {"HP", "HP EliteBook 840 G8 Notebook PC", "SBKPF", "HP,EliteBook,840,G8,Notebook,PC", "HP EliteBook 840 G8 Notebook PC"},
    {"ASUSTeK COMPUTER INC.", "ROG Zephyrus G14 GA401QM_GA401QM", "1.0", "ASUSTeK,ROG,Zephyrus,G14,GA401QM,GA401QM",
     "ASUSTeK ROG Zephyrus G14 GA401QM_GA401QM"},
    {"Framework", "Laptop 13 (AMD Ryzen 7040Series)", "A5", "Framework,Laptop,13,AMD,Ryzen,7040Series",
     "Framework Laptop 13 (AMD Ryzen 7040Series)"},
    {"Micro-Star International Co., Ltd.", "Prestige 14 A10SC", "REV:1.0", "Micro,Star,Prestige,14,A10SC",
     "Micro-Star Prestige 14 A10SC"},
    {"Acer", "Swift SF114-34", "V1.09", "Acer,Swift,SF114,34", "Acer Swift SF114-34"},
    {"Microsoft Corporation", "Surface Laptop 4", "124I:00036T:000M:0300000D:11A", "Microsoft,Surface,Laptop,4",
     "Microsoft Surface Laptop 4"},
    {"QEMU", "Standard PC (Q35 + ICH9, 2009)", "pc-q35-8.2", "QEMU,Standard,PC,Q35,ICH9,2009",
     "QEMU Standard PC (Q35 + ICH9, 2009)"},
    {"Apple Inc.", "MacBookPro16,1", "1.0", "MacBookPro16,1", "MacBookPro16,1"},
    {"Apple Inc.", "MacBookAir8,2", "1.0", "MacBookAir8,2", "MacBookAir8,2"},
    {"SAMSUNG ELECTRONICS CO., LTD.", "950XED", "P08AHX", "SAMSUNG,950XED", "SAMSUNG 950XED"},
    {"Notebook", "NV4XMB,ME,MZ", "Not Applicable", "Notebook,NV4XMB,ME,MZ", "Notebook NV4XMB,ME,MZ"},
    {"TUXEDO", "TUXEDO InfinityBook Pro 14 Gen7", "Not Applicable", "TUXEDO,InfinityBook,Pro,14,Gen7",
     "TUXEDO InfinityBook Pro 14 Gen7"},
    {"Dell Inc.", "Précision 5570 à écran tactile", "", "Dell,Pr,cision,5570,cran,tactile", "Dell Précision 5570 à écran tactile"},
};

TEST(DMIMachineModelTests, RealNamesGiveValidStableAndDistinctIdentifiers) {
    // Gathers the identifiers of all rows, so that two machines sharing one are noticed.
    std::set<std::string> identifiers;
    for (const auto& named : kRealNames) {
        // The rows cover several rules: the vendor is reduced to its first word and not repeated
        // if the product already starts with it (HP, TUXEDO), Lenovo's model comes from the
        // version, and Apple's stands without a vendor.
        const auto model = DMIMachineModel::make(named.vendor, named.productName, named.productVersion);
        ASSERT_TRUE(model) << named.productName;
        const std::string expected = named.identifier;
        // The "Dell,Pr,cision,5570,cran,tactile" row is exactly 32 bytes and stays whole. The
        // ASUSTeK row has 40, so it becomes "ASUSTeK,ROG,Zephyrus,G1", a comma and eight digits.
        EXPECT_EQ(model->identifier, expected.size() > 32 ? shortened(expected) : expected);
        EXPECT_EQ(model->name, named.name);
        EXPECT_TRUE(isModelIdentifier(model->identifier)) << model->identifier;
        EXPECT_EQ(DMIMachineModel::make(named.vendor, named.productName, named.productVersion), model);
        // insert() reports false in second when the identifier is already in the set.
        EXPECT_TRUE(identifiers.insert(model->identifier).second) << model->identifier;
    }
}

TEST(DMIMachineModelTests, ALongNameKeepsItsBeginningAndADigestOfTheWhole) {
    // Both names agree far beyond the 23 bytes that are kept ("Vendor," and 16 letters), so the
    // digest alone can tell them apart.
    const std::string common(70, 'A');
    const auto first = DMIMachineModel::make("Vendor", common + "1", std::nullopt);
    const auto second = DMIMachineModel::make("Vendor", common + "2", std::nullopt);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->identifier, shortened("Vendor," + common + "1"));
    EXPECT_NE(first->identifier, second->identifier);
    EXPECT_TRUE(isModelIdentifier(first->identifier));
}

TEST(DMIMachineModelTests, WithoutAModelNameTheModelIsUnknown) {
    testing::TemporaryDirectory dmi{"zolvat-dmi"};
    EXPECT_FALSE(DMIMachineModel::read(dmi.path()));  // a container: no DMI at all
    EXPECT_FALSE(DMIMachineModel::read(dmi / "missing"));
    // Both files hold firmware filler, which counts as no value.
    testing::writeTextFile(dmi / "sys_vendor", "System manufacturer\n");
    testing::writeTextFile(dmi / "product_name", "To Be Filled By O.E.M.\n");
    EXPECT_FALSE(DMIMachineModel::read(dmi.path()));
    EXPECT_FALSE(DMIMachineModel::make("Vendor", "  \t", std::nullopt));
    EXPECT_FALSE(DMIMachineModel::make("Vendor", "ÄÖÜ", std::nullopt));  // nothing of the alphabet is left
    // Lenovo without a model in product_version falls back to the machine type.
    EXPECT_EQ(DMIMachineModel::make("LENOVO", "20XW0026GE", "")->identifier, "LENOVO,20XW0026GE");
    // The vendor file still holds its filler, so the identifier starts with the product. There is
    // no product_version file either, and read() must manage without it.
    testing::writeTextFile(dmi / "product_name", "Swift SF114-34\n");
    EXPECT_EQ(DMIMachineModel::read(dmi.path())->identifier, "Swift,SF114,34");
}

}  // namespace
}  // namespace zolvat::platform
