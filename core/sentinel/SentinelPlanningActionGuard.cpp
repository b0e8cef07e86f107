/*
 * Decides whether a proposed sleep or shutdown may stand, by searching the user's request for
 * fixed French and English phrases. The request is normalised once, then tested against the
 * negations and the affirmations of the proposed action. When neither settles it in favour of the
 * action, the result is a plain finish, with or without a notification.
 */
#include "core/sentinel/SentinelPlanningActionGuard.hpp"

#include <string>

#include "base/Unicode.hpp"

namespace zolvat {

namespace {
// Phrases in these tables must already be in normalised form: lower case, without accents or
// apostrophes. An entry such as "don't sleep" could not match, because the text it is compared
// with reads "dont sleep".
const std::initializer_list<std::string_view> kNotifyPhrases{
    "previens", "prevenir", "notifie", "notification", "notify", "alert me",
};
const std::initializer_list<std::string_view> kSleepNegations{
    "ne pas mettre en veille", "sans mise en veille", "do not sleep", "dont sleep",
};
const std::initializer_list<std::string_view> kSleepPhrases{
    "puis mets en veille",    "puis mettre en veille", "ensuite mets en veille",   "ensuite mettre en veille",
    "apres mets en veille",   "apres mettre en veille", "then sleep",              "then put the mac to sleep",
    "afterwards sleep",       "after completion sleep",
};
const std::initializer_list<std::string_view> kShutdownNegations{
    "ne pas eteindre", "sans eteindre", "do not shut down", "dont shut down", "without shutting down",
};
const std::initializer_list<std::string_view> kShutdownPhrases{
    "puis eteins",    "puis eteindre",  "ensuite eteins",       "ensuite eteindre",
    "apres eteins",   "apres eteindre", "then shut down",       "then shutdown",
    "then power off", "afterwards shut down", "after completion shut down",
};

// Folded, lower-cased and stripped of straight and typographic apostrophes, so that both
// spellings of "don't" read "dont".
std::string normalized(std::string_view text) {
    std::string folded = Unicode::foldingCaseAndDiacritics(text);
    std::string out;
    out.reserve(folded.size());
    // The three UTF-8 bytes of U+2019, the right single quotation mark. They are skipped as a unit
    // so that no partial character is left in the output.
    static constexpr std::string_view kTypographicApostrophe = "\xE2\x80\x99";
    for (std::size_t i = 0; i < folded.size();) {
        if (folded[i] == '\'') {
            ++i;
        } else if (std::string_view(folded).substr(i, kTypographicApostrophe.size()) == kTypographicApostrophe) {
            i += kTypographicApostrophe.size();
        } else {
            out += folded[i++];
        }
    }
    return out;
}
}  // namespace

namespace SentinelPlanningActionGuard {

bool containsAnyPhrase(std::string_view normalizedText, std::initializer_list<std::string_view> phrases) {
    for (std::string_view phrase : phrases) {
        // Matching ignores word boundaries, so "notify" is also found inside a longer word.
        if (normalizedText.find(phrase) != std::string_view::npos) return true;
    }
    return false;
}

SentinelAction permittedAction(SentinelAction proposed, std::string_view requestText) {
    if (!isSensitive(proposed)) return proposed;
    std::string text = normalized(requestText);
    // Worked out before the phrase checks because two of the exits below return it.
    SentinelAction fallback =
        containsAnyPhrase(text, kNotifyPhrases) ? SentinelAction::finishMissionAndNotify : SentinelAction::finishMission;
    bool sleep = proposed == SentinelAction::sleepSystem;
    // A negation wins over an affirmation in the same text.
    if (containsAnyPhrase(text, sleep ? kSleepNegations : kShutdownNegations)) return fallback;
    // "Notify me, then sleep" keeps a proposed sleepSystem, since "then sleep" is found and no
    // sleep negation is. "Don't sleep" becomes "dont sleep" and has already returned the fallback.
    if (containsAnyPhrase(text, sleep ? kSleepPhrases : kShutdownPhrases)) return proposed;
    return fallback;
}

}  // namespace SentinelPlanningActionGuard

}  // namespace zolvat
