#pragma once
// Network adapters of this machine: hardware address and IPv4 addresses, in the system's order.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ov {

struct NetAdapter {
    QString name;
    QByteArray hardwareAddress; // raw bytes, usually six
    QStringList ipv4;           // dotted texts
};

// Adapters that have a hardware address, loopback excluded; nullopt when the system cannot
// be asked.
std::optional<QList<NetAdapter>> ListNetAdapters();

} // namespace ov
