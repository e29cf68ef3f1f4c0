#include "SimulatedDevice.h"

#include <utility>

SimulatedDevice::SimulatedDevice(QByteArray name)
    : m_name(std::move(name))
{}

QByteArray SimulatedDevice::answer(const QByteArray& channel, const QByteArray& command,
                                   const QByteArray& params)
{
    if (command == "SetValue") {
        if (params.isEmpty())
            return QByteArrayLiteral("Er: SetValue needs a value.");
        bool number = false;
        params.toDouble(&number);
        if (!number)
            return QByteArrayLiteral("Er: SetValue needs a number.");
        m_values.insert(channel, params);
        return QByteArrayLiteral("Ok:");
    }
    if (command == "GetValue")
        return value(channel);
    if (command == "Stop" || command == "SpeedHigh" || command == "SpeedMiddle")
        return QByteArrayLiteral("Ok:");
    if (command == "Hello") {
        const QByteArray me = channel.isEmpty() ? m_name : m_name + '.' + channel;
        return "Hello! I am " + me + ". Nice to meet you!";
    }
    return "Er: Unknown command [" + command + "].";
}

QByteArray SimulatedDevice::value(const QByteArray& channel) const
{
    return m_values.value(channel, QByteArrayLiteral("0"));
}
