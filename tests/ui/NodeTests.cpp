/*
 * Checks the node tree of the user interface, its text outline and the formatting of numbers and
 * dates. The tree tests share one sample whose callbacks write into a Recorded, so a test finds a
 * node by its id, acts on it and then looks at what was recorded.
 */
#include <gtest/gtest.h>

#include "ui/Query.hpp"

namespace zolvat::ui {
namespace {

// The optionals tell a callback that has not run from one that passed false or 0.
struct Recorded {
    int presses = 0;
    std::optional<bool> toggled;
    std::string chosen;
    std::optional<double> slid;
};

// The callbacks keep a reference to the argument, so it must outlive the returned tree.
Node sample(Recorded& recorded) {
    Node alert = Container(NodeKind::alert, "Hidden alert", {Text("Alert body")});
    alert.isPresented = false;
    Node secure;
    secure.kind = NodeKind::secureField;
    secure.text = "Password";
    // A distinctive value, so that the outline test can search for it.
    secure.value = "hunter2";
    return VStack(
        {
            Text("Title").font("headline").id("title"),
            Button("Go", [&] { ++recorded.presses; }).id("go"),
            Button("Never", [&] { ++recorded.presses; }).id("never").disabled(true),
            Text("Secret text").hide(true),
            Toggle("Enabled", false, [&](bool on) { recorded.toggled = on; }).id("toggle"),
            Picker("Mode", "a", {Option("A", "a"), Option("B", "b")},
                   [&](const std::string& value) { recorded.chosen = value; })
                .id("picker"),
            Slider("Level", 0.5, 0, 1, [&](double value) { recorded.slid = value; }).id("slider"),
            std::move(secure),
            std::move(alert),
        },
        12);
}

TEST(UINodeTests, SearchesSkipHiddenNodesAndUnpresentedOverlays) {
    Recorded recorded;
    Node root = sample(recorded);
    EXPECT_EQ(root.property("spacing"), "12");
    EXPECT_EQ(node(root, "title").property("font"), "headline");
    EXPECT_TRUE(showsText(root, "Title"));
    EXPECT_FALSE(showsText(root, "Secret text"));
    EXPECT_FALSE(showsText(root, "Alert body"));
    EXPECT_THROW(node(root, "missing"), UIError);
    // Texts come in tree order. A disabled button still counts as visible, a picker adds its title
    // and its option labels, and the secure field gives its title but not its value.
    EXPECT_EQ(visibleTexts(root),
              (std::vector<std::string>{"Title", "Go", "Never", "Enabled", "Mode", "A", "B", "Level", "Password"}));
    // A toggle described by content of its own shows that content, not its title.
    Node described = Toggle("Switch title", true, [](bool) {});
    described.add(Text("Caption"));
    EXPECT_EQ(visibleTexts(described), std::vector<std::string>{"Caption"});
}

TEST(UINodeTests, ControlsActOnlyWhenEnabledAndOfTheirKind) {
    Recorded recorded;
    Node root = sample(recorded);
    press(node(root, "go"));
    EXPECT_EQ(recorded.presses, 1);
    EXPECT_THROW(press(node(root, "never")), UIError);
    EXPECT_THROW(press(node(root, "toggle")), UIError);
    // Still 1: both refused presses threw without running the callback.
    EXPECT_EQ(recorded.presses, 1);

    toggle(node(root, "toggle"), true);
    EXPECT_EQ(recorded.toggled, true);

    // Chosen by the option's value "b", not its label "B"; "c" belongs to no option and throws.
    choose(node(root, "picker"), "b");
    EXPECT_EQ(recorded.chosen, "b");
    EXPECT_THROW(choose(node(root, "picker"), "c"), UIError);

    // The upper end of the range 0 to 1 is itself allowed.
    slide(node(root, "slider"), 1);
    EXPECT_EQ(recorded.slid, 1);
    EXPECT_THROW(slide(node(root, "slider"), 1.5), UIError);
}

TEST(UINodeTests, OutlineNeverWritesASecureFieldsContent) {
    Recorded recorded;
    std::string text = outline(sample(recorded));
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("button #never \"Never\" (disabled)"), std::string::npos);
    // A picker's value is written out, so leaving out the secure field's is specific to that kind.
    EXPECT_NE(text.find("picker #picker \"Mode\" = a"), std::string::npos);
}

TEST(UINodeTests, NumbersAreWrittenInTheirShortestForm) {
    const std::pair<double, const char*> cases[] = {{100.0, "100"}, {12.5, "12.5"}, {0.1, "0.1"}, {-4, "-4"}};
    for (auto [value, text] : cases) EXPECT_EQ(number(value), text);
}

}  // namespace
}  // namespace zolvat::ui

#include "ui/DateText.hpp"

namespace zolvat::ui {
namespace {

TEST(UIDateTextTests, DateAndTimeFollowLocaleAndTimeZone) {
    Date date = Date::fromTimeIntervalSince1970(1772352900);  // 2026-03-01T08:15:00Z
    EXPECT_EQ(dateText(date, DateTextStyle::date, "en_US", "UTC"), "March 1, 2026");
    std::string time = dateText(date, DateTextStyle::time, "en_US", "Europe/Berlin");
    // Berlin is one hour ahead of UTC on this date, so 08:15 becomes 9:15. The digits and AM are
    // checked apart because locale data differ in the kind of space between them.
    EXPECT_EQ(time.substr(0, 4), "9:15");
    EXPECT_NE(time.find("AM"), std::string::npos);
    // Adding 37 moves the date by seconds, giving 9:15:37; the missing year below shows that this
    // style leaves out the date.
    std::string withSeconds = dateText(date + 37, DateTextStyle::timeWithSeconds, "en_US", "Europe/Berlin");
    EXPECT_EQ(withSeconds.substr(0, 7), "9:15:37");
    EXPECT_EQ(withSeconds.find("2026"), std::string::npos);
}

}  // namespace
}  // namespace zolvat::ui
