#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <functional>

class QTimer;

// The channels of a simulated motor controller: each keeps a position and moves toward
// its target at its speed. Positions are computed from the time, so nothing ticks while a
// motor runs; one timer only notes when a move reaches its target.
class SimulatedMotor : public QObject
{
    Q_OBJECT
public:
    static constexpr double speedLow = 100;
    static constexpr double speedMiddle = 1000;
    static constexpr double speedHigh = 5000;
    // Far above any real motor; keeps the arithmetic finite.
    static constexpr double maxSpeed = 1e9;
    // A node could name channels without end.
    static constexpr int maxChannels = 1024;

    using Logger = std::function<void(const QString&)>;

    SimulatedMotor(QByteArray name, Logger log, QObject* parent = nullptr);

    // The answer text to a request on the channel, or a null array for a command that is
    // not a motor's.
    QByteArray answer(const QByteArray& channel, const QByteArray& command,
                      const QByteArray& params);

    double position(const QByteArray& channel) const;
    // The position as GetValue answers it.
    QByteArray valueText(const QByteArray& channel) const;
    bool isMoving(const QByteArray& channel) const;

private:
    struct Channel
    {
        double from = 0; // where the current move started, or the position at rest
        double to = 0;
        double speed = speedMiddle;
        qint64 startNs = 0;
        bool moving = false;
    };

    qint64 now() const { return m_clock.nsecsElapsed(); }
    static double positionAt(const Channel& c, qint64 ns);
    static qint64 arrivalNs(const Channel& c);
    // The channel's position now becomes its start, so a move can change course or speed.
    void rebase(const QByteArray& name, Channel& c, qint64 ns);
    void arrive(const QByteArray& name, Channel& c);
    Channel* channel(const QByteArray& name, QByteArray* error);
    QString label(const QByteArray& channel) const;
    static QByteArray format(double position);
    void noteArrivals();
    void scheduleArrival();

    QByteArray m_name;
    Logger m_log;
    QElapsedTimer m_clock;
    QHash<QByteArray, Channel> m_channels;
    QTimer* m_arrival;
};
