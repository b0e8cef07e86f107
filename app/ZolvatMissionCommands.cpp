/*
 * Builds a menu tree whose buttons call straight into the controller or the window opener. Each
 * call of body() reads the active mission once and enables either the start items or the end item
 * from it, so the two are not offered together. The button actions run later, so they capture what
 * they need by value or pointer, not the view itself.
 */
#include "app/ZolvatMissionCommands.hpp"

#include "app/ZolvatController.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

using ui::Node;

Node ZolvatMissionCommands::body() const {
    const bool active = controller_.activeMission().has_value();
    // The actions hold this pointer, so the controller must outlive the menu built here.
    ZolvatController* controller = &controller_;
    // A refused start leaves no trace here: the mission simply does not start.
    auto start = [controller](std::int64_t minutes) {
        // Zero minutes is the value passed for a mission without a set end; the timed items pass
        // 60, 240 and 480.
        return [controller, minutes] { controller->startMission(minutes, MissionOrigin::manual); };
    };

    Node untilStopped = ui::Button(localizedString("Start until stopped"), start(0));
    untilStopped.id("commands.mission.startUntilStopped").set("keyboardShortcut", "cmd+r").disabled(active);

    Node timed = ui::Container(ui::NodeKind::menu, localizedString("Timed mission"),
                               {ui::Button(localizedString("1 hour"), start(60)).id("commands.mission.timed.1h"),
                                ui::Button(localizedString("4 hours"), start(240)).id("commands.mission.timed.4h"),
                                ui::Button(localizedString("8 hours"), start(480)).id("commands.mission.timed.8h")});
    timed.id("commands.mission.timed").disabled(active);

    Node end = ui::Button(localizedString("End mission"), [controller] { controller->endMission(); });
    end.id("commands.mission.end").set("keyboardShortcut", "shift+cmd+r").disabled(!active);

    auto openWindow = openWindow_;
    Node cockpit = ui::Button(localizedString("Open Cockpit"), [openWindow] {
        // Calling an empty std::function would throw, so without an opener the item does nothing.
        if (openWindow) openWindow("cockpit");
    });
    cockpit.id("commands.mission.openCockpit").set("keyboardShortcut", "cmd+0");

    Node menu = ui::Container(ui::NodeKind::menu, localizedString("Mission"),
                              {std::move(untilStopped), std::move(timed), ui::Divider(), std::move(end), ui::Divider(),
                               std::move(cockpit)});
    return std::move(menu).id("commands.mission");
}

}  // namespace zolvat
