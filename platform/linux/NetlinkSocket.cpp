/*
 * Opens a close-on-exec raw netlink socket and binds it to the given groups in one step.
 */
#include "platform/linux/NetlinkSocket.hpp"

#include <linux/netlink.h>
#include <sys/socket.h>

namespace zolvat::platform {

Files::FileDescriptor openNetlinkSocket(int protocol, unsigned groups) {
    Files::FileDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol));
    if (!socket.isOpen()) return socket;
    // The port id stays zero, so the kernel assigns one.
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return socket;
}

}  // namespace zolvat::platform
