/*
 * Plays written dialogues through LoginExchange without any network and compares the full trace of
 * outcomes and operator lines with the expected one. Each data row gives the key file's contents,
 * whether the connection had dropped unasked before, the steps and the trace. play() feeds the
 * steps in order to a single LoginExchange, so what it remembers between attempts, such as the
 * count of refusals and the name logged in, is under test as well. The helpers build the long
 * repeated rows.
 */
#include "hemra/LoginExchange.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The login on scripted lines: the key a challenge picks, the verdict, the refusals that are
// tried again and those that are not, a missing key file, and a take-over after the login.
class tst_LoginExchange : public QObject
{
    Q_OBJECT

private slots:
    void script_data();
    void script();
};

namespace {

// The steps: "start" a new attempt as W; "take LINE" asks whether LINE is a take-over;
// anything else is a line of the server. What each step does is traced, as are the lines for
// the operator (R red, B black); %K stands for the key file's absolute path.
QStringList play(const QString& keyFile, bool unaskedDrop, const QStringList& steps)
{
    // One object for the whole script: a "start" step begins another attempt on it and does not
    // reset the test's state.
    LoginExchange login;
    QStringList trace;
    // The log callback and the outcomes write to the same list, so the trace also fixes their
    // order: a refusal's line must come before "refused, tried again".
    login.setLog([&](const QString& text, const QColor& c) {
        trace << (c == QColor(Qt::red) ? QStringLiteral("R ") : QStringLiteral("B ")) + text;
    });
    // The first attempt begins here, so a script without a "start" step still has one. A script
    // that opens with "start" begins twice before its first line, which must change nothing.
    login.start(QStringLiteral("W"));
    for (const QString& step : steps) {
        if (step == QLatin1String("start")) {
            login.start(QStringLiteral("W"));
            continue;
        }
        if (step.startsWith(QLatin1String("take "))) {
            // mid(5) cuts off "take ", and the newline is put back because the steps are written
            // without line ends. An empty result means no take-over.
            const QString taken = login.takenOver(step.mid(5).toUtf8() + '\n');
            trace << (taken.isEmpty() ? QStringLiteral("not taken") : QStringLiteral("R ") + taken);
            continue;
        }
        const LoginExchange::Outcome o = login.line(step + u'\n', keyFile, unaskedDrop);
        switch (o.step) {
        case LoginExchange::Step::None:
            trace << QStringLiteral("none");
            break;
        case LoginExchange::Step::Answer:
            trace << QStringLiteral("answer ") + o.answer;
            break;
        case LoginExchange::Step::NoKey:
            trace << QStringLiteral("no key");
            break;
        case LoginExchange::Step::LoggedIn:
            trace << QStringLiteral("logged in");
            break;
        case LoginExchange::Step::Refused:
            trace << (o.retry ? QStringLiteral("refused, tried again")
                              : QStringLiteral("refused, not again"));
            break;
        }
    }
    return trace;
}

// These strings are built in the order they stand in this file, so alreadyLog may use already.
// Keep a string below the ones it is made from.
const QString opening = QStringLiteral("B opening key file [%K]");
const QString sending = QStringLiteral("B sending key [W][********]");
const QString noKey = QStringLiteral(
    "R I have no key to exchange with Hemra. Put the key file [%K] (Key_File_Name in the "
    "configuration) in place: a plain text file with one key per line, as given by the "
    "administrator of the Hemra server.");
const QString inUse =
    QStringLiteral("System>W Er: Login refused: W is in use by a live connection from 127.0.0.1.");
// For a name in use the operator reads only the reason, while alreadyLog below repeats the
// server's whole line, "System>W Er: " included.
const QString inUseLog =
    QStringLiteral("R Hemra refused the login: W is in use by a live connection from 127.0.0.1.");
const QString already = QStringLiteral("System>W Er: Login refused: W is already connected.");
const QString alreadyLog = QStringLiteral("R Hemra refused the login: ") + already;

// `n` attempts refused with `line`.
QStringList refusedAttempts(int n, const QString& line)
{
    QStringList out;
    // The challenge is 1, which picks the second of the keys a, b and c. That is why triedAgain()
    // expects "answer W b".
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("start") << QStringLiteral("1") << line;
    return out;
}

// What `n` attempts refused that are tried again trace, each with its refusal's line.
QStringList triedAgain(int n, const QString& log)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << opening << sending << QStringLiteral("answer W b") << log
            << QStringLiteral("refused, tried again");
    return out;
}

} // namespace

void tst_LoginExchange::script_data()
{
    QTest::addColumn<QByteArray>("keys"); // "-": no key file
    QTest::addColumn<bool>("unaskedDrop");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("trace");

    const QByteArray abc("a\nb\nc\n");
    // Three keys and the challenge 4: 4 % 3 is 1, counted from 0, so b is sent.
    QTest::newRow("the challenge picks a key, Ok logs in")
        << abc << false << QStringList{"4", "System>W Ok: welcome"}
        << QStringList{opening, sending, "answer W b", "logged in"};
    // In C++ -1 % 3 is -1, which is no index. The expected c is index 2, so the remainder has to
    // be wrapped into 0 to 2.
    QTest::newRow("a negative challenge still picks a key")
        << abc << false << QStringList{"-1", "System>W Ok:"}
        << QStringList{opening, sending, "answer W c", "logged in"};
    QTest::newRow("a challenge that is no number picks the first")
        << abc << false << QStringList{"hello", "System>W Ok:"}
        << QStringList{opening, sending, "answer W a", "logged in"};
    // Once logged in, even a refusal or a number, which would be a challenge before, must give
    // "none" and log nothing.
    QTest::newRow("after the login its lines are not the login's")
        << abc << false << QStringList{"0", "System>W Ok:", "System>W Er: Login refused: x", "7"}
        << QStringList{opening, sending, "answer W a", "logged in", "none", "none"};
    QTest::newRow("Ok for another name is a refusal")
        << abc << false << QStringList{"0", "System>Other Ok:"}
        << QStringList{opening, sending, "answer W a",
                       "R Hemra refused the login: System>Other Ok:", "refused, not again"};
    // The drop flag is set here, yet the attempt ends without a retry. Unlike the empty file in
    // the next row, a missing one also logs that it can't be opened.
    QTest::newRow("no key file: the attempt ends")
        << QByteArray("-") << true << QStringList{"0"}
        << QStringList{opening, "R Can't open key file [%K]", noKey, "no key"};
    QTest::newRow("an empty key file: the attempt ends")
        << QByteArray() << true << QStringList{"0"} << QStringList{opening, noKey, "no key"};
    // The drop flag is true, which makes other refusals repeat, so this row shows that the wrong
    // key overrides it.
    QTest::newRow("a wrong key is never tried again")
        << abc << true << QStringList{"0", "System>W Er: Login refused: wrong key."}
        << QStringList{opening,
                       sending,
                       "answer W a",
                       "R Hemra refused the login: System>W Er: Login refused: wrong key.",
                       "R Compare the key file %K with the server's copy for node W (W.key in "
                       "the server's key folder): they must hold the same keys.",
                       "refused, not again"};
    QTest::newRow("refused without a drop before: not tried again")
        << abc << false << refusedAttempts(1, already)
        << QStringList{opening, sending, "answer W b", alreadyLog, "refused, not again"};
    // Six refusals: the first five are tried again, the sixth adds the closing line and ends it.
    // The same refusal without a drop, in the row above, ends at once.
    QTest::newRow("refused after a drop: tried again 5 times")
        << abc << true << refusedAttempts(6, already)
        << (triedAgain(5, alreadyLog) +
            QStringList{opening, sending, "answer W b", alreadyLog,
                        "R Hemra refused the login 6 times after the connection was lost: not "
                        "trying again; press Connect to try once more.",
                        "refused, not again"});
    // The drop flag is false: a name in use is tried again on its own account, with the same limit
    // but another closing line.
    QTest::newRow("the name in use: tried again 5 times")
        << abc << false << refusedAttempts(6, inUse)
        << (triedAgain(5, inUseLog) +
            QStringList{opening, sending, "answer W b", inUseLog,
                        "R Hemra refused the login 6 times, the name being in use: not trying "
                        "again; press Connect to try once more.",
                        "refused, not again"});
    // Five refusals use up the retries. Were the count not cleared by the login, the refusal after
    // it would be the sixth and final; instead it is tried again.
    QTest::newRow("a login counts the refusals afresh")
        << abc << false
        << (refusedAttempts(5, inUse) + QStringList{"start", "1", "System>W Ok:"} +
            refusedAttempts(1, inUse))
        << (triedAgain(5, inUseLog) + QStringList{opening, sending, "answer W b", "logged in"} +
            triedAgain(1, inUseLog));
    // The first take comes before the login and is ignored. Afterwards another name, another
    // message and a sender other than System are each ignored too, and only the last line, System
    // to W with _TakenOver, counts.
    QTest::newRow("taken over after the login")
        << abc << false
        << QStringList{"take System>W _TakenOver 10.0.0.5",
                       "0",
                       "System>W Ok:",
                       "take System>Other _TakenOver 10.0.0.5",
                       "take System>W Hello",
                       "take Evil>W _TakenOver 10.0.0.6",
                       "take System>W _TakenOver 10.0.0.5"}
        << QStringList{"not taken",
                       opening,
                       sending,
                       "answer W a",
                       "logged in",
                       "not taken",
                       "not taken",
                       "not taken",
                       "R Taken over by a login from 10.0.0.5: not connecting again by itself."};
    // The second start has had no Ok yet, so a take-over line that fitted the earlier login must
    // not match.
    QTest::newRow("a new attempt forgets the last login's name")
        << abc << false << QStringList{"0", "System>W Ok:", "start", "take System>W _TakenOver x"}
        << QStringList{opening, sending, "answer W a", "logged in", "not taken"};
}

void tst_LoginExchange::script()
{
    QFETCH(QByteArray, keys);
    QFETCH(bool, unaskedDrop);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, trace);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyFile = dir.filePath(QStringLiteral("W.key"));
    // "-" leaves the file absent, while an empty array still creates an empty file: two cases with
    // different traces.
    if (keys != "-") {
        QFile f(keyFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(keys);
    }
    QStringList expected;
    // replace() changes the string in place, hence the copy of the const entry. The path is known
    // only now, as the directory is made per row.
    for (const QString& t : trace)
        expected << QString(t).replace(QLatin1String("%K"), keyFile);
    // Whole lists are compared, so an extra, missing or misplaced line fails the row.
    QCOMPARE(play(keyFile, unaskedDrop, steps), expected);
}

QTEST_GUILESS_MAIN(tst_LoginExchange)
#include "tst_LoginExchange.moc"
