#pragma once

#include <QList>

// The X server's keyboard, asked on the toolkit's own connection. Everything answers false
// when the program does not run on X.
class XKeys
{
public:
    // Asks the server to send a held key's repeats as presses alone, so that a release is the
    // key coming up and nothing else. False where the server cannot.
    // Turned off again, the toolkit gets the release and press pairs it expects by default.
    static bool setDetectableAutoRepeat(bool on);
    // Whether it is on now (the toolkit may have asked for it itself).
    static bool detectableAutoRepeat();
    // The key codes of every key down now, and their keysyms (both levels of the first
    // group).
    static bool keysDown(QList<quint32>* codes, QList<quint32>* keysyms);
};
