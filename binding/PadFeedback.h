#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <set>

class PadControl;

// What each pad is told: a light for the state, a rumble for an event, and which pad last
// sent each command word, so that a failure's answer rumbles the pad that caused it.
class PadFeedback
{
public:
    // What the light shows; the first that applies wins.
    struct State
    {
        bool linkUp = false;
        bool linkAnswering = true;
        bool stopsWaiting = false;
        bool stopRefused = false; // a device answered a Stop with Er:: its motor may run
        bool locked = false;
        bool stopped = false;
        bool armed = true;
    };
    struct Light
    {
        int colour = -1; // 0xRRGGBB
        QString text;
    };
    static Light lightFor(const State& s);

    void setPads(PadControl* control) { pads = control; }
    // Off tells the pads nothing; a light already lit is switched off.
    void setEnabled(bool on);
    bool enabled() const { return on; }

    void padKnown(int padId) { known.insert(padId); }
    const std::set<int>& knownPads() const { return known; }
    // Tells the pad its light when it changed (force: in any case).
    void show(int padId, const State& s, bool force = false);
    void rumble(int padId, const QString& why);

    // Stop all's commands are everyone's: a failure of one is told to every pad.
    static constexpr int everyPad = -2;
    // The pad that sent this command (or everyPad), for a later Er: answer or a missing one;
    // -1 when none is known.
    void noteSender(int padId, const QString& target, const QString& command);
    int senderOf(const QString& target, const QString& command) const;

    void forget(const std::function<bool(int)>& gone);

    static constexpr int rumbleMs = 200;

private:
    struct Sender
    {
        int padId = -1;
        quint64 serial = 0;
    };

    PadControl* pads = nullptr;
    bool on = true;
    // Ordered, so that every pad is told in the same order each time.
    std::set<int> known;
    QHash<int, Light> shown; // per pad: what its light was last told
    // Per target and command word, the pad that last sent it; bounded.
    QHash<QString, Sender> lastSender;
    quint64 sendSerial = 0;
};
