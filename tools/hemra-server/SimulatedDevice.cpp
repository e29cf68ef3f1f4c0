/*
 * Answers requests to a simulated device. A name with the motor prefix gets a SimulatedMotor,
 * which then handles everything but the greeting; other devices keep one value per channel in
 * m_values. SetValue stores there and value() reads it back, for GetValue too.
 */
#include "SimulatedDevice.h"

#include <utility>

namespace {

// Channels a node may name on a device that only keeps values.
constexpr int maxValues = 1024;

} // namespace

SimulatedDevice::SimulatedDevice(QByteArray name, SimulatedMotor::Logger log)
    : m_name(std::move(name))
{
    if (isMotorName(m_name))
        m_motor = std::make_unique<SimulatedMotor>(m_name, std::move(log));
}

SimulatedDevice::~SimulatedDevice() = default;

bool SimulatedDevice::isMotorName(const QByteArray& name)
{
    return name.startsWith("pm16c");
}

QByteArray SimulatedDevice::answer(const QByteArray& channel, const QByteArray& command,
                                   const QByteArray& params)
{
    if (command == "Hello") {
        const QByteArray me = channel.isEmpty() ? m_name : m_name + '.' + channel;
        return "Hello! I am " + me + ". Nice to meet you!";
    }
    if (m_motor) {
        const QByteArray text = m_motor->answer(channel, command, params);
        // Null, not empty, is the mark of a command the motor does not know; the motor's own
        // errors are passed on as they are.
        if (!text.isNull())
            return text;
        return "Er: Unknown command [" + command + "].";
    }
    if (command == "SetValue") {
        if (params.isEmpty())
            return QByteArrayLiteral("Er: SetValue needs a value.");
        bool number = false;
        params.toDouble(&number);
        if (!number)
            return QByteArrayLiteral("Er: SetValue needs a number.");
        // The limit holds for new channels only: with 1024 stored, a known one can still be set.
        if (!m_values.contains(channel) && m_values.size() >= maxValues)
            return "Er: More than " + QByteArray::number(maxValues) + " channels.";
        // The text is kept as sent, not the parsed number: "1.50" reads back as "1.50".
        m_values.insert(channel, params);
        return QByteArrayLiteral("Ok:");
    }
    if (command == "GetValue")
        return value(channel);
    // What a configuration sends to a motor is taken by any device, so one named for a
    // lab's own node answers as a lab's would.
    if (command == "Stop" || command == "SpeedLow" || command == "SpeedMiddle" ||
        command == "SpeedHigh" || command == "SetSpeed")
        return QByteArrayLiteral("Ok:");
    return "Er: Unknown command [" + command + "].";
}

QByteArray SimulatedDevice::value(const QByteArray& channel) const
{
    if (m_motor) {
        return m_motor->valueText(channel);
    }
    // A channel that was not set yet reads 0 and takes no entry.
    return m_values.value(channel, QByteArrayLiteral("0"));
}
