/*
 * Tests switching automation rules on and off by name. A test fills the rule list, performs an
 * intent with some text, and then compares three places: the answer, the list in memory and the
 * file on disk. The service log shows whether a new evaluation of the rules was requested, which
 * should follow a stored change and nothing else. The answer comes through a callback, which is
 * held back while an evaluation is under way.
 */
#include "app/intents/RuleIntents.hpp"

#include <gtest/gtest.h>

#include "tests/app/intents/IntentsFixture.hpp"

namespace zolvat {
namespace {

class RuleIntentsTests : public testing::IntentsFixture {
protected:
    // Assigning the list also writes the rules file, which the tests further down rely on when
    // they move or delete it.
    void setRules(std::vector<std::pair<std::string, bool>> named) {
        std::vector<AutomationRule> rules;
        for (auto& [name, enabled] : named) {
            rules.push_back(AutomationRule{UUID::random(), name, RuleType::schedule, enabled,
                                           RuleConfiguration{ScheduleRuleConfig{}}});
        }
        c().appState().rules = rules;
    }
    std::vector<bool> enabledFlags() {
        std::vector<bool> flags;
        for (const auto& rule : c().appState().rules.value()) flags.push_back(rule.isEnabled);
        return flags;
    }
    // Doesn't run the loop, so a dialog is returned only if the intent answers before perform()
    // returns. An empty optional means that no answer has come yet.
    template <class Intent>
    std::optional<std::string> run(const Intent& intent) {
        std::optional<std::string> dialog;
        intent.perform(c(), [&](IntentResult result) { dialog = result.dialog; });
        return dialog;
    }
    // Opens a store of its own on the rules file, so it sees what was really written and not the
    // list in memory. A file that can't be loaded counts as an empty list, which makes at(0) in
    // the tests throw.
    std::vector<AutomationRule> storedRules() {
        return VersionedCodableFileStore<std::vector<AutomationRule>>(folder.path() / "Zolvat" / "Preferences" /
                                                                      AppState::kRulesFileName)
            .load()
            .value_or(std::vector<AutomationRule>{});
    }
};

TEST_F(RuleIntentsTests, TheFirstRuleWhoseNameHoldsTheTextChangesAndNoOther) {
    // Both names contain "night" in some case, so the list order decides and only the first rule
    // is switched.
    setRules({{"Backup at night", true}, {"Night watch", true}});
    EXPECT_EQ(run(DisableRuleIntent{"NIGHT"}), "Rule 'Backup at night' disabled.");
    EXPECT_EQ(enabledFlags(), (std::vector<bool>{false, true}));
    EXPECT_FALSE(storedRules().at(0).isEnabled);
    EXPECT_EQ(log.count("rules.requestEvaluation"), 1u);

    EXPECT_EQ(run(EnableRuleIntent{"backup"}), "Rule 'Backup at night' enabled.");
    EXPECT_EQ(enabledFlags(), (std::vector<bool>{true, true}));
    EXPECT_TRUE(storedRules().at(0).isEnabled);
}

// A network rule is stored enabled, but the answer says it never holds; disabling it reads as any other.
TEST_F(RuleIntentsTests, EnablingANetworkRuleSaysItNeverHolds) {
    c().appState().rules = std::vector<AutomationRule>{
        AutomationRule{UUID::random(), "Phone", RuleType::network, false, RuleConfiguration{NetworkRuleConfig{}}}};
    EXPECT_EQ(run(EnableRuleIntent{"phone"}),
              "Rule 'Phone' enabled, but a network rule never holds here: change it to another type in Zolvat's "
              "settings.");
    EXPECT_TRUE(storedRules().at(0).isEnabled);
    EXPECT_EQ(run(DisableRuleIntent{"phone"}), "Rule 'Phone' disabled.");
    EXPECT_FALSE(storedRules().at(0).isEnabled);
}

TEST_F(RuleIntentsTests, ATextLongerThanEveryNameMatchesNothingAndChangesNothing) {
    setRules({{"Backup at night", false}});
    // Forgets the calls logged so far, so the check below speaks for the intent alone.
    log.clear();
    // The rule's name has to contain the text. Here only the reverse is true, which doesn't count
    // as a match.
    EXPECT_EQ(run(EnableRuleIntent{"Backup at night please"}),
              "No rule found matching 'Backup at night please'.");
    EXPECT_EQ(enabledFlags(), std::vector<bool>{false});
    EXPECT_FALSE(log.contains("rules.requestEvaluation"));

    setRules({});
    EXPECT_EQ(run(EnableRuleIntent{"x"}), "No rule found matching 'x'.");
    EXPECT_EQ(run(DisableRuleIntent{"x"}), "No rule found matching 'x'.");
    // An unset name is asked for; should it arrive empty it still matches nothing.
    EXPECT_EQ(DisableRuleIntent{}.missingParameters(), std::vector<std::string>{"Rule Name"});
    // Empty text is contained in every name, so a plain substring search would disable Backup. The
    // intent has to turn it away before searching.
    setRules({{"Backup", true}});
    EXPECT_EQ(run(DisableRuleIntent{""}), "No rule found matching ''.");
    EXPECT_EQ(enabledFlags(), std::vector<bool>{true});
}

// Two rules under one name: the answer cannot say which changed, so neither does.
TEST_F(RuleIntentsTests, ANameTwoRulesShareIsRefusedAndChangesNothing) {
    // The first two names are equal once case is ignored, so the text is a whole name shared by
    // two rules. That differs from the earlier test, where the text was only part of several names
    // and the first one won.
    setRules({{"Dup", false}, {"dup", true}, {"Other", true}});
    log.clear();
    std::optional<IntentResult> answer;
    DisableRuleIntent{"Dup"}.perform(c(), [&](IntentResult result) { answer = std::move(result); });
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->refused);
    EXPECT_EQ(answer->dialog, "More than one rule is named 'Dup'. Rename one in Zolvat's settings to switch it by name.");
    EXPECT_EQ(enabledFlags(), (std::vector<bool>{false, true, true}));
    EXPECT_FALSE(log.contains("rules.requestEvaluation"));
}

// A list that cannot be stored goes back to the stored one; the answer says the rule did not change.
TEST_F(RuleIntentsTests, ASwitchThatCannotBeSavedIsNotReportedAsMade) {
    setRules({{"Render", true}});
    // A link in the file's place is a file the store will not replace (this runs as root, so a
    // read-only folder would not stop it).
    const auto file = folder.path() / "Zolvat" / "Preferences" / AppState::kRulesFileName;
    // The stored list stays readable through the link, so there is something to go back to when
    // the save is refused.
    std::filesystem::rename(file, folder.path() / "elsewhere.json");
    std::filesystem::create_symlink(folder.path() / "elsewhere.json", file);
    std::optional<IntentResult> answer;
    DisableRuleIntent{"render"}.perform(c(), [&](IntentResult result) { answer = std::move(result); });
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->refused);
    EXPECT_EQ(answer->dialog, "Rule 'Render' could not be changed: the rule list could not be saved.");
    // The switch has been undone in memory too, so the list and the file agree, and no evaluation
    // is requested for a change that didn't last.
    EXPECT_EQ(enabledFlags(), std::vector<bool>{true});
    EXPECT_FALSE(log.contains("rules.requestEvaluation"));
}

TEST_F(RuleIntentsTests, AnUnchangedRuleIsStoredAgainAndTheAnswerWaitsForTheEvaluation) {
    setRules({{"Render", true}});
    // The rule is already enabled, so its flag can't show whether anything was saved. With the
    // file gone, finding one rule on disk proves that the intent wrote the list again.
    std::filesystem::remove(folder.path() / "Zolvat" / "Preferences" / AppState::kRulesFileName);
    // Makes the fake service report an evaluation in progress. It has to be set before the intent
    // is performed, or the answer would come at once.
    services.rules->evaluating = true;

    std::optional<std::string> dialog;
    EnableRuleIntent{"render"}.perform(c(), [&](IntentResult result) { dialog = result.dialog; });
    EXPECT_EQ(storedRules().size(), 1u);
    EXPECT_TRUE(log.contains("rules.requestEvaluation"));
    // The list is already saved and the evaluation requested, but the answer arrives only when
    // finishEvaluation() lets it through.
    EXPECT_FALSE(dialog);
    services.rules->finishEvaluation();
    EXPECT_EQ(dialog, "Rule 'Render' enabled.");
}

}  // namespace
}  // namespace zolvat
