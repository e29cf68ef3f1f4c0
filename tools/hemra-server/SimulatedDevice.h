#pragma once

#include <QByteArray>
#include <QHash>

// A device node hosted by the server itself: it needs no key and answers a few motor and
// shutter commands on the bare node and on any of its channels.
class SimulatedDevice
{
public:
    explicit SimulatedDevice(QByteArray name);

    QByteArray name() const { return m_name; }

    // The answer text (after "@CMD ") to a request on the channel (empty for the bare node).
    QByteArray answer(const QByteArray& channel, const QByteArray& command,
                      const QByteArray& params);

    QByteArray value(const QByteArray& channel) const;

private:
    QByteArray m_name;
    QHash<QByteArray, QByteArray> m_values;
};
