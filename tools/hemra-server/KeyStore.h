#pragma once

#include <QByteArray>
#include <QString>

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
        WrongKey
    };

    explicit KeyStore(QString folder);

    QString folder() const { return m_folder; }

    // Checks the key for the given challenge: the key number (challenge mod count).
    Result check(const QByteArray& node, quint32 challenge, const QByteArray& key) const;

    // Node names: not empty, no blank, control character, ">" or "." (they would break the
    // FROM>TO header), and no "/" or backslash, so no name reaches outside the folder.
    static bool isSafeName(QByteArrayView name);

    static QString resultText(Result result);

private:
    QString m_folder;
};
