/*
 * Checks that a key without a translation comes back as its own English text, and that registering
 * replaces the whole shared table, so the closing empty registration restores plain English.
 */
#include "base/LocalizedStrings.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

TEST(LocalizedStringsTest, RegisteredTableTranslatesAndEverythingElseStaysEnglish) {
    EXPECT_EQ(localizedString("Start Mission"), "Start Mission");

    registerLocalizedStrings({{"Start Mission", "Mission starten"}});
    EXPECT_EQ(localizedString("Start Mission"), "Mission starten");
    EXPECT_EQ(localizedString("Stop Mission"), "Stop Mission");

    registerLocalizedStrings({});
    EXPECT_EQ(localizedString("Start Mission"), "Start Mission");
}

}  // namespace
}  // namespace zolvat
