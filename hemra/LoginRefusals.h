#pragma once

#include <QString>
#include <QStringList>

// Whether a refused login is tried again: a name in use may come free, a refusal right after
// a drop we did not ask for may be the server still holding the old connection; a wrong key
// will not change by itself. Neither is tried for ever.
class LoginRefusals
{
public:
    static constexpr int retries = 5;

    struct Decision
    {
        bool retry = false;
        QStringList logs; // red lines for the operator
    };

    // The server's refusal `line` of the login as `name`, with `keyFile` (its absolute path)
    // read; `unaskedDrop`: the last link ended without being asked to.
    Decision refused(const QString& line, const QString& name, const QString& keyFile,
                     bool unaskedDrop);
    // A login went through, or the operator pressed Connect.
    void reset();

private:
    int refusals = 0;
    // Refusals because another live connection holds the name, in a row.
    int inUseRefusals = 0;
};
