/*
 * Builds the adapter list from one getifaddrs() snapshot in two passes. The first pass makes one
 * entry per non-loopback interface that reports a link-layer address. The second pass adds the
 * dotted IPv4 texts only to entries the first pass made, so an interface with IPv4 but no hardware
 * address never appears. The snapshot is freed before the list is returned.
 */
#include "platform/NetAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

namespace ov {

std::optional<QList<NetAdapter>> ListNetAdapters()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;

    QList<NetAdapter> adapters;
    // A linear search by name. In the first loop it only blocks a second entry for the same name;
    // in the second it returns a pointer into adapters, which stays valid there because that loop
    // never appends.
    auto find = [&adapters](const QString &name) -> NetAdapter * {
        for (NetAdapter &a : adapters)
            if (a.name == name)
                return &a;
        return nullptr;
    };

    // getifaddrs lists the AF_PACKET entries first, in interface order, then the addresses.
    for (ifaddrs *it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || (it->ifa_flags & IFF_LOOPBACK))
            continue;
        const QString name = QString::fromLocal8Bit(it->ifa_name);
        if (it->ifa_addr->sa_family == AF_PACKET) {
            const auto *ll = reinterpret_cast<const sockaddr_ll *>(it->ifa_addr);
            // A zero-length link-layer address counts as none, and a repeated name keeps its first
            // hardware address.
            if (ll->sll_halen == 0 || find(name))
                continue;
            NetAdapter a;
            a.name = name;
            a.hardwareAddress = QByteArray(reinterpret_cast<const char *>(ll->sll_addr), ll->sll_halen);
            adapters.append(a);
        }
    }
    for (ifaddrs *it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || (it->ifa_flags & IFF_LOOPBACK) || it->ifa_addr->sa_family != AF_INET)
            continue;
        NetAdapter *a = find(QString::fromLocal8Bit(it->ifa_name));
        if (!a)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *in = reinterpret_cast<const sockaddr_in *>(it->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            a->ipv4.append(QString::fromLatin1(text));
    }
    freeifaddrs(list);
    return adapters;
}

} // namespace ov
