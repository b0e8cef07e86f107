/*
 * Runs a real dbus-daemon on a socket in a temporary folder and puts dbusmock services on it, so
 * tests get a bus of their own. The bus is started first; each DBusMockService then starts a
 * Python child pointed at its address and waits until the service's name answers. Test calls go
 * from mock() through DBusMockService::call to PrivateMessageBus::call, which runs gdbus once per
 * call and returns its printed reply.
 */
#include "tests/support/PrivateMessageBus.hpp"

#include <chrono>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>

#include "platform/linux/MessageBus.hpp"
#include "tests/support/ChildProcess.hpp"

namespace zolvat::testing {

namespace {

// Debian's own interpreter, which has dbusmock: another python3 may come first on the path.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kGDBus = "/usr/bin/gdbus";

// own="*" lets a mock claim any service name, such as org.freedesktop.login1. The rule for
// user="*" is added only for Admits::anyUser and lets in connections from other user IDs.
std::string configuration(const std::filesystem::path& socket, PrivateMessageBus::Admits admits) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>)" + std::string(admits == PrivateMessageBus::Admits::anyUser ? R"(
    <allow user="*"/>)" : "") + R"(
  </policy>
</busconfig>
)";
}

}  // namespace

const DBusMockService::Template DBusMockService::logind{"logind", "org.freedesktop.login1",
                                                        "/org/freedesktop/login1", true};
const DBusMockService::Template DBusMockService::upower{"upower", "org.freedesktop.UPower",
                                                        "/org/freedesktop/UPower", true};
const DBusMockService::Template DBusMockService::systemd{"systemd", "org.freedesktop.systemd1",
                                                         "/org/freedesktop/systemd1", true};
// The empty template name makes the constructor start a bare object with this path and interface
// instead of one of dbusmock's templates.
const DBusMockService::Template DBusMockService::fileManager{
    "", "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", false, "org.freedesktop.FileManager1"};
const DBusMockService::Template DBusMockService::polkitd{"polkitd", "org.freedesktop.PolicyKit1",
                                                         "/org/freedesktop/PolicyKit1/Authority", true};
const DBusMockService::Template DBusMockService::powerProfilesDaemon{
    "power_profiles_daemon", "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", true};
const DBusMockService::Template DBusMockService::gnomeScreenSaver{"gnome_screensaver", "org.gnome.ScreenSaver",
                                                                  "/org/gnome/ScreenSaver", false};

DBusMockService::Template DBusMockService::bareObject(std::string serviceName, std::string path, std::string interface,
                                                      bool systemBus) {
    return Template{"", std::move(serviceName), std::move(path), systemBus, std::move(interface)};
}

const DBusMockService::Template DBusMockService::notificationDaemon{
    "notification_daemon", "org.freedesktop.Notifications", "/org/freedesktop/Notifications", false};

PrivateMessageBus::PrivateMessageBus(Admits admits) {
    const auto config = folder_ / "bus.conf";
    writeTextFile(config, configuration(folder_ / "socket", admits));
    // Other users pass through the folder to the socket, which the daemon makes open to all.
    if (admits == Admits::anyUser) {
        std::filesystem::permissions(folder_.path(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
    }
    daemon_ = std::make_unique<ChildProcess>(
        kDaemon, std::vector<std::string>{"--config-file=" + config.string(), "--nofork", "--nopidfile",
                                          "--print-address=1"});
    // The address is printed once the daemon listens.
    if (!daemon_->waitForOutputLines(1)) throw std::runtime_error("dbus-daemon did not start");
    // Built from the known socket path; the printed line serves only as the sign that the daemon
    // is ready.
    address_ = "unix:path=" + (folder_ / "socket").string();
}

PrivateMessageBus::~PrivateMessageBus() = default;

// The method is given with its interface in front, and gdbus parses each argument from text. The
// reply comes back just as gdbus prints it, a tuple such as "(@a(tav) [],)" with a newline, so
// callers compare or parse text.
std::string PrivateMessageBus::call(const std::string& destination, const std::string& path, const std::string& method,
                                    const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"call", "--address", address_, "--dest", destination, "--object-path", path,
                                     "--method", method};
    // "--" keeps arguments that start with a minus sign from being read as options.
    command.push_back("--");
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess gdbus(kGDBus, command);
    auto result = gdbus.finish();
    if (result.exitStatus != 0) throw std::runtime_error(method + " failed: " + result.error);
    return result.output;
}

// Pings the name with a pause of 10 ms between tries, for about 30 seconds. False means that the
// name did not answer in that time, while failing to connect to the bus at all throws.
bool PrivateMessageBus::waitForOwner(const std::string& name) const {
    // Asked from this process: a gdbus per look cost more than the service's own start.
    std::string failure;
    const auto connection = platform::MessageBus::connect(platform::MessageBus::Kind::session, address_, failure);
    if (!connection) throw std::runtime_error("the private bus: " + failure);
    // Ping has no arguments to append and no result to read, so one callback that does nothing
    // fills both places.
    const auto nothing = [](sd_bus_message*) { return 0; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Every bus library answers a ping itself; the bus refuses one to a name nobody owns.
        if (connection->call(name.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nothing, nothing, failure)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Returns only once the service answers on the bus, so a test can call it straight away. The bus
// is held by reference and has to outlive the service.
DBusMockService::DBusMockService(const PrivateMessageBus& bus, Template mocked, const std::string& parameters)
    : bus_(bus), template_(std::move(mocked)) {
    std::vector<std::string> arguments{"-m", "dbusmock", template_.systemBus ? "--system" : "--session"};
    // dbusmock takes either a template or, without one, a service name, path and interface in this
    // order.
    if (template_.name.empty()) {
        arguments.insert(arguments.end(), {template_.serviceName, template_.mainPath, template_.interface});
    } else {
        arguments.insert(arguments.end(), {"--template", template_.name});
    }
    if (!parameters.empty()) {
        arguments.push_back("--parameters");
        arguments.push_back(parameters);
    }
    // The template decides whether the private bus plays the system or the session bus for the
    // child, through the address variable that is set. The daemon itself is the same in both
    // cases.
    process_ = std::make_unique<ChildProcess>(
        kPython, arguments,
        std::map<std::string, std::string>{
            {template_.systemBus ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    if (!bus_.waitForOwner(template_.serviceName)) {
        throw std::runtime_error("dbusmock " + template_.serviceName + " did not start: " + process_->finish().error);
    }
}

DBusMockService::~DBusMockService() = default;

std::string DBusMockService::call(const std::string& method, const std::vector<std::string>& arguments,
                                  const std::string& path) const {
    return bus_.call(template_.serviceName, path.empty() ? template_.mainPath : path, method, arguments);
}

std::string DBusMockService::mock(const std::string& method, const std::vector<std::string>& arguments,
                                  const std::string& path) const {
    // "AddObject" becomes org.freedesktop.DBus.Mock.AddObject. That interface steers the mock
    // itself, whereas call() can also reach the methods the mocked service offers. An empty path
    // means the template's main object.
    return call("org.freedesktop.DBus.Mock." + method, arguments, path);
}

std::vector<Inhibitor> listedInhibitors(const DBusMockService& logind) {
    // gdbus prints "([('sleep', 'Zolvat', 'why', 'block', uint32 1000, uint32 123456)],)".
    const std::string reply = logind.call("org.freedesktop.login1.Manager.ListInhibitors");
    // Captures the four quoted strings after an opening parenthesis and leaves out the two
    // numbers, so the example gives sleep, Zolvat, why and block. A reply without entries has no
    // match and yields an empty vector.
    static const std::regex entry(R"(\('([^']*)', '([^']*)', '([^']*)', '([^']*)')");
    std::vector<Inhibitor> inhibitors;
    for (std::sregex_iterator it(reply.begin(), reply.end(), entry), end; it != end; ++it) {
        inhibitors.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4]});
    }
    return inhibitors;
}

}  // namespace zolvat::testing
