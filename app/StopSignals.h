#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the event loop (self-pipe), so that a
// terminal closing or a kill ends the program through its normal path, which stops the
// motors first. A signal that the parent left ignored (as nohup does) stays ignored.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    bool isValid() const { return notifier != nullptr; }
    // The signals this watcher took over.
    const QList<int>& watched() const { return taken; }

signals:
    void stopRequested(int signalNumber);

private slots:
    void readSignal();

private:
    QSocketNotifier* notifier = nullptr;
    QList<int> taken;
};
