/*
 * Decides on each connection attempt from token counts brought up to date only when they are
 * looked at, so no timer runs. admit charges the address's own bucket first, then compares the
 * overall bucket with a floor that depends on that address. loggedIn returns a token to both and
 * marks the address as known, which lowers its floor next time. Refusals are tallied separately
 * until takeRefusals hands them out and starts again from zero.
 */
#include "AcceptLimiter.h"

#include <QHashFunctions>

#include <cstring>

size_t qHash(const AcceptLimiter::Address& address, size_t seed) noexcept
{
    return qHashMulti(seed, address.high, address.low);
}

AcceptLimiter::Address AcceptLimiter::addressOf(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return {0, 0xffff00000000ull | v4};
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    Address a;
    // The first byte ends up highest: ::1 gives high 0 and low 1.
    for (int i = 0; i < 8; ++i) {
        a.high = a.high << 8 | v6[i];
        a.low = a.low << 8 | v6[i + 8];
    }
    return a;
}

QHostAddress AcceptLimiter::hostAddressOf(const Address& address)
{
    if (address.high == 0 && (address.low >> 32) == 0xffff)
        return QHostAddress(quint32(address.low));
    Q_IPV6ADDR v6;
    for (int i = 0; i < 8; ++i) {
        v6[i] = quint8(address.high >> (56 - 8 * i));
        v6[i + 8] = quint8(address.low >> (56 - 8 * i));
    }
    return QHostAddress(v6);
}

void AcceptLimiter::refill(Bucket& bucket, double burst, double perSecond, qint64 nowMs)
{
    // A time that has not advanced adds nothing. At 16 tokens a second, 250 ms add 4, up to the
    // burst.
    if (nowMs > bucket.atMs) {
        bucket.tokens = qMin(burst, bucket.tokens + (nowMs - bucket.atMs) * perSecond / 1000.0);
        bucket.atMs = nowMs;
    }
}

// The pointer goes into the hash, so it holds only until an entry is added or erased; use it
// before the next call.
AcceptLimiter::Bucket* AcceptLimiter::bucketOf(const Address& address, qint64 nowMs)
{
    const auto it = m_addresses.find(address);
    if (it != m_addresses.end()) {
        refill(*it, m_limits.perAddressBurst, m_limits.perAddressPerSecond, nowMs);
        return &*it;
    }
    if (m_addresses.size() >= m_limits.maxAddresses) {
        // Once in a while at most, so a flood from ever new addresses pays no scan each.
        if (m_prunedAtMs >= 0 && nowMs - m_prunedAtMs < 100)
            return nullptr;
        m_prunedAtMs = nowMs;
        // A full bucket is what an address gets anew: forgetting it changes nothing.
        for (auto i = m_addresses.begin(); i != m_addresses.end();) {
            // Refilled before the test, since the stored count dates from the address's last use.
            refill(*i, m_limits.perAddressBurst, m_limits.perAddressPerSecond, nowMs);
            i = i->tokens >= m_limits.perAddressBurst && !i->known ? m_addresses.erase(i)
                                                                   : std::next(i);
        }
        // Then those a login came from, once they are as good as new too.
        for (auto i = m_addresses.begin();
             i != m_addresses.end() && m_addresses.size() >= m_limits.maxAddresses;)
            i = i->tokens >= m_limits.perAddressBurst ? m_addresses.erase(i) : std::next(i);
        if (m_addresses.size() >= m_limits.maxAddresses)
            return nullptr;
    }
    return &*m_addresses.insert(address, Bucket{m_limits.perAddressBurst, nowMs});
}

AcceptLimiter::Verdict AcceptLimiter::admit(const Address& address, qint64 nowMs)
{
    if (!m_started) {
        m_started = true;
        m_overall.atMs = nowMs;
    }
    refill(m_overall, m_limits.overallBurst, m_limits.overallPerSecond, nowMs);
    Bucket* own = bucketOf(address, nowMs);
    // Every attempt costs its address, taken or not, so a flooding address stays empty and
    // never counts as quiet. Addresses not told apart get only what is not kept.
    const bool hadToken = !own || own->tokens >= 1;
    // Judged before this attempt is charged: with a burst of 64, 32 tokens are still quiet.
    const bool quiet = own && own->tokens >= m_limits.perAddressBurst / 2;
    const bool known = own && own->known;
    if (own)
        own->tokens = qMax(0.0, own->tokens - 1);
    if (!hadToken) {
        refuse(address);
        return Verdict::RefusedForAddress;
    }
    // With the default limits the floors are 0, 16 and 32, so a known address needs 1 overall
    // token, a quiet one 17 and the rest 33.
    const double floor = known   ? 0
                         : quiet ? m_limits.keptForKnown
                                 : m_limits.keptForKnown + m_limits.keptForQuiet;
    // An attempt refused here has paid from its own bucket but takes nothing from the overall one.
    if (m_overall.tokens < floor + 1) {
        refuse(address);
        return Verdict::RefusedOverall;
    }
    m_overall.tokens -= 1;
    return Verdict::Accept;
}

void AcceptLimiter::loggedIn(const Address& address, qint64 nowMs)
{
    refill(m_overall, m_limits.overallBurst, m_limits.overallPerSecond, nowMs);
    m_overall.tokens = qMin(m_limits.overallBurst, m_overall.tokens + 1);
    // Without a bucket the address cannot be marked as known; only the overall token comes back.
    if (Bucket* own = bucketOf(address, nowMs)) {
        own->tokens = qMin(m_limits.perAddressBurst, own->tokens + 1);
        own->known = true;
    }
}

void AcceptLimiter::refuse(const Address& address)
{
    ++m_refusedCount;
    // Bounded like the buckets: beyond that, only the total counts.
    if (m_refused.size() < m_limits.maxAddresses || m_refused.contains(address))
        ++m_refused[address];
}

AcceptLimiter::Refusals AcceptLimiter::takeRefusals()
{
    Refusals r;
    r.count = m_refusedCount;
    r.addresses = int(m_refused.size());
    for (auto it = m_refused.cbegin(); it != m_refused.cend(); ++it) {
        // On a tie the first one met stays, and the hash order decides which that is.
        if (it.value() > r.busiestCount) {
            r.busiest = it.key();
            r.busiestCount = it.value();
        }
    }
    m_refused.clear();
    m_refusedCount = 0;
    return r;
}
