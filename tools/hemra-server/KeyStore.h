#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Key files of the nodes, one "NODE.key" per node in one folder, read afresh at each login
// so that edits take effect without a restart.
class KeyStore
{
public:
    enum class Result
    {
        Accepted,
        NoKeyFile,
        NoKeys,
        WrongKey,
        // The key number chosen is a blank line: refused whatever was sent.
        EmptyKey
    };

    explicit KeyStore(QString folder);

    QString folder() const { return m_folder; }

    // Checks the key for the given challenge: the key number (challenge mod count), every
    // line of the file counting, a blank one too.
    Result check(const QByteArray& node, quint32 challenge, const QByteArray& key) const;

    // Node names: ASCII letters, digits, "_" and "-", at least one; nothing that could break
    // a FROM>TO header or reach outside the folder.
    static bool isSafeName(QByteArrayView name);

    static QString resultText(Result result);

    // Key files that users other than the owner can read.
    QStringList readableByOthers() const;

private:
    QString m_folder;
};
