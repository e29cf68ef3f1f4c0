#include "KeyStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <utility>

namespace {

// Same running time for every key of the same length.
bool equalKeys(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

KeyStore::KeyStore(QString folder)
    : m_folder(std::move(folder))
{}

QStringList KeyStore::readableByOthers() const
{
    QStringList names;
    const QFileInfoList files =
        QDir(m_folder).entryInfoList({QStringLiteral("*.key")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
            names << file.fileName();
    }
    return names;
}

KeyStore::Result KeyStore::check(const QByteArray& node, quint32 challenge,
                                 const QByteArray& key) const
{
    if (!isSafeName(node))
        return Result::NoKeyFile;
    QFile file(QDir(m_folder).filePath(QString::fromLatin1(node) + QStringLiteral(".key")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return Result::NoKeyFile;
    QStringList keys;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    // Every line counts, a blank one too, as the client counts them: otherwise the two
    // choose different key numbers for one challenge.
    QString line;
    while (in.readLineInto(&line))
        keys.append(line.simplified());
    if (keys.isEmpty())
        return Result::NoKeys;
    const QString& chosen = keys.at(qsizetype(challenge % quint32(keys.size())));
    // An empty key would let anyone in under this name.
    if (chosen.isEmpty())
        return Result::EmptyKey;
    // The client sends its key as Latin-1, with "?" for anything outside it.
    return equalKeys(chosen.toLatin1(), key) ? Result::Accepted : Result::WrongKey;
}

bool KeyStore::isSafeName(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

QString KeyStore::resultText(Result result)
{
    switch (result) {
    case Result::Accepted:
        return QStringLiteral("accepted");
    case Result::NoKeyFile:
        return QStringLiteral("no key file");
    case Result::NoKeys:
        return QStringLiteral("empty key file");
    case Result::WrongKey:
        return QStringLiteral("wrong key");
    case Result::EmptyKey:
        return QStringLiteral("the key chosen is a blank line of the key file");
    }
    return {};
}
