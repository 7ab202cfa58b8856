/*
 * Slows repeated failed logins by keeping, under one mutex, a failure count, an earliest answer
 * time and a last failure time for each key. A key is either a source alone or a source joined
 * with a case-folded name. The source is the IPv4 address as given, an IPv4-mapped IPv6 address
 * reduced to its IPv4 form, or any other IPv6 address cut to its /64 network. A caller first gets
 * a slot from reserve, then reports that slot to failed, or reports success to succeeded. Entries
 * expire lazily when looked up, and the whole table is pruned once it reaches its bound.
 */
#include "server/LoginThrottle.h"

#include <algorithm>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <vector>

namespace ov {

namespace {

// Beyond this many names and addresses the oldest knowledge gives way.
constexpr size_t kMaxEntries = 100000;

} // namespace

void LoginThrottle::setLimits(const Limits &limits)
{
    std::lock_guard guard(m_lock);
    m_limits = limits;
}

LoginThrottle::Limits LoginThrottle::limits() const
{
    std::lock_guard guard(m_lock);
    return m_limits;
}

std::string LoginThrottle::sourceOf(const QString &address)
{
    // Text that does not parse as IPv6, such as a plain IPv4 address, is used as the source
    // exactly as written, cut to 64 characters.
    const QByteArray text = address.left(64).toLatin1();
    unsigned char bytes[16] = {};
    if (inet_pton(AF_INET6, text.constData(), bytes) != 1)
        return text.toStdString();
    static const unsigned char v4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    char out[INET6_ADDRSTRLEN] = {};
    if (std::equal(bytes, bytes + 12, v4Mapped)) {
        inet_ntop(AF_INET, bytes + 12, out, sizeof out);
        return out;
    }
    // Zeroing the last eight bytes puts every address of one /64 under one key. For example,
    // 2001:db8::1 and 2001:db8::2 both become "2001:db8::/64".
    std::fill(bytes + 8, bytes + 16, 0);
    inet_ntop(AF_INET6, bytes, out, sizeof out);
    return std::string(out) + "/64";
}

// The source is part of the name key, so failures for a name from one source never raise the delay
// for that name from another source.
std::string LoginThrottle::nameKey(const QString &name, const std::string &source)
{
    // Logins compare without letter case; a long name is no other name than its start.
    return "n:" + source + ' ' + name.left(64).toCaseFolded().toStdString();
}

std::string LoginThrottle::addressKey(const std::string &source)
{
    return "a:" + source;
}

// Below free failures there is no delay; after that the delay doubles with each failure up to
// maxMs. With baseMs 500 and free 3, three failures give 500 ms, four give 1000 ms and five give
// 2000 ms. Nine failures would give 500 << 6 = 32000 ms, which is capped at 30000 ms. The limit of
// 30 doublings bounds the shift.
qint64 LoginThrottle::delayAfter(int failures, int free) const
{
    if (m_limits.baseMs <= 0 || failures < free)
        return 0;
    const int doublings = std::min(failures - free, 30);
    return std::min(m_limits.maxMs, m_limits.baseMs << doublings);
}

// An entry is dropped only when both tests hold: its next time has passed, and it has been quiet
// for longer than forgetMs. An entry that still owes a wait is kept however old it is. The
// returned pointer stays valid until that entry is erased.
LoginThrottle::Entry *LoginThrottle::find(const std::string &key, qint64 now)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return nullptr;
    if (it->second.next <= now && now - it->second.lastFailure > m_limits.forgetMs) {
        m_entries.erase(it);
        return nullptr;
    }
    return &it->second;
}

qint64 LoginThrottle::reserve(const QString &name, const QString &address, qint64 now)
{
    std::lock_guard guard(m_lock);
    // With baseMs at zero or below, throttling is off: every attempt is answered at once and
    // nothing is recorded.
    if (m_limits.baseMs <= 0)
        return now;
    const std::string source = sourceOf(address);
    Entry *byName = find(nameKey(name, source), now);
    Entry *byAddress = find(addressKey(source), now);
    // The slot is the latest of now and the next time of each key that already has an entry.
    qint64 slot = now;
    for (Entry *e : {byName, byAddress}) {
        if (e)
            slot = std::max(slot, e->next);
    }
    // Too long a queue: the caller refuses this attempt, which then holds no place in it.
    if (slot - now > m_limits.maxMs)
        return slot;
    // The attempts that come after this one queue behind it as if it failed too.
    if (byName)
        byName->next = std::max(byName->next, slot + delayAfter(byName->failures, m_limits.freeByName));
    if (byAddress)
        byAddress->next = std::max(byAddress->next, slot + delayAfter(byAddress->failures, m_limits.freeByAddress));
    return slot;
}

void LoginThrottle::failed(const QString &name, const QString &address, qint64 slot)
{
    std::lock_guard guard(m_lock);
    if (m_limits.baseMs <= 0)
        return;
    // The table is pruned before new keys can be added by the lookups below.
    if (m_entries.size() >= kMaxEntries)
        prune(slot);
    const std::string source = sourceOf(address);
    const struct {
        std::string key;
        int free;
    } keys[] = {{nameKey(name, source), m_limits.freeByName}, {addressKey(source), m_limits.freeByAddress}};
    for (const auto &k : keys) {
        Entry *e = find(k.key, slot);
        // A new entry starts with zero failures and zero times.
        if (!e)
            e = &m_entries[k.key];
        ++e->failures;
        e->lastFailure = slot;
        // For example, a new name entry becomes 1 failure against 3 free, so the delay is 0 and
        // next becomes slot.
        e->next = std::max(e->next, slot + delayAfter(e->failures, k.free));
    }
}

void LoginThrottle::succeeded(const QString &name, const QString &address)
{
    std::lock_guard guard(m_lock);
    // Only the name key of this source is erased; the failures counted against the source itself
    // remain.
    m_entries.erase(nameKey(name, sourceOf(address)));
}

void LoginThrottle::prune(qint64 now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // This is the same expiry test that find applies.
        if (it->second.next <= now && now - it->second.lastFailure > m_limits.forgetMs)
            it = m_entries.erase(it);
        else
            ++it;
    }
    // Still full (a spray from many addresses): forget the quietest half rather than grow.
    if (m_entries.size() >= kMaxEntries) {
        std::vector<qint64> times;
        times.reserve(m_entries.size());
        for (const auto &e : m_entries)
            times.push_back(e.second.lastFailure);
        // The median of the last failure times splits the table. Entries at or before the median
        // whose next time has passed are erased, while entries still owed a wait are kept. When
        // many times are equal, more than half of the entries may go.
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        const qint64 median = times[times.size() / 2];
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second.lastFailure <= median && it->second.next <= now)
                it = m_entries.erase(it);
            else
                ++it;
        }
    }
}

} // namespace ov
