/*
 * Sends real Qt log calls through DisplayLossWatch and checks how often its callback runs and
 * which messages reach the handler beneath it. The recording handler has to be installed before
 * the watch is built, because that is the handler the watch passes messages on to.
 */
#include "app/desktop/DisplayLossWatch.hpp"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <string>
#include <vector>

namespace zolvat::desktop {
namespace {

std::vector<std::string>& passedOn() {
    static std::vector<std::string> messages;
    return messages;
}

void recordPassedOn(QtMsgType, const QMessageLogContext&, const QString& message) {
    passedOn().push_back(message.toStdString());
}

// The toolkit's word that the display went is heard once, as a warning only, and every message
// still reaches the handler installed before.
TEST(DisplayLossWatchTests, TheToolkitsWordThatTheDisplayWentIsHeardOnceAndEveryMessagePassesOn) {
    passedOn().clear();
    QtMessageHandler before = qInstallMessageHandler(&recordPassedOn);
    int lost = 0;
    {
        DisplayLossWatch watch([&] { ++lost; });
        qWarning("QWidget::setMinimumSize: negative size");
        // The same text as the warning below, but at info level, so the count stays at 0.
        qInfo("The X11 connection broke (error 1). Did the X11 server die?");
        EXPECT_EQ(lost, 0);
        qWarning("The X11 connection broke (error 1). Did the X11 server die?");
        EXPECT_EQ(lost, 1);
        // A second loss message leaves the count at 1, yet it is recorded as the fourth message.
        qWarning("The Wayland connection broke. Did the Wayland compositor die?");
        EXPECT_EQ(lost, 1);
        EXPECT_EQ(passedOn().size(), 4u);
    }
    // The watch is gone here, so the recorder gets a fifth message and the callback stays silent.
    qWarning("The X11 connection broke (error 1). Did the X11 server die?");
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(passedOn().size(), 5u);
    qInstallMessageHandler(before);

    EXPECT_TRUE(DisplayLossWatch::saysTheDisplayIsGone("The Wayland connection broke. Did the Wayland compositor die?"));
    EXPECT_FALSE(DisplayLossWatch::saysTheDisplayIsGone("Could not connect to display :99"));
}

}  // namespace
}  // namespace zolvat::desktop
