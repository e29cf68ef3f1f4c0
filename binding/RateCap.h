#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QTimer;

// Axis_Rate_Limit: an axis is evaluated at most once per interval. A change inside the
// interval is held back and its latest value evaluated when the interval, counted from the
// last evaluation, is over.
class RateCap : public QObject
{
    Q_OBJECT

public:
    explicit RateCap(QObject* parent = nullptr);
    ~RateCap() override;

    // 0: no cap. Pending intervals end.
    void setInterval(int ms);
    int interval() const { return rateMs; }
    // The time in ms the cap counts by; a monotonic clock unless a test sets its own.
    void setClock(std::function<qint64()> now);

    // A change of an axis that counts: true when it is evaluated now; false when it is held
    // back, and due() follows for it. The return to rest is never held back.
    bool allows(int padId, const QString& buttonId, bool atRest);
    // Nothing held back of this axis may come later.
    void endInterval(int padId, const QString& buttonId);
    // The ms until the held-back value of this axis is due; -1 when none is.
    int pendingMs(int padId, const QString& buttonId) const;

    void forget(const std::function<bool(int)>& gone);

signals:
    // The held-back value of this axis is to be evaluated now; this counts as its evaluation.
    void due(int padId, QString buttonId);

private:
    struct Slot
    {
        qint64 lastEvaluation = -1;
        QTimer* timer = nullptr;
    };
    void clear();

    int rateMs = 0;
    std::function<qint64()> clock;
    QHash<QString, Slot> axes;
};
