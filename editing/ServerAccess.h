#pragma once
// How the editing runs get their server clients: one new client per operation, from the
// configuration unless a caller supplies its own.
#include "protocol/RobotTcpClient.h"

#include <functional>
#include <memory>

namespace ov {

using EditClientFactory = std::function<std::unique_ptr<TRobotTcpClient>(int readTimeoutMs)>;

inline EditClientFactory ConfigClientFactory()
{
    return [](int readTimeoutMs) { return TRobotTcpClient::FromConfig(readTimeoutMs); };
}

// Uploads, check-ins and the release of a check-out wait this long for the server.
constexpr int kEditUploadTimeoutMs = 120000;
constexpr int kEditRequestTimeoutMs = 30000;

} // namespace ov
