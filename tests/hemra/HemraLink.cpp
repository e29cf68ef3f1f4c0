/*
 * Sets up a client, its key file and a peer in a temporary current folder, then leaves the network
 * part to logIn().
 */
#include "HemraLink.h"

#include <QDir>
#include <QFile>

HemraLink::HemraLink(const QByteArray& keys)
    : dir(std::make_unique<QTemporaryDir>())
    , startDir(QDir::currentPath())
    , peer(std::make_unique<ScriptedPeer>())
{
    QDir::setCurrent(dir->path());
    QFile f(QStringLiteral("Wendelor.key"));
    if (f.open(QIODevice::WriteOnly))
        f.write(keys);
    f.close();
    hemra = std::make_unique<Hemra>();
    rec = std::make_unique<HemraRecorder>(*hemra);
}

HemraLink::~HemraLink()
{
    // The recorder goes before the client it refers to, and the old folder is restored before dir
    // removes the temporary one.
    rec.reset();
    hemra.reset();
    peer.reset();
    QDir::setCurrent(startDir);
}

bool HemraLink::logIn()
{
    return dir->isValid() && peer->listen() && peer->logIn(*hemra);
}
