#pragma once

#include "hemra/LoginRefusals.h"

#include <QByteArray>
#include <QColor>
#include <QString>

#include <functional>

// The login once the connection is open: the server's first line is the challenge, answered
// with the key it picks from the key file; its next line is the verdict, "Ok:" for our name or
// a refusal, which LoginRefusals judges. Lines and the key file come from the caller.
class LoginExchange
{
public:
    using Log = std::function<void(const QString& text, const QColor& color)>;

    enum class Step
    {
        None,     // the login is through: the line is not part of it
        Answer,   // write `answer`
        NoKey,    // the key file gave no key: the attempt ends, not tried again
        LoggedIn, // the server took our name
        Refused   // the server refused: the connection ends; `retry` tells what follows
    };
    struct Outcome
    {
        Step step = Step::None;
        QString answer;
        bool retry = false;
    };

    void setLog(Log log) { logTo = std::move(log); }
    // A new attempt as `name`: the challenge is awaited.
    void start(const QString& name);
    // One line of the server; `keyFile` as the strip names it now, `unaskedDrop`: the last
    // link ended without being asked to.
    Outcome line(const QString& line, const QString& keyFile, bool unaskedDrop);
    // After the login, the red line for the server's word that a login from elsewhere took
    // our name; empty for any other line.
    QString takenOver(const QByteArray& raw) const;
    // A login went through, or the operator pressed Connect: refusals count afresh.
    void reset() { refusals.reset(); }

private:
    enum class Phase
    {
        Challenge,
        Verdict,
        Done
    };
    void log(const QString& text, const QColor& color) const;

    Log logTo;
    QString name;
    QByteArray takenOverHead;
    Phase phase = Phase::Challenge;
    LoginRefusals refusals;
};
