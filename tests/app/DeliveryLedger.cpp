/*
 * Turns time-stamped log lines, device arrivals and logins into a balance of what was sent against
 * what came. The note methods sort and append their input, and settle() does the matching from
 * those lists without changing them, so it can be called again after more input. The matching
 * leans on lists filled in time order. Red lines first claim black lines, then black lines are
 * paired with arrivals per target, then late and refused answers look for their arrival, and last
 * the Stops are counted from the arrivals alone.
 */
#include "DeliveryLedger.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Clocks of two processes read to the millisecond: an arrival may show a hair before the line.
constexpr qint64 clockSlackMs = 50;
constexpr qint64 lateMs = 1000;
constexpr int examples = 10;

// A channel may be off by up to 39: (230, 30, 10) still reads as red, (215, 0, 0) does not.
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

// The colour decides first, then the wording. A black line is taken as a command without trying a
// pattern; resends and late answers are looked for in any other colour, refusals and unconfirmed
// commands in red alone. A line that fits one form returns at once, so it is not counted again
// under a later one.
void DeliveryLedger::noteLog(qint64 at, const QString& text, const QColor& colour)
{
    static const QString head = QStringLiteral("Hemra: ");
    if (!text.startsWith(head))
        return;
    static const QRegularExpression unconfirmed(QStringLiteral(
        "^Hemra: (\\S+) (.*) \\(not confirmed: (?:no answer within ([0-9.]+) s|the link "
        "dropped)\\)$"));
    static const QRegularExpression inServerWords(
        QStringLiteral("^Hemra: (\\S+) (.*) \\(not confirmed: Hemra says \"(.*)\"\\)$"));
    static const QRegularExpression notDelivered(
        QStringLiteral("^Hemra: \\S+ .* \\(not delivered: Hemra says \""));
    static const QRegularExpression sentAgain(
        QStringLiteral("^Hemra: (\\S+) (.*) \\(sent again, [0-9.]+ s late\\)$"));
    static const QRegularExpression notSentLine(QStringLiteral("^Hemra: \\S+ .* \\(not sent: "));
    static const QRegularExpression counted(
        QStringLiteral(" \\((\\d+) commands not confirmed: the link dropped\\)$"));
    static const QRegularExpression late(
        QStringLiteral("^Hemra: (\\S+) (.*) \\((?:confirmed ([0-9.]+) s late|answered ([0-9.]+) s "
                       "late: Er:.*)\\)$"));
    static const QRegularExpression refusal(
        QStringLiteral("^Hemra: (\\S+) (.*) refused: Er:.*; the motor may still be moving$"));
    const bool red = isColour(colour, 255, 0, 0);
    if (isColour(colour, 0, 0, 0)) {
        const QString rest = text.mid(head.size());
        const qsizetype blank = rest.indexOf(u' ');
        // Without a blank in the rest, indexOf() gives -1 and left(-1) returns the whole string,
        // so the line becomes a target with an empty command. simplified() folds runs of blanks
        // here and in noteArrival(), so spacing alone cannot keep a line from its arrival.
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
    // An answer after all: the command was written at most its lateness before, rounded to
    // a tenth.
    if (const auto m = late.match(text); m.hasMatch()) {
        // Only one of the two number groups takes part in a match, so an empty group 3 means the
        // Er: form.
        const bool er = m.captured(3).isEmpty();
        ++(er ? lateEr : confirmedLate);
        const double s = (er ? m.captured(4) : m.captured(3)).toDouble();
        // "confirmed 2.5 s late" gives a window of 2500 + 100 = 2600 ms. Without the extra tenth,
        // a lateness rounded down in the text could leave the true arrival just outside.
        answered.append({at, m.captured(1), m.captured(2).simplified(), qint64(s * 1000) + 100,
                         er ? QStringLiteral("answered late") : QStringLiteral("confirmed late")});
        return;
    }
    if (!red)
        return;
    if (const auto m = refusal.match(text); m.hasMatch()) {
        ++stopsRefused;
        if (refusedLines.size() < examples)
            refusedLines << QStringLiteral("%1 at %2 ms").arg(text.left(160)).arg(at);
        // A refusal comes at most the longest answer time after its Stop was written.
        answered.append(
            {at, m.captured(1), m.captured(2).simplified(), 61000, QStringLiteral("refused")});
        return;
    }
    // Counted only: nothing goes into `named`, so this line does not own up to a black line.
    if (notDelivered.match(text).hasMatch()) {
        ++serverEr;
        return;
    }
    if (const auto m = inServerWords.match(text); m.hasMatch()) {
        ++serverEr;
        named.append({at, m.captured(1), m.captured(2).simplified(), 0, 1, Why::Server});
        return;
    }
    if (!text.contains(QLatin1String("not confirmed")))
        return;
    if (const auto m = unconfirmed.match(text); m.hasMatch()) {
        const bool timeout = !m.captured(3).isEmpty();
        // "no answer within 2.5 s" gives 2500. namedBlackLines() uses it to pass over a repeat of
        // the command written too recently to have timed out. A dropped link has no such wait.
        const qint64 waitMs = timeout ? qint64(m.captured(3).toDouble() * 1000) : 0;
        named.append({at, m.captured(1), m.captured(2).simplified(), waitMs, 1,
                      timeout ? Why::Timeout : Why::Dropped});
        return;
    }
    // One line for many: the first and last few by name, and how many in all.
    if (const auto m = counted.match(text); m.hasMatch()) {
        // The empty target marks a line that names by count. toInt() gives 0 for a number too
        // large for an int, and the lower bound makes that 1.
        named.append(
            {at, QString(), QString(), 0, qBound(1, m.captured(1).toInt(), 100000), Why::Dropped});
        return;
    }
    // Of no form the program writes: it names nothing, so what it meant shows as lost.
    ++unread;
    if (unreadLines.size() < examples)
        unreadLines << text.left(120);
}

void DeliveryLedger::noteArrival(qint64 at, const QString& target, const QString& command)
{
    arrived.append({at, target, command.simplified()});
}

void DeliveryLedger::noteOwed(const QStringList& targets)
{
    // Trimmed and gathered in a set, so a target listed by several instances is held once.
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
        // An entry may carry more after its target, so just the first word is kept: "2 Stops
        // waiting: A 3 s, B, ..." gives A and B. The number in front is not compared with the
        // list.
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
    // 0 can stand for unnamed because Why starts at 1.
    QList<int> isNamed(black.size(), 0);
    QHash<QString, QList<int>> byKey;
    for (qsizetype i = 0; i < black.size(); ++i)
        byKey[key(black.at(i).target, black.at(i).command)].append(int(i));
    for (const Named& n : named) {
        if (n.target.isEmpty()) {
            int left = n.count;
            // Goes back from the newest black line, whatever its target, and skips those already
            // named: a count of 3 takes the three latest unnamed lines written by then. If fewer
            // are left, the remainder names nothing.
            for (qsizetype i = black.size() - 1; i >= 0 && left > 0; --i) {
                if (black.at(i).at <= n.at + clockSlackMs && !isNamed.at(i)) {
                    isNamed[i] = int(n.why);
                    --left;
                }
            }
            continue;
        }
        const QList<int> lines = byKey.value(key(n.target, n.command));
        for (qsizetype k = lines.size() - 1; k >= 0; --k) {
            const int i = lines.at(k);
            // For a red line at 10000 ms that waited 2500 ms, the black line must be from 7550 ms
            // or earlier. When none fits, the red line names nothing.
            if (black.at(i).at <= n.at - n.waitMs + clockSlackMs && !isNamed.at(i)) {
                isNamed[i] = int(n.why);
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
    // A binary search, so the logins must be in rising order. With logins at 1000 and 5000, the
    // moment 4999 falls in connection 1 and 5000 in connection 2; 0 means before the first login.
    return int(std::upper_bound(logins.cbegin(), logins.cend(), at) - logins.cbegin());
}

// A black line ends as exactly one of arrived, namedRed or lost, so these three add up to written.
// Arrival goes first: a line named red that did arrive counts as arrived.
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
        // Has a side effect: a true result uses up the resend, so one orange line accounts for one
        // arrival at most. Asking this before trying the black line itself would spend a resend on
        // an ordinary arrival.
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
        // Both lists are walked once, forwards. With lines A, B, C and arrivals A, C, line B meets
        // C, leaves it in place and stays without an arrival; line C then takes it. `g` moves on
        // only when an arrival is paired, put down to a resend or counted as extra.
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
                // Another command, not older than this line: it may belong to a later line, so it
                // stays at `g`.
                break;
            }
        }
        // No black line is left to pair with, so what remains is a resend or an extra.
        for (; g < got.size(); ++g) {
            if (!takenAsAgain(arrived.at(got.at(g))))
                noteExtra(arrived.at(got.at(g)));
        }
    }
    // Arrivals at targets the program never logged.
    for (auto it = arrivedOf.cbegin(); it != arrivedOf.cend(); ++it) {
        // Compares numbers only, not commands: 5 arrivals and 2 resends at such a target add 3.
        // qMin() keeps the sum from falling when resends outnumber arrivals. These extras get no
        // entry in extraLines.
        if (!blackOf.contains(it.key()))
            f.extra += it.value().size() - qMin(it.value().size(), againOf.value(it.key()).size());
    }

    for (qsizetype i = 0; i < black.size(); ++i) {
        const Line& b = black.at(i);
        if (arrivalOf.at(i) >= 0) {
            ++f.arrived;
            // The comparison adds 1 or 0. A line the server named but that arrived is counted here
            // and not in namedServer.
            f.serverNamedArrived += isNamed.at(i) == int(Why::Server);
            // Can be as low as -50, since the pairing allows for clock slack. The tests below are
            // strict, so exactly 1000 ms is not late.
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
            f.namedTimeout += isNamed.at(i) == int(Why::Timeout);
            f.namedDropped += isNamed.at(i) == int(Why::Dropped);
            f.namedServer += isNamed.at(i) == int(Why::Server);
        } else {
            ++f.lost;
            if (f.lostLines.size() < examples)
                f.lostLines << QStringLiteral("%1 %2 at %3 ms").arg(b.target, b.command).arg(b.at);
        }
    }

    // Every answer that came after all needs its arrival: one each, within its time.
    f.confirmedLate = confirmedLate;
    f.lateEr = lateEr;
    f.serverEr = serverEr;
    f.stopsRefused = stopsRefused;
    f.refusedLines = refusedLines;
    f.unread = unread;
    f.unreadLines = unreadLines;
    {
        // Independent of the pairing above: an arrival already given to a black line may also back
        // an answer, while `used` keeps two answers from sharing one arrival.
        QHash<QString, QList<int>> arrivalsOf;
        for (qsizetype i = 0; i < arrived.size(); ++i)
            arrivalsOf[key(arrived.at(i).target, arrived.at(i).command)].append(int(i));
        QList<bool> used(arrived.size(), false);
        QList<Answered> inOrder = answered;
        // The earliest answer picks first and takes the earliest arrival in its window, which
        // leaves later arrivals to later answers.
        std::stable_sort(inOrder.begin(), inOrder.end(),
                         [](const Answered& a, const Answered& b) { return a.at < b.at; });
        for (const Answered& a : inOrder) {
            bool found = false;
            for (int i : arrivalsOf.value(key(a.target, a.command))) {
                const qint64 t = arrived.at(i).at;
                // An answer at 10000 ms with a window of 2600 ms accepts arrivals from 7350 to
                // 10050 ms.
                if (!used.at(i) && t >= a.at - a.withinMs - clockSlackMs &&
                    t <= a.at + clockSlackMs) {
                    used[i] = true;
                    found = true;
                    break;
                }
            }
            if (found)
                continue;
            ++f.answeredNotArrived;
            if (f.unarrivedAnswers.size() < examples)
                f.unarrivedAnswers << QStringLiteral("%1 %2 %3 at %4 ms")
                                          .arg(a.target, a.command, a.what)
                                          .arg(a.at);
        }
    }

    // Stops, from what the devices got alone.
    QHash<QString, int> moving; // channel -> arrival index of the move still running
    // A move ends as replaced, stopped, owed or missing, so moves equals replaced + stopsArrived +
    // stopsOwed + stopsMissing. This holds only with the arrivals noted in order.
    for (qsizetype i = 0; i < arrived.size(); ++i) {
        const Line& a = arrived.at(i);
        if (!a.target.startsWith(motorPrefix))
            continue;
        if (a.command.startsWith(QLatin1String("SetValue"))) {
            ++f.moves;
            if (moving.contains(a.target))
                ++f.replaced;
            // The newer move takes over the debt: two moves and then one Stop give 2 moves, 1
            // replaced and 1 Stop arrived.
            moving[a.target] = int(i);
        } else if (a.command == QLatin1String("Stop") && moving.remove(a.target)) {
            // remove() is false when no move was running on the channel, so a second Stop in a row
            // is not counted.
            ++f.stopsArrived;
        }
    }
    QList<int> left = moving.values();
    // QHash returns its values in no fixed order. Sorting the indices makes the examples the
    // earliest moves left and the report repeatable.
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
