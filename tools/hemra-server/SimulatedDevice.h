#pragma once

#include "SimulatedMotor.h"

#include <QByteArray>
#include <QHash>

#include <memory>

// A device node hosted by the server itself: it needs no key and answers the motor and
// shutter commands a configuration sends, on the bare node and on any of its channels.
// A motor controller's channels move (SimulatedMotor); any other device keeps the last
// value it was set to.
class SimulatedDevice
{
public:
    SimulatedDevice(QByteArray name, SimulatedMotor::Logger log);
    ~SimulatedDevice();

    QByteArray name() const { return m_name; }
    bool isMotor() const { return m_motor != nullptr; }
    // Names of motor controllers: their channels move at a speed.
    static bool isMotorName(const QByteArray& name);

    // The answer text (after "@CMD ") to a request on the channel (empty for the bare node).
    QByteArray answer(const QByteArray& channel, const QByteArray& command,
                      const QByteArray& params);

    QByteArray value(const QByteArray& channel) const;

private:
    QByteArray m_name;
    std::unique_ptr<SimulatedMotor> m_motor;
    QHash<QByteArray, QByteArray> m_values;
};
