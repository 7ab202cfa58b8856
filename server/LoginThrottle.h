#pragma once
// Slows down guessing at its source: after a few failed logins from one address (or for one name
// from that address), each further attempt from there is answered only after a delay that
// doubles with every failure. Failures elsewhere never delay a source, so nobody can lock a user
// out by failing with the user's name. The wait is a time at which the answer may leave, not a
// sleep: the worker hands the answer on and serves others meanwhile. Attempts that arrive
// together queue behind each other, so parallel connections gain nothing. An IPv6 source is its
// /64 network, the block that one machine is usually given.
#include "server/Clock.h"

#include <QString>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ov {

class LoginThrottle {
public:
    struct Limits {
        qint64 baseMs = 500;              // the first delay; 0 = no slowing down
        qint64 maxMs = 30000;             // the delay stops growing here
        int freeByName = 3;               // failures of a name from one source answered without delay
        int freeByAddress = 10;           // failures from a source answered without delay
        qint64 forgetMs = 15 * 60 * 1000; // failures are forgotten after this long without one
    };

    LoginThrottle() = default;
    explicit LoginThrottle(const Limits &limits) : m_limits(limits) {}
    void setLimits(const Limits &limits);
    Limits limits() const;

    // When the answer to an attempt arriving now may be sent (now or later). A time more than
    // maxMs away means the attempt is to be refused unchecked; it then holds no place.
    qint64 reserve(const QString &name, const QString &address, qint64 now);
    // The attempt answered at slot failed: the next one waits longer.
    void failed(const QString &name, const QString &address, qint64 slot);
    // The name logged in from address: its failures from there are forgotten (those of the
    // source are not).
    void succeeded(const QString &name, const QString &address);

    // The delay after failures failures with free of them allowed.
    qint64 delayAfter(int failures, int free) const;

private:
    struct Entry {
        int failures = 0;
        qint64 next = 0; // no answer before this
        qint64 lastFailure = 0;
    };
    mutable std::mutex m_lock;
    Limits m_limits;
    std::unordered_map<std::string, Entry> m_entries; // node-based: entries stay put

    // The source of an address: itself, or for IPv6 its /64 network.
    static std::string sourceOf(const QString &address);
    static std::string nameKey(const QString &name, const std::string &source);
    static std::string addressKey(const std::string &source);
    Entry *find(const std::string &key, qint64 now);
    void prune(qint64 now);
};

} // namespace ov
