#pragma once

#include "HemraRecorder.h"
#include "ScriptedPeer.h"
#include "hemra/Hemra.h"

#include <QTemporaryDir>

#include <memory>

// A client logged in to a scripted peer, inside a temporary current folder holding its key
// file, with a recorder on all its signals.
class HemraLink
{
public:
    explicit HemraLink(const QByteArray& keys = "key-1\n");
    ~HemraLink();
    HemraLink(const HemraLink&) = delete;
    HemraLink& operator=(const HemraLink&) = delete;

    // Connects and logs in; the peer's lines are empty afterwards.
    bool logIn();

    std::unique_ptr<QTemporaryDir> dir;
    QString startDir;
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<Hemra> hemra;
    std::unique_ptr<HemraRecorder> rec;
};
