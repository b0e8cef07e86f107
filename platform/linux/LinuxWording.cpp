/*
 * Supplies the program's Linux wording: a table from each specified English text to the text shown
 * instead, handed to registerLocalizedStrings. There are two ways in. Without an argument, the
 * shared constant table is registered as written, with a generic path to the intent tool. With the
 * main bundle's path, the table is copied, the generic path in its texts is replaced by the tool's
 * real location, quoted for a shell where needed, and the copy is registered. The shared table is
 * built on first use and never altered, so both ways can be used in either order.
 */
#include "platform/linux/LinuxWording.hpp"

#include "base/LocalizedStrings.hpp"

namespace zolvat::platform {

// One table for the whole program, so that every text naming the Mac has its Linux wording in one
// place. Grouped by where the text shows; within a group, in the order a person meets it.
const std::map<std::string, std::string, std::less<>>& linuxWording() {
    // Built once, on the first call, and constant from then on; the language makes that first
    // initialisation safe between threads. A key must equal the program's text exactly, blanks and
    // punctuation included: "Shortcut" and "Shortcut: " are two entries, and " asks this Mac to
    // wake the display..." begins with a blank. Where a key holds the placeholder %@, its text
    // holds it too, so a new wording has to keep it. A key entered twice compiles, but only one of
    // its entries survives. The map sorts by key, so the grouping below serves the reader alone.
    static const std::map<std::string, std::string, std::less<>> kWording{
        // ---- Sleep inhibitors, as the desktop and `systemd-inhibit --list` show them ----
        {"Zolvat: Keeping Mac awake while allowing display sleep",
         "Zolvat: Keeping this computer awake while allowing display sleep"},
        {"Zolvat: Keeping Mac and display awake during an active mission",
         "Zolvat: Keeping this computer and its display awake during an active mission"},

        // ---- Menu bar, status item and the Now section ----
        {"Your Mac is autonomous",
         "This computer is autonomous"},
        {"Zolvat \u2014 mission active, this Mac stays awake",
         "Zolvat \u2014 mission active, this computer stays awake"},
        {"Managed by macOS",
         "Managed by the desktop"},
        {"Keyboard lighting remains managed by macOS. Set Keyboard Settings \u203A Turn keyboard backlight off after inactivity for a fully dark room.",
         "Keyboard lighting remains managed by the desktop and the kernel. Turn the keyboard backlight off in the desktop's settings for a fully dark room."},
        {"Profiles and custom boost stay locked until crash-safe Apple automatic restoration is physically qualified on this Mac.",
         "Profiles and custom boost stay locked on Linux: the kernel gives Zolvat no fan controller it can hand back to automatic control after a crash, so fan speeds are only read here."},
        {"Runs for a fixed duration, then returns the Mac to normal sleep",
         "Runs for a fixed duration, then returns this computer to normal sleep"},
        {"Keeps the mission alive while macOS owns the lock screen and authentication",
         "Keeps the mission alive while the desktop owns the lock screen and authentication"},
        {"The mission stays alive while the display sleeps. You lock this Mac yourself with Control-Command-Q, and only macOS authentication unlocks it. Zolvat never handles your password.",
         "The mission stays alive while the display sleeps. You lock this computer yourself with the desktop's lock command, and only the desktop's own authentication unlocks it. Zolvat never handles your password."},
        {"Zolvat is keeping the mission alive while allowing the display to sleep. Lock this Mac with Control-Command-Q; only macOS authentication can unlock it.",
         "Zolvat is keeping the mission alive while allowing the display to sleep. Lock this computer with the desktop's lock command; only the desktop's own authentication can unlock it."},
        {"Safety, automation, audio, and advanced controls remain in the dedicated macOS Settings window.",
         "Safety, automation, audio, and advanced controls remain in Zolvat's dedicated Settings window."},

        // ---- Mission start and display policy ----
        {"The Mac is thermally critical",
         "This computer is thermally critical"},
        {"macOS refused the sleep assertion",
         "logind refused the sleep inhibitor"},
        {"Zolvat will not hold the Mac awake while thermal pressure is critical. Wait for it to cool, or turn off thermal protection in Energy.",
         "Zolvat will not hold this computer awake while thermal pressure is critical. Wait for it to cool, or turn off thermal protection in Energy."},
        {"macOS would not grant the power assertion, so the mission was rolled back. Try again; if it keeps failing, restart the Mac.",
         "logind would not grant the sleep inhibitor, so the mission was rolled back. Try again; if it keeps failing, restart this computer."},
        {"macOS refused the display assertion, so this setting was not changed.",
         "logind refused the display inhibitor, so this setting was not changed."},
        {"Zolvat is putting the Mac to sleep for the finished sentinel. To keep it awake, choose Cancel system action on the countdown card, or start the mission again once the Mac is awake.",
         "Zolvat is putting this computer to sleep for the finished sentinel. To keep it awake, choose Cancel system action on the countdown card, or start the mission again once this computer is awake."},
        {"Zolvat has asked the Mac to sleep for the finished sentinel. Start the mission again once the Mac is awake.",
         "Zolvat has asked this computer to sleep for the finished sentinel. Start the mission again once this computer is awake."},
        {"Zolvat is shutting down the Mac for the finished sentinel. To keep it running, choose Cancel system action on the countdown card, then start the mission again.",
         "Zolvat is powering off this computer for the finished sentinel. To keep it running, choose Cancel system action on the countdown card, then start the mission again."},
        {"The Mac goes to sleep in %@ s for the finished sentinel.",
         "This computer goes to sleep in %@ s for the finished sentinel."},
        {"The Mac shuts down in %@ s for the finished sentinel.",
         "This computer powers off in %@ s for the finished sentinel."},
        {"The Mac is going to sleep for the finished sentinel.",
         "This computer is going to sleep for the finished sentinel."},
        {"The Mac shuts down for the finished sentinel once its prompt is answered.",
         "This computer powers off for the finished sentinel once its prompt is answered."},

        // ---- Onboarding ----
        {"Prevent idle system sleep during a bounded mission. Closed-display behavior depends on your Mac, power source, displays, and macOS configuration.",
         "Prevent idle system sleep during a bounded mission. Closed-lid behavior depends on this computer, its power source, displays, and the system's power configuration (logind)."},
        {"Set up rules to automatically keep your Mac awake \u2014 while apps are running, on a schedule, during downloads, or when devices are nearby.",
         "Set up rules to automatically keep this computer awake \u2014 while apps are running, on a schedule, during downloads, or when devices are nearby."},
        {"Zolvat works without privileged access. In signed direct builds, Settings can install the embedded optional helper for independently qualified sensor readings. macOS requests approval, and Zolvat manages health, restart, and removal.",
         "Zolvat works without privileged access. Where this build includes the optional helper, signed in its bundle, Settings can install it for independently qualified sensor readings. The system asks for administrator approval (polkit), and Zolvat manages health, restart, and removal."},
        {"Find Zolvat in Your Menu Bar",
         "Find Zolvat in Your Panel's Tray"},
        {"Zolvat lives in your menu bar. Click the icon to toggle sleep prevention on or off, and see your current status at a glance.",
         "Zolvat lives in the tray of your desktop's panel. Click the icon to open its window: start or end a mission there, and see your current status at a glance."},
        {"Works with Siri",
         "Works from scripts and launchers"},
        {"Try saying: \"Hey Siri, start a Zolvat mission\" or \"Hey Siri, what's my Mac's thermal status?\" Zolvat also works with Shortcuts for bounded automations.",
         "Try the launcher's quick actions on Zolvat (\"Keep Awake\", \"Mission Status\"), or run Zolvat.app/Contents/Resources/zolvat-intent list in a terminal. Scripts use that zolvat-intent for bounded automations."},

        // ---- Automation and hooks ----
        {"Monitor Time Machine", "Monitor Backup Programs (restic, Borg, Timeshift and others)"},
        {"Add hooks to run scripts or Shortcuts when the lid opens or closes.",
         "Add hooks to run your own programs from the hooks folder when the lid opens or closes."},
        {"Shortcut",
         "Program"},
        {"Shortcut Name",
         "Program Name"},
        {"a Shortcut",
         "a script or launcher"},
        {"Bundle IDs (comma-separated)",
         "Desktop entry IDs (comma-separated)"},
        {"Shortcut: ",
         "Program: "},
        {"Add rules to automatically keep your Mac awake.",
         "Add rules to automatically keep this computer awake."},

        // ---- Intents, as launchers and zolvat-intent show them ----
        {"Mac State",
         "Computer State"},
        {"Current Mac",
         "This Computer"},
        {"Get Mac Temperature",
         "Get Computer Temperature"},
        {"Get Clamshell Uptime",
         "Get Mission Uptime"},
        {"Zolvat left the Mac's sleep policy unchanged.",
         "Zolvat left this computer's sleep policy unchanged."},
        {"Zolvat mission stopped. Your Mac can sleep normally.",
         "Zolvat mission stopped. This computer can sleep normally."},
        {"Sleep prevention released. Your Mac will sleep normally.",
         "Sleep prevention released. This computer will sleep normally."},
        {"Your Mac's thermal state is: %@.",
         "This computer's thermal state is: %@."},
        {"Reported by macOS thermal pressure",
         "Reported by the kernel's thermal zones"},

        // ---- Notifications ----
        {"Your Mac is getting hot. Consider opening the lid or reducing workload.",
         "This computer is getting hot. Consider opening the lid or reducing workload."},

        // ---- Mission sentinels ----
        {"Allowlisted Shortcut, MQTT, MCP, or app connector signal",
         "Allowlisted zolvat-intent, MQTT, MCP, or app connector signal"},
        {"Exact NSWorkspace launch identity and termination event",
         "Exact process launch identity (/proc) and exit event (pidfd)"},
        {"Zolvat Shortcuts action with exact identifier and value",
         "Zolvat's Send Mission Signal action (zolvat-intent) with exact identifier and value"},
        {"Zolvat Shortcuts",
         "Zolvat Send Mission Signal"},
        {"Describe what must finish. Apple Intelligence creates a local, non-executable draft; Zolvat still requires deterministic proof.",
         "Describe what must finish. The local model creates a local, non-executable draft; Zolvat still requires deterministic proof."},
        {"Processed on this Mac \u00B7 not saved",
         "Processed on this computer \u00B7 not saved"},
        {"Choose the exact file (\u2318O)",
         "Choose the exact file (Ctrl+O)"},
        {"Choose the destination folder (\u21E7\u2318O)",
         "Choose the destination folder (Shift+Ctrl+O)"},
        {"After arming, run Zolvat\u2019s Send Mission Signal action in Shortcuts with these exact, case-sensitive values. Do not use a password or secret.",
         "After arming, run Zolvat\u2019s Send Mission Signal action (zolvat-intent run \"Send Mission Signal\", or the launcher's quick action) with these exact, case-sensitive values. Do not use a password or secret."},
        {"The mission will wait for the exact Send Mission Signal Shortcuts action reviewed above.",
         "The mission will wait for the exact Send Mission Signal action reviewed above."},
        {"After verified completion, Zolvat will show a 30-second cancellable countdown before asking macOS to perform this action.",
         "After verified completion, Zolvat will show a 30-second cancellable countdown before asking the system to perform this action."},
        {"I separately approve putting this Mac to sleep after the countdown.",
         "I separately approve putting this computer to sleep after the countdown."},
        {"I separately approve opening the macOS shutdown confirmation after the countdown.",
         "I separately approve opening the shutdown confirmation after the countdown."},
        {"Waiting for macOS confirmation",
         "Waiting for the system to confirm"},
        {"The keep-awake assertion has been released. Shutdown remains cancellable in the macOS dialog.",
         "The keep-awake inhibitor has been released. A suspend follows at once; a shutdown remains cancellable in its confirmation dialog until it ends."},
        {"System action confirmed by macOS",
         "System action confirmed by the system"},
        {"Mac not eligible",
         "No local model"},
        {"Apple Intelligence off",
         "Local model off"},
        {"The Shortcuts signal adapter was not admitted. No mission was armed.",
         "The mission signal adapter was not admitted. No mission was armed."},

        // ---- General settings ----
        {"Launch at Login requires approval in System Settings.",
         "Launch at Login requires approval in the desktop's settings."},
        {"Off by default: Zolvat keeps the Mac awake while allowing the display to dim and sleep. Enabling this option increases energy use.",
         "Off by default: Zolvat keeps this computer awake while allowing the display to dim and sleep. Enabling this option increases energy use."},
        {"Uses only macOS idle duration and session/display state. No keys, pointer positions, camera, microphone, or input content are recorded.",
         "Uses only the session's idle duration and session/display state. No keys, pointer positions, camera, microphone, or input content are recorded."},
        {"Profiles tune Zolvat's safety floor and monitoring cadence. They never bypass macOS thermal protection or force CPU clocks.",
         "Profiles tune Zolvat's safety floor and monitoring cadence. They never bypass the kernel's thermal protection or force CPU clocks."},
        {"Off at every launch. Bonjour discovery grants no trust. Pairing requires the same six-digit code and explicit approval on both devices; later traffic is mutually authenticated and encrypted.",
         "Off at every launch. mDNS (Avahi) discovery grants no trust. Pairing requires the same six-digit code and explicit approval on both devices; later traffic is mutually authenticated and encrypted."},
        {"Apple companion",
         "Companion device"},
        // What guards the companion's pairing keys where they are kept in software.
        {"the keychain",
         "the login keyring"},
        {"The keychain did not answer within %@ seconds. Unlock it or answer its prompt, then try again.",
         "The login keyring did not answer within %@ seconds. Unlock it or answer its prompt, then try again."},
        {"Waiting for the keychain to answer\u2026",
         "Waiting for the login keyring to answer (it may be asking for its password)\u2026"},
        {"The saved MQTT connection is waiting for the keychain to give its password and will try again.",
         "The saved MQTT connection is waiting for the login keyring to give its password (unlock it or answer its prompt) and will try again."},
        {"The saved MQTT connection is not connected: the keychain did not give its password (%@). Zolvat does not ask "
         "again on its own: unlock the keychain, then choose Save & Connect.",
         "The saved MQTT connection is not connected: the login keyring did not give its password (%@). Zolvat does not "
         "ask again on its own: unlock the login keyring, then choose Save & Connect."},
        {" asks this Mac to wake the display for the exact active mission. This cannot unlock macOS.",
         " asks this computer to wake the display for the exact active mission. This cannot unlock the session."},
        {"Allow once on this Mac",
         "Allow once on this computer"},

        // ---- Audio settings ----
        {"Clamshell Audio Output",
         "Closed-Lid Audio Output"},

        // ---- Thermal settings and the hardware suite ----
        {"macOS build",
         "Kernel release"},
        {"A reviewed laboratory campaign records repeated read-only observations for this exact Mac and macOS build. It does not prove that the installed signed helper is live, and never grants control authority.",
         "A reviewed laboratory campaign records repeated read-only observations for this exact computer and kernel release. It does not prove that the installed signed helper is live, and never grants control authority."},
        {"When enabled, Zolvat will automatically release sleep prevention if your Mac reaches critical thermal levels.",
         "When enabled, Zolvat will automatically release sleep prevention if this computer reaches critical thermal levels."},
        {"Open macOS Approval Settings",
         "Check Approval Again"},
        {"Zolvat never forces sleep. After arming, choose Sleep within 30 seconds. A pass requires real macOS sleep and wake events plus fresh signed handshakes from both services within 30 seconds of wake.",
         "Zolvat never forces sleep. After arming, choose Suspend within 30 seconds. A pass requires real sleep and wake events from logind plus fresh signed handshakes from both services within 30 seconds of wake."},
        {"A campaign draft binds the exact signed app, helper, guardian, model, and macOS build. It records unfinished fault tests and can never authorize fan control by itself.",
         "A campaign draft binds the exact signed app, helper, guardian, model, and kernel release. It records unfinished fault tests and can never authorize fan control by itself."},
        {"The helper is optional and embedded only in signed direct builds. macOS asks for approval before enabling it; Zolvat never downloads or executes an unverified privileged binary.",
         "The helper is optional and comes only in builds that include it, signed in their bundle. The system asks for administrator approval (polkit) before enabling it; Zolvat never downloads or executes an unverified privileged binary."},
        {"macOS could not register the secure hardware suite. Run the qualification diagnostic, then try again.",
         "systemd could not register the secure hardware suite. Run the qualification diagnostic, then try again."},
        {"macOS could not remove the secure hardware suite. Check approval in System Settings, then try again.",
         "systemd could not remove the secure hardware suite. Check that administrator approval was given, then try again."},
        {"macOS could not restart the secure hardware suite. Its current registration may need attention.",
         "systemd could not restart the secure hardware suite. Its current registration may need attention."},
        {"macOS could not load the embedded secure hardware suite. Check its signatures and service configuration.",
         "systemd could not load the embedded secure hardware suite. Check its signatures and service configuration."},
        {"macOS returned an unknown secure-suite status.",
         "systemd returned an unknown secure-suite status."},
        {"Waiting for the keychain to give the DDC recovery key. External-display control remains locked until it answers.",
         "Waiting for the login keyring to give the DDC recovery key (it may be asking for its password). External-display control remains locked until it answers."},
        {"DDC recovery evidence is invalid or filesystem-substituted. Zolvat will not access Keychain or change an external display.",
         "DDC recovery evidence is invalid or filesystem-substituted. Zolvat will not access the login keyring or change an external display."},
        {"Automatic brightness is off. macOS may still dim or sleep the display through its normal energy policy.",
         "Automatic brightness is off. The desktop may still dim or sleep the display through its normal power policy."},
        {"Apple power estimates",
         "Power estimates"},
        {"Unsupported on this Mac",
         "Unsupported on this computer"},
        {"The latest live probe found no readable public brightness channel; the display remains under macOS control.",
         "The latest live probe found no readable public brightness channel; the display remains under the desktop's control."},
        {"Apple public brightness API documented \u00B7 live per-display probe required",
         "Kernel backlight interface documented \u00B7 live per-display probe required"},
        {"Signed read-only helper and validation on this Mac required",
         "Signed read-only helper and validation on this computer required"},
        {"Two typed reads passed physical bounds on this Mac \u00B7 read-only private interface",
         "Two typed reads passed physical bounds on this computer \u00B7 read-only private interface"},
        {"Apple public API",
         "Public kernel interface"},
        {"Apple powermetrics",
         "The processor's energy counters"},
        {"The Mac began sleeping. A new uninterrupted session is required.",
         "This computer began sleeping. A new uninterrupted session is required."},
        {"The Mac, OS, app, helper, guardian, or recovery identity changed between passes.",
         "The computer, OS, app, helper, guardian, or recovery identity changed between passes."},
        {"Keep this Mac awake and its connected hardware unchanged while Zolvat repeats the read-only probes.",
         "Keep this computer awake and its connected hardware unchanged while Zolvat repeats the read-only probes."},
        {"The secure suite is registered but macOS requires administrator approval before launch.",
         "The secure suite is registered but the system requires administrator approval (polkit) before launch."},
        {"The embedded launchd manifest does not match Zolvat's exact path, Mach service, and signed spawn constraint.",
         "The embedded service manifest does not match Zolvat's exact path, service name, and signed spawn constraint."},
        {"The running app does not have Zolvat's exact direct-distribution and provisioned App Group claims needed for the helper channel.",
         "The running app does not have Zolvat's exact direct-distribution and application-group claims in its signed entitlements needed for the helper channel."},
        {"Registration is enabled, but fresh app-to-helper and helper-to-guardian XPC handshakes are still required.",
         "Registration is enabled, but fresh app-to-helper and helper-to-guardian socket handshakes are still required."},
        {"All three signing identities and both read-only XPC hops are fresh; each sensor remains independently qualified.",
         "All three signing identities and both read-only socket hops are fresh; each sensor remains independently qualified."},
        {"Zolvat is checking the app, helper, guardian, sandbox, App Group, manifests, and registration state before enabling installation.",
         "Zolvat is checking the app, helper, guardian, their signed entitlements, manifests, and registration state before enabling installation."},
        {"The guardian performs two bounded metadata/read passes. No raw value or SMC key crosses XPC, no write selector is used, and success never unlocks fan control.",
         "The guardian performs two bounded metadata/read passes. No raw value or sensor name crosses its socket, no write is made, and success never unlocks fan control."},
        {"The hardware receipt contains compatibility outcomes and sensor counts only\u2014never temperatures, watts, RPM, display identifiers, SMC keys, or privileged errors.",
         "The hardware receipt contains compatibility outcomes and sensor counts only\u2014never temperatures, watts, RPM, display identifiers, sensor names, or privileged errors."},
        {"This app, helper, or guardian is ad hoc signed. Build all three with the same trusted Apple Development or Developer ID identity before installation.",
         "This app, helper, or guardian is ad hoc signed. Build all three with the same trusted signing key before installation."},
        {"macOS could not verify one or more embedded signing identities. No privileged service was trusted or installed by this diagnostic.",
         "Zolvat could not verify one or more embedded signing identities. No privileged service was trusted or installed by this diagnostic."},
        {"Armed \u00B7 put the Mac to sleep within 30 seconds",
         "Armed \u00B7 put this computer to sleep within 30 seconds"},
        {"Connected \u00B7 no recovery profile for this Mac",
         "Connected \u00B7 no recovery profile for this computer"},

        // ---- Tips ----
        {"Use Your MacBook as a Home Server",
         "Use Your Laptop as a Home Server"},
        {"Zolvat can prevent idle system sleep while a bounded mission runs. Closed-display behavior is not guaranteed: it depends on your Mac, power source, displays, and macOS configuration. Verify your exact setup before relying on remote access.",
         "Zolvat can prevent idle system sleep while a bounded mission runs. Closed-lid behavior is not guaranteed: it depends on this computer, its power source, displays, and the system's power configuration (logind). Verify your exact setup before relying on remote access."},
        {"Create an Activity-based rule that monitors network throughput. As long as downloads are active, your Mac stays awake. When downloads finish, it sleeps automatically. Pair this with a battery threshold if you're not plugged in.",
         "Create an Activity-based rule that monitors network throughput. As long as downloads are active, this computer stays awake. When downloads finish, it sleeps automatically. Pair this with a battery threshold if you're not plugged in."},
        {"Zolvat observes macOS thermal pressure, not exact internal temperature or proof of overheating. When macOS reports a critical state, Zolvat releases its sleep-prevention assertion. Stop intensive work if the Mac becomes unexpectedly hot.",
         "Zolvat observes the kernel's thermal zones, not exact internal temperature or proof of overheating. When they report a critical state, Zolvat releases its sleep inhibitor. Stop intensive work if this computer becomes unexpectedly hot."},
        {"Automate with Shortcuts",
         "Automate with zolvat-intent"},
        {"Zolvat integrates deeply with Shortcuts and Siri. Build automations like: 'When I leave home, activate clamshell mode and start a backup.' Or use Siri: 'Hey Siri, keep my Mac awake for 3 hours.' Check the Shortcuts app for all available Zolvat actions.",
         "Zolvat's actions run from scripts and launchers. Build automations like: zolvat-intent run \"Set Awake Timer\" minutes=180, or use the launcher's quick actions on Zolvat. Run zolvat-intent list for all available Zolvat actions."},
        {"Use a named Shortcut for a bounded lid-open or lid-close action. Free-form shell hooks are disabled in public preview builds. Hooks time out and run in order.",
         "Use a program of yours from the hooks folder, by its name, for a bounded lid-open or lid-close action. Free-form shell hooks are disabled in public preview builds. Hooks time out and run in order."},
        {"Unauthenticated Bonjour-name presence is not a trusted automation signal, so network presence rules are disabled in public preview builds. Use app, activity, schedule, or explicit Shortcut evidence instead.",
         "Unauthenticated mDNS-name presence is not a trusted automation signal, so network presence rules are disabled in public preview builds. Use app, activity, schedule, or explicit zolvat-intent evidence instead."},

        // ---- Energy ----
        {"Reported by macOS",
         "Reported by Linux"},
        {"Read from macOS",
         "Read from Linux"},
        {"macOS Low Power Mode detected. Zolvat reduces its own monitoring activity.",
         "Power saver profile detected. Zolvat reduces its own monitoring activity."},
        {"macOS time-to-full estimate",
         "System time-to-full estimate"},
        {"Public macOS signals plus qualified signed-helper telemetry \u00B7 every %@ seconds \u00B7 stored on this Mac",
         "Public Linux signals plus qualified signed-helper telemetry \u00B7 every %@ seconds \u00B7 stored on this computer"},
        {"Public macOS signals \u00B7 every %@ seconds \u00B7 stored on this Mac",
         "Public Linux signals \u00B7 every %@ seconds \u00B7 stored on this computer"},
        {"Private SMC readings qualified on this Mac with two typed reads and physical bounds. Useful for local trends; absolute accuracy is not externally calibrated. Fan control remains disabled.",
         "hwmon sensor readings qualified on this computer with two typed reads and physical bounds. Useful for local trends; absolute accuracy is not externally calibrated. Fan control remains disabled."},
        {"PRIVATE SMC \u00B7 READ ONLY", "SENSORS \u00B7 READ ONLY"},
        {"The helper is optional and will be embedded in the signed direct build. Installation, approval, health, restart, and removal are managed from Zolvat Settings.",
         "The helper is optional and comes only in builds that include it, signed in their bundle. Installation, approval, health, restart, and removal are managed from Zolvat Settings."},
        {"Silences the current output, allows the display to sleep, and restores sound after the next keyboard, mouse, or trackpad activity. Existing mute and later user changes always win.",
         "Silences the current output, allows the display to sleep, and restores sound after the next keyboard, mouse, or touchpad activity. Existing mute and later user changes always win."},
        {"Apple powermetrics estimates for CPU, GPU and ANE. Use only for trends on this Mac, never to compare devices; not a precise measurement of the whole Mac or wall-socket consumption.",
         "RAPL energy-counter estimates for the processor's power domains. Use only for trends on this computer, never to compare devices; not a precise measurement of the whole computer or wall-socket consumption."},
        {"Derived from Apple's combined SoC estimate. This is not total Mac, battery, adapter, or wall-socket energy.",
         "Derived from RAPL's package estimate. This is not total computer, battery, adapter, or wall-socket energy."},
        {"Derived from public IOKit voltage and current. This is battery-terminal magnitude, not adapter, wall-socket, or whole-Mac power; no calibration uncertainty is known.",
         "Derived from the power supply's voltage and current. This is battery-terminal magnitude, not adapter, wall-socket, or whole-computer power; no calibration uncertainty is known."},
        {"Requires both public IOKit voltage and current values",
         "Requires both the power supply's voltage and current values"},
        {"Battery current reported by IOKit (A)",
         "Battery current reported by the power supply (A)"},
        {"Mac lid",
         "Lid"},
        {"Live public macOS signals, with explicit limits. No invented temperatures or watt values.",
         "Live public Linux signals, with explicit limits. No invented temperatures or watt values."},
        {"Profiles adjust Zolvat's battery floor and monitoring cadence. macOS remains in control of CPU clocks, thermal throttling, and Low Power Mode.",
         "Profiles adjust Zolvat's battery floor and monitoring cadence. The kernel remains in control of CPU clocks and thermal throttling, and power-profiles-daemon of the power saver profile."},

        // ---- External power meter (MQTT) ----
        {"Connect a local MQTT 5 meter without granting it privileged access to this Mac.",
         "Connect a local MQTT 5 meter without granting it privileged access to this computer."},
        {"Stored in Keychain",
         "Stored on this computer only"},
        {"Self-signed certificates are rejected. Custom local certificate authorities are not supported yet.",
         "Self-signed certificates are rejected. A local certificate authority is trusted once it is among those CA certificates (update-ca-certificates adds it); Zolvat keeps none of its own."},
        {"TLS certificate validation is handled by macOS. The password is device-only in Keychain; the saved configuration contains no secret.",
         "TLS certificates are validated by OpenSSL against this computer's CA certificates. The password stays on this computer in the login keyring (an owner-only file where the session has none); the saved configuration contains no secret."},

        // ---- Support ----
        {"Did macOS ask for approval?",
         "Did the system ask for administrator approval?"},
        {"Did qualification complete on this Mac?",
         "Did qualification complete on this computer?"},
        {"Is the Mac charging or on battery?",
         "Is this computer charging or on battery?"},
        {"Did the Mac sleep or only the display?",
         "Did the computer sleep or only the display?"},
        {"Available on this Mac \u00B7 on-device",
         "Available on this computer \u00B7 local model"},
        {"This Mac is not eligible for Apple Intelligence",
         "No local model is available on this computer"},
        {"Enable Apple Intelligence in System Settings",
         "Choose a local model in Zolvat's settings"},
        {"Apple Intelligence could not refine the questions. The built-in checklist remains available.",
         "The local model could not refine the questions. The built-in checklist remains available."},
        {"Optional Apple Intelligence",
         "Optional local model"},
        {"Zolvat version and build, macOS version, language and processor architecture. No username or serial number.",
         "Zolvat version and build, operating system and kernel release, language and processor architecture. No username or serial number."},
        {"Not included: telemetry history, mission history, MQTT host/topics, file paths, keystrokes, pointer positions, camera, microphone, or Apple Intelligence transcript.",
         "Not included: telemetry history, mission history, MQTT host/topics, file paths, keystrokes, pointer positions, camera, microphone, or local model transcript."},
        {"Show in Finder",
         "Show in File Manager"},
        {"You help a person describe a Zolvat macOS problem to human support.",
         "You help a person describe a problem with Zolvat on Linux to human support."},
        {"Three concise troubleshooting questions for a Mac app support request",
         "Three concise troubleshooting questions for a Linux app support request"},

        // ---- Companion ----
        {"Pairing rejected on the Mac.",
         "Pairing rejected on the computer."},

        // ---- Home Assistant, the device its discovery names ----
        {"Zolvat Mac",
         "Zolvat Computer"},
    };
    // A reference to the static table, valid for the rest of the program's normal run. The table
    // is const, so a caller that wants other wording has to copy it first, as the overload taking
    // a bundle path does. Binding the result to a reference costs nothing, while storing it in a
    // plain map variable copies every entry.
    return kWording;
}

// For a caller that does not know where the bundle is: texts that name the intent tool by path
// keep the generic "Zolvat.app/Contents/Resources/zolvat-intent". That is readable as a hint, but
// as a command it works only from the directory that holds the bundle. Where the location is
// known, the overload with a path gives a command that can be typed as shown.
void installLinuxWording() { registerLocalizedStrings(linuxWording()); }

namespace {

// How the table names the intent tool when it does not know where the bundle is.
constexpr std::string_view kBundledIntentTool = "Zolvat.app/Contents/Resources/zolvat-intent";

// The path as a shell takes it: quoted when it holds anything but the usual path characters.
std::string typedPath(const std::string& path) {
    // Lists the characters that may stand unquoted, rather than those that need quoting. A
    // harmless character left off the list merely earns the path a pair of quotes, whereas a
    // special one let through would change the command. So a blank, a quote, "$", "~", "(" and
    // each byte of a non-ASCII letter lead to quoting. Add a character here only if a shell gives
    // it no meaning anywhere in a word. An empty string would count as plain, but the caller's
    // path always ends in the tool's name.
    const bool plain = path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,") ==
                       std::string::npos;
    // The common case stays readable: "/opt/Zolvat.app/Contents/Resources/zolvat-intent" holds
    // only listed characters and comes back unchanged, without quotes that a person would have to
    // wonder about.
    if (plain) return path;
    // Single quotes rather than double: between them a POSIX shell takes everything literally,
    // "$", backquotes and backslashes included. That leaves the single quote itself as the one
    // character the loop has to treat. With double quotes, a directory named "a$b" would still
    // have its "$b" expanded.
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so each one becomes four characters:
    // close the quotes, a backslash and a quote, open them again. The path /opt/it's/x thus grows
    // to '/opt/it'\''s/x once the loop is done, still without its last quote. Other bytes are
    // copied one by one, which leaves multi-byte UTF-8 letters intact, because no byte of such a
    // letter equals an ASCII quote. Both branches make a std::string, so that the conditional has
    // a single type.
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // Closes what was opened before the loop, so the result is one shell word. "/opt/My Apps/x"
    // comes out as '/opt/My Apps/x', where without quotes the shell would see two words and try to
    // run "/opt/My".
    return quoted + "'";
}

}  // namespace

// The table for a bundle whose place is known. `mainBundle` is the bundle directory itself, the
// one that holds "Contents", for example "/opt/Zolvat.app". Nothing here looks at the disk, so a
// path where no tool exists is written into the texts all the same. A relative path stays
// relative, and the command shown then depends on the directory it is typed in; give an absolute
// one for a command that works from anywhere.
std::map<std::string, std::string, std::less<>> linuxWording(const std::filesystem::path& mainBundle) {
    // The call without an argument picks the other overload, which returns the shared table by
    // reference. Declaring a plain map here, not a reference, makes the copy that the loop below
    // edits; the shared one has to keep the generic path, both for the overload that registers it
    // unchanged and as the source for a later call with another bundle.
    std::map<std::string, std::string, std::less<>> wording = linuxWording();
    // The part appended must not begin with a slash, because operator/ would then discard
    // `mainBundle`. lexically_normal works on the text alone: "/opt/app/../Zolvat.app" becomes
    // "/opt/Zolvat.app/Contents/Resources/zolvat-intent", while symbolic links are not followed.
    // Normalising comes before typedPath, since what that returns is a word for a shell and may
    // carry quotes; it is no longer a path to take apart. The result is worked out once and serves
    // every text in the loop.
    const std::string tool = typedPath((mainBundle / "Contents/Resources/zolvat-intent").lexically_normal().string());
    // Binds by reference, so that the edits land in the copied map. Only the text is changed: the
    // key is what the program's own text is matched with, and a map's keys are constant anyway.
    // The loop visits every entry, so a new text that names the tool by its generic path is
    // handled without being listed here. Texts that say just "zolvat-intent" do not match and stay
    // as they are.
    for (auto& [specified, text] : wording) {
        // Each search resumes behind the text just inserted, because the new path can contain the
        // old one. With "/opt/Zolvat.app" the tool is
        // "/opt/Zolvat.app/Contents/Resources/zolvat-intent", 48 characters whose last 43 are the
        // generic path again. After a replacement at position p the next search starts at p + 48;
        // starting at p would find the match at p + 5, insert the path there once more, and never
        // end. Resuming also lets a text name the tool several times, each place being replaced
        // once.
        for (auto at = text.find(kBundledIntentTool); at != std::string::npos; at = text.find(kBundledIntentTool, at + tool.size())) {
            // Replaces the whole generic path, "Zolvat.app" included, so a bundle directory that
            // was renamed is named correctly. The length removed is that of the generic path and
            // not of the new one, which may be longer or shorter; the rest of the text moves
            // along. For "/opt/My Apps/Zolvat.app" the onboarding text then reads: run '/opt/My
            // Apps/Zolvat.app/Contents/Resources/zolvat-intent' list in a terminal. The quotes
            // surround the path alone, so "list" remains a separate argument.
            text.replace(at, kBundledIntentTool.size(), tool);
        }
    }
    // Returned by value: the map belongs to the caller and has no tie to the shared table. As a
    // local variable it is moved or built in place, so the entries are not copied a second time.
    return wording;
}

// The counterpart of the overload without an argument, for a program that knows its bundle. The
// map passed on is a temporary that ends with this statement, while the other overload passes a
// table that lives on. Whatever the registration keeps must therefore be copied or moved out
// during the call; a stored reference or a view into these strings would be left dangling here,
// though it would seem to work with the other overload.
void installLinuxWording(const std::filesystem::path& mainBundle) { registerLocalizedStrings(linuxWording(mainBundle)); }

}  // namespace zolvat::platform
