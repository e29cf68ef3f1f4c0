#include "DeliveryLedger.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Clocks of two processes read to the millisecond: an arrival may show a hair before the line.
constexpr qint64 clockSlackMs = 50;
constexpr qint64 lateMs = 1000;
constexpr int examples = 10;

bool isColour(const QColor& c, int r, int g, int b)
{
    return qAbs(c.red() - r) < 40 && qAbs(c.green() - g) < 40 && qAbs(c.blue() - b) < 40;
}

QString key(const QString& target, const QString& command)
{
    return target + u' ' + command;
}

} // namespace

DeliveryLedger::DeliveryLedger(QString motorPrefix)
    : motorPrefix(std::move(motorPrefix))
{}

void DeliveryLedger::noteLog(qint64 at, const QString& text, const QColor& colour)
{
    static const QString head = QStringLiteral("Hemra: ");
    if (!text.startsWith(head))
        return;
    static const QRegularExpression unconfirmed(QStringLiteral(
        "^Hemra: (\\S+) (.*) \\(not confirmed: (?:no answer within ([0-9.]+) s|the link "
        "dropped)\\)$"));
    static const QRegularExpression sentAgain(
        QStringLiteral("^Hemra: (\\S+) (.*) \\(sent again, [0-9.]+ s late\\)$"));
    static const QRegularExpression notSentLine(QStringLiteral("^Hemra: \\S+ .* \\(not sent: "));
    static const QRegularExpression counted(
        QStringLiteral("(\\d+) (?:commands|lines|in all|of them)|(?:count|total|all)[: ]+(\\d+)"));
    const bool red = isColour(colour, 255, 0, 0);
    if (isColour(colour, 0, 0, 0)) {
        const QString rest = text.mid(head.size());
        const qsizetype blank = rest.indexOf(u' ');
        black.append(
            {at, rest.left(blank), blank < 0 ? QString() : rest.mid(blank + 1).simplified()});
        return;
    }
    if (red && notSentLine.match(text).hasMatch()) {
        ++notSent;
        return;
    }
    if (const auto m = sentAgain.match(text); m.hasMatch()) {
        again.append({at, m.captured(1), m.captured(2).simplified()});
        return;
    }
    if (!red || !text.contains(QLatin1String("not confirmed")))
        return;
    if (const auto m = unconfirmed.match(text); m.hasMatch()) {
        const qint64 waitMs = m.captured(3).isEmpty() ? 0 : qint64(m.captured(3).toDouble() * 1000);
        named.append({at, m.captured(1), m.captured(2).simplified(), waitMs, 1});
        return;
    }
    // One line for many: the first and last few by name, and how many in all.
    const auto m = counted.match(text);
    const int count = m.hasMatch() ? qMax(m.captured(1).toInt(), m.captured(2).toInt()) : 5;
    named.append({at, QString(), QString(), 0, qBound(1, count, 100000)});
}

void DeliveryLedger::noteArrival(qint64 at, const QString& target, const QString& command)
{
    arrived.append({at, target, command.simplified()});
}

void DeliveryLedger::noteOwed(const QStringList& targets)
{
    for (const QString& t : targets)
        owed.insert(t.trimmed());
}

QStringList DeliveryLedger::waitingTargets(const QString& labelText)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression waiting(QStringLiteral("(\\d+) Stops? waiting: ([^\\n]*)"));
    QString plain = labelText;
    plain.remove(tags);
    const auto m = waiting.match(plain);
    if (!m.hasMatch())
        return {};
    QStringList out;
    for (const QString& t : m.captured(2).split(u',', Qt::SkipEmptyParts)) {
        const QString target = t.trimmed().section(u' ', 0, 0);
        if (!target.isEmpty() && target != QLatin1String("..."))
            out << target;
    }
    return out;
}

// Which black lines a red line owns up to: each names the latest line of its command that had
// waited its answer time by then and that no other red line named.
QList<int> DeliveryLedger::namedBlackLines() const
{
    QList<int> isNamed(black.size(), 0);
    QHash<QString, QList<int>> byKey;
    for (qsizetype i = 0; i < black.size(); ++i)
        byKey[key(black.at(i).target, black.at(i).command)].append(int(i));
    for (const Named& n : named) {
        if (n.target.isEmpty()) {
            int left = n.count;
            for (qsizetype i = black.size() - 1; i >= 0 && left > 0; --i) {
                if (black.at(i).at <= n.at + clockSlackMs && !isNamed.at(i)) {
                    isNamed[i] = 1;
                    --left;
                }
            }
            continue;
        }
        const QList<int> lines = byKey.value(key(n.target, n.command));
        for (qsizetype k = lines.size() - 1; k >= 0; --k) {
            const int i = lines.at(k);
            if (black.at(i).at <= n.at - n.waitMs + clockSlackMs && !isNamed.at(i)) {
                isNamed[i] = 1;
                break;
            }
        }
    }
    return isNamed;
}

void DeliveryLedger::noteLogin(qint64 at)
{
    logins.append(at);
}

// Which connection a moment falls in: the logins before it.
int DeliveryLedger::epochOf(qint64 at) const
{
    return int(std::upper_bound(logins.cbegin(), logins.cend(), at) - logins.cbegin());
}

DeliveryLedger::Figures DeliveryLedger::settle() const
{
    Figures f;
    f.written = black.size();
    f.notSent = notSent;
    f.sentAgain = again.size();
    const QList<int> isNamed = namedBlackLines();

    // Per target the devices get the lines in the order written; a Stop sent again may come
    // between them.
    QHash<QString, QList<int>> blackOf, arrivedOf, againOf;
    for (qsizetype i = 0; i < black.size(); ++i)
        blackOf[black.at(i).target].append(int(i));
    for (qsizetype i = 0; i < arrived.size(); ++i)
        arrivedOf[arrived.at(i).target].append(int(i));
    for (qsizetype i = 0; i < again.size(); ++i)
        againOf[again.at(i).target].append(int(i));
    QList<int> arrivalOf(black.size(), -1);
    const auto noteExtra = [&f](const Line& a) {
        ++f.extra;
        if (f.extraLines.size() < examples)
            f.extraLines << QStringLiteral("%1 %2 at %3 ms").arg(a.target, a.command).arg(a.at);
    };
    for (auto it = blackOf.cbegin(); it != blackOf.cend(); ++it) {
        const QList<int>& lines = it.value();
        const QList<int> got = arrivedOf.value(it.key());
        const QList<int> resent = againOf.value(it.key());
        QList<bool> resentUsed(resent.size(), false);
        const auto takenAsAgain = [&](const Line& a) {
            for (qsizetype r = 0; r < resent.size(); ++r) {
                const Line& o = again.at(resent.at(r));
                if (!resentUsed.at(r) && o.command == a.command && o.at <= a.at + clockSlackMs) {
                    resentUsed[r] = true;
                    return true;
                }
            }
            return false;
        };
        qsizetype g = 0;
        for (qsizetype k = 0; k < lines.size(); ++k) {
            const int i = lines.at(k);
            const Line& b = black.at(i);
            while (g < got.size()) {
                const Line& a = arrived.at(got.at(g));
                // Everything from here on came over a later connection: this line was lost
                // with its own.
                if (epochOf(a.at) > epochOf(b.at))
                    break;
                if (a.command == b.command && a.at >= b.at - clockSlackMs) {
                    arrivalOf[i] = got.at(g++);
                    break;
                }
                if (takenAsAgain(a)) {
                    ++g;
                    continue;
                }
                // Came before this line was written: nothing the program logged.
                if (a.at < b.at - clockSlackMs) {
                    noteExtra(a);
                    ++g;
                    continue;
                }
                break;
            }
        }
        for (; g < got.size(); ++g) {
            if (!takenAsAgain(arrived.at(got.at(g))))
                noteExtra(arrived.at(got.at(g)));
        }
    }
    // Arrivals at targets the program never logged.
    for (auto it = arrivedOf.cbegin(); it != arrivedOf.cend(); ++it) {
        if (!blackOf.contains(it.key()))
            f.extra += it.value().size() - qMin(it.value().size(), againOf.value(it.key()).size());
    }

    for (qsizetype i = 0; i < black.size(); ++i) {
        const Line& b = black.at(i);
        if (arrivalOf.at(i) >= 0) {
            ++f.arrived;
            const qint64 late = arrived.at(arrivalOf.at(i)).at - b.at;
            const bool motor = b.target.startsWith(motorPrefix);
            if (motor && b.command.startsWith(QLatin1String("SetValue")) && late > lateMs) {
                ++f.movesLate;
                f.latestMoveMs = qMax(f.latestMoveMs, late);
                if (f.lateMoves.size() < examples)
                    f.lateMoves << QStringLiteral("%1 %2 at %3 ms, %4 ms late")
                                       .arg(b.target, b.command)
                                       .arg(b.at)
                                       .arg(late);
            }
            if (motor && b.command == QLatin1String("Stop") && late > lateMs) {
                ++f.stopsLate;
                f.latestStopMs = qMax(f.latestStopMs, late);
            }
        } else if (isNamed.at(i)) {
            ++f.namedRed;
        } else {
            ++f.lost;
            if (f.lostLines.size() < examples)
                f.lostLines << QStringLiteral("%1 %2 at %3 ms").arg(b.target, b.command).arg(b.at);
        }
    }

    // Stops, from what the devices got alone.
    QHash<QString, int> moving; // channel -> arrival index of the move still running
    for (qsizetype i = 0; i < arrived.size(); ++i) {
        const Line& a = arrived.at(i);
        if (!a.target.startsWith(motorPrefix))
            continue;
        if (a.command.startsWith(QLatin1String("SetValue"))) {
            ++f.moves;
            if (moving.contains(a.target))
                ++f.replaced;
            moving[a.target] = int(i);
        } else if (a.command == QLatin1String("Stop") && moving.remove(a.target)) {
            ++f.stopsArrived;
        }
    }
    QList<int> left = moving.values();
    std::sort(left.begin(), left.end());
    for (int i : left) {
        const Line& a = arrived.at(i);
        if (owed.contains(a.target)) {
            ++f.stopsOwed;
            continue;
        }
        ++f.stopsMissing;
        if (f.missingStops.size() < examples)
            f.missingStops
                << QStringLiteral("%1 after [%2] at %3 ms").arg(a.target, a.command).arg(a.at);
    }
    return f;
}
