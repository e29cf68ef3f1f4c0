#pragma once

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// What the program claims it sent, held against what the devices got.
//
// The program's log gives the claims: a black "Hemra: TARGET COMMAND" line is a command
// written; a red "... (not confirmed: ...)" line (no answer in time, the link dropped, or the
// server's own Er: words), or one red line naming several of them with their count, owns up to
// commands that may not have arrived; an orange "... (sent again, N.N s late)" line is a Stop
// written once more. Answers that come after all ("confirmed N.N s late", "answered N.N s
// late: Er: ...") and refused Stops are counted, and each must have its arrival at the device.
// The devices' log (the server's) gives the arrivals, in order. A black line that never
// arrived and that no red line names is lost.
//
// Stops are counted from the devices' side alone: every move that reached a motor channel
// owes that channel a Stop. It is paid by the next Stop that arrives there, carried by a newer
// move, or owned up to by an instance that gave up with it still waiting.
class DeliveryLedger
{
public:
    struct Line
    {
        qint64 at = 0;
        QString target;
        QString command;
    };

    struct Figures
    {
        qint64 written = 0;            // black lines
        qint64 arrived = 0;            // of those, arrived at their device
        qint64 namedRed = 0;           // not arrived, and named red
        qint64 namedTimeout = 0;       // of those, named for no answer in time
        qint64 namedDropped = 0;       // named when the link dropped
        qint64 namedServer = 0;        // named in the server's words ("Hemra says ...")
        qint64 lost = 0;               // not arrived, not named
        qint64 notSent = 0;            // red "(not sent: ...)" lines: never written
        qint64 sentAgain = 0;          // orange lines
        qint64 extra = 0;              // arrivals that match no line the program logged
        qint64 confirmedLate = 0;      // "(confirmed N.N s late)" lines
        qint64 lateEr = 0;             // "(answered N.N s late: Er: ...)" lines
        qint64 serverEr = 0;           // lines in the server's words, named or already named
        qint64 stopsRefused = 0;       // "... refused: Er: ...; the motor may still be moving"
        qint64 answeredNotArrived = 0; // answers of those three kinds the devices never got
        qint64 serverNamedArrived = 0; // named in the server's words, and arrived all the same
        qint64 unread = 0;             // red "not confirmed" lines of no known form
        qint64 moves = 0;              // moves that reached a motor channel
        qint64 replaced = 0;           // of those, carried on by a newer move before any Stop
        qint64 stopsArrived = 0;
        qint64 stopsOwed = 0; // still due, and in the waiting list of an instance that gave up
        qint64 stopsMissing = 0;
        qint64 movesLate = 0; // moves that arrived more than 1 s after their black line
        qint64 latestMoveMs = 0;
        qint64 stopsLate = 0;
        qint64 latestStopMs = 0;
        QStringList lostLines;        // a few, for the report
        QStringList missingStops;     // a few, for the report
        QStringList lateMoves;        // a few, for the report
        QStringList extraLines;       // a few, for the report
        QStringList refusedLines;     // a few, for the report
        QStringList unarrivedAnswers; // a few, for the report
        QStringList unreadLines;      // a few, short, for the report

        qint64 stopsDue() const { return moves - replaced; }
    };

    // motorPrefix: targets starting with it are motor channels ("pm16c04-4.").
    explicit DeliveryLedger(QString motorPrefix);

    // One line of the program's log, at a time in milliseconds on the caller's clock.
    void noteLog(qint64 at, const QString& text, const QColor& colour);
    // One command as the device got it, at a time on the same clock; in order.
    void noteArrival(qint64 at, const QString& target, const QString& command);
    // A login of the program, on the same clock, in order: a line can only arrive over the
    // connection it was written to, so a line lost with one connection never takes the arrival
    // of the same command written after the next login.
    void noteLogin(qint64 at);
    // The targets an instance that gave up still listed as waiting for their Stop.
    void noteOwed(const QStringList& targets);

    Figures settle() const;

    const QList<Line>& blackLines() const { return black; }
    const QList<Line>& arrivals() const { return arrived; }

    // "N Stops waiting: A, B" (a label's text, rich or plain) to its targets; empty otherwise.
    static QStringList waitingTargets(const QString& labelText);

private:
    enum class Why
    {
        Timeout = 1,
        Dropped,
        Server
    };
    struct Named
    {
        qint64 at = 0;
        QString target, command; // empty for a line naming several by count
        qint64 waitMs = 0;       // the answer time the line waited, 0 for a drop
        int count = 1;
        Why why = Why::Dropped;
    };
    // An answer that came: confirmed late, Er: late, or a refused Stop. `withinMs`: how long
    // before the line the command was written at the earliest.
    struct Answered
    {
        qint64 at = 0;
        QString target, command;
        qint64 withinMs = 0;
        QString what;
    };

    // Per black line: 0, or the Why of the red line that named it.
    QList<int> namedBlackLines() const;
    int epochOf(qint64 at) const;

    QString motorPrefix;
    QList<Line> black;
    QList<Line> again;
    QList<Line> arrived;
    QList<Named> named;
    QList<Answered> answered;
    qint64 confirmedLate = 0, lateEr = 0, serverEr = 0, stopsRefused = 0, unread = 0;
    QStringList refusedLines, unreadLines;
    QSet<QString> owed;
    QList<qint64> logins;
    qint64 notSent = 0;
};
