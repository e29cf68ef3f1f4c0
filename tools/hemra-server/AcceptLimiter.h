#pragma once

#include <QHash>
#include <QHostAddress>
#include <QtGlobal>

// Whether a new connection is taken, decided before anything is built or logged for it: a
// token bucket for each peer address and one for all. A connection that logs in gives its
// tokens back, so the buckets bound only connections that never log in. The last tokens of
// the overall bucket are kept for addresses that are not flooding, and the very last for
// addresses that a login came from. Times are milliseconds of a clock the caller keeps.
class AcceptLimiter
{
public:
    struct Limits
    {
        double perAddressBurst = 64;
        double perAddressPerSecond = 16;
        double overallBurst = 128;
        double overallPerSecond = 64;
        // Overall tokens kept for addresses a login came from, and above those the tokens
        // kept for them and for quiet addresses (at least half their own bucket left).
        double keptForKnown = 16;
        double keptForQuiet = 16;
        // Addresses remembered at once; a full bucket is forgotten first.
        int maxAddresses = 4096;
    };

    // An IPv4 or IPv6 address as two numbers: no allocation per connection.
    struct Address
    {
        quint64 high = 0;
        quint64 low = 0;
        friend bool operator==(const Address&, const Address&) = default;
    };
    static Address addressOf(const QHostAddress& address);
    static QHostAddress hostAddressOf(const Address& address);

    enum class Verdict
    {
        Accept,
        RefusedForAddress,
        RefusedOverall
    };

    AcceptLimiter() = default;
    explicit AcceptLimiter(const Limits& limits)
        : m_limits(limits)
    {}

    Verdict admit(const Address& address, qint64 nowMs);
    // A connection from address logged in: its tokens come back.
    void loggedIn(const Address& address, qint64 nowMs);

    struct Refusals
    {
        qint64 count = 0;
        int addresses = 0;
        Address busiest;
        qint64 busiestCount = 0;
    };
    // What was refused since the last call.
    Refusals takeRefusals();
    int addressesKnown() const { return int(m_addresses.size()); }

private:
    struct Bucket
    {
        double tokens = 0;
        qint64 atMs = 0;
        bool known = false;
    };
    static void refill(Bucket& bucket, double burst, double perSecond, qint64 nowMs);
    // The bucket of address, or null when none can be kept for it.
    Bucket* bucketOf(const Address& address, qint64 nowMs);
    void refuse(const Address& address);

    Limits m_limits;
    Bucket m_overall{m_limits.overallBurst, 0};
    bool m_started = false;
    QHash<Address, Bucket> m_addresses;
    qint64 m_prunedAtMs = -1;
    QHash<Address, qint64> m_refused;
    qint64 m_refusedCount = 0;
};

size_t qHash(const AcceptLimiter::Address& address, size_t seed = 0) noexcept;
