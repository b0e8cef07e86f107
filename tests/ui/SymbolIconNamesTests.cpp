#include "ui/SymbolIconNames.hpp"

#include <gtest/gtest.h>

namespace zolvat::ui {
namespace {

// The status item shows a bolt whether a mission runs or not; a theme's battery icon there would
// tell a charge the battery does not have (a "?" battery at 80 %). Battery symbols keep the
// theme's battery levels.
TEST(SymbolIconNamesTests, OnlyBatterySymbolsDrawAsABattery) {
    struct Case {
        const char* symbol;
        bool battery;
    };
    for (const Case& c : {Case{"bolt.fill", false}, Case{"bolt.slash", false}, Case{"bolt.horizontal.circle", false},
                          Case{"battery.25percent", true}, Case{"battery.100percent.bolt", true}}) {
        bool drawsBattery = false;
        for (const std::string& name : SymbolIconNames::themeNames(c.symbol)) {
            drawsBattery = drawsBattery || name.find("battery") != std::string::npos;
        }
        EXPECT_EQ(drawsBattery, c.battery) << c.symbol;
        EXPECT_FALSE(SymbolIconNames::glyphFamily(c.symbol).empty()) << c.symbol;
    }
}

// The symbols no theme draws as their shape are drawn by a glyph of their own, never by the theme's
// nearest sign: a hand, not a no-entry sign; a circled number, not a dot; a seal with a cross, not
// an error sign. A terminal keeps the theme's own terminal first and, where the theme has none, is a
// terminal still, not a page of text.
TEST(SymbolIconNamesTests, AHandANumberedStepAFailedSealAndATerminalAreDrawnAsTheirShapes) {
    struct Case {
        const char* symbol;
        const char* glyph;
        const char* themeIcon;  // the theme's icon that comes first; none, only the glyph draws it
    };
    for (const Case& c : {Case{"hand.raised", "hand", nullptr}, Case{"hand.raised.fill", "hand", nullptr},
                          Case{"1.circle", "number-1", nullptr}, Case{"2.circle", "number-2", nullptr},
                          Case{"3.circle", "number-3", nullptr}, Case{"xmark.seal", "xmark-seal", nullptr},
                          Case{"terminal", "terminal", "utilities-terminal-symbolic"}}) {
        EXPECT_EQ(SymbolIconNames::glyphFamily(c.symbol), c.glyph) << c.symbol;
        const std::vector<std::string> themeNames = SymbolIconNames::themeNames(c.symbol);
        if (c.themeIcon == nullptr) {
            EXPECT_EQ(themeNames, std::vector<std::string>{}) << c.symbol;
        } else {
            ASSERT_FALSE(themeNames.empty()) << c.symbol;
            EXPECT_EQ(themeNames.front(), c.themeIcon) << c.symbol;
        }
    }
}

}  // namespace
}  // namespace zolvat::ui
