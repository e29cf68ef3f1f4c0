/*
 * Turns the dispatch state into one light colour and text per pad, and remembers which pad last
 * sent a command so that a later answer can be traced back to it. show() takes its light from
 * lightFor() and compares it with what `shown` holds, so a pad is told again only on a change or
 * when forced. rumble() borrows its text from the same table. noteSender() and senderOf() meet
 * through senderKey(), which both must use for a lookup to succeed.
 */
#include "binding/PadFeedback.h"

#include "binding/PadControl.h"
#include "binding/PadState.h"
#include "config/LineTokenizer.h"

#include <QCoreApplication>

namespace {

// Remembered senders of commands, for matching Er: answers; the oldest half goes when full.
constexpr qsizetype maxSenders = 512;

QString senderKey(const QString& target, const QString& command)
{
    // The first item of the command alone goes into the key, so "MV 10" and "MV 20" to one target
    // share an entry and the later sender replaces the earlier.
    QString word;
    takeItem(command, word);
    return target + u' ' + word;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("Dispatcher", text);
}

} // namespace

PadFeedback::Light PadFeedback::lightFor(const State& s)
{
    // Red whenever a command may not reach its motor, whatever else holds.
    if (!s.linkUp)
        return {0xff0000, tr("Light red: link down")};
    if (!s.linkAnswering)
        return {0xff0000, tr("Light red: not answering")};
    if (s.stopsWaiting)
        return {0xff0000, tr("Light red: Stops waiting for the link")};
    if (s.stopRefused)
        return {0xff0000, tr("Light red: a Stop was refused")};
    // The first match returns, so a state that is both locked and stopped is told as locked.
    if (s.locked)
        return {0xffa000, tr("Light amber: locked")};
    if (s.stopped)
        return {0xffa000, tr("Light amber: stopped")};
    if (!s.armed)
        return {0xffa000, tr("Light amber: not armed")};
    return {0x00ff00, tr("Light green: ready")};
}

void PadFeedback::setEnabled(bool enable)
{
    if (on == enable)
        return;
    if (!enable && pads) {
        // Nothing may stay lit that no longer tells the truth.
        for (int padId : std::as_const(known)) {
            if (PadState* p = pads->padState(padId)) {
                pads->setLight(padId, 0, 0, 0);
                p->showFeedback(QString());
            }
        }
    }
    on = enable;
    // With nothing remembered, the next show() after switching on tells light and text again even
    // if the state is the same.
    shown.clear();
}

void PadFeedback::show(int padId, const State& s, bool force)
{
    if (!on || !pads)
        return;
    PadState* p = pads->padState(padId);
    if (!p)
        return;
    const Light light = lightFor(s);
    auto it = shown.find(padId);
    // Colour and text are compared apart: going from locked to stopped keeps 0xffa000, so the new
    // text is told without setting the light again.
    const bool newColour = force || it == shown.end() || it->colour != light.colour;
    const bool newText = force || it == shown.end() || it->text != light.text;
    shown.insert(padId, light);
    if (newColour)
        pads->setLight(padId, (light.colour >> 16) & 0xff, (light.colour >> 8) & 0xff,
                       light.colour & 0xff);
    if (newText)
        p->showFeedback(light.text);
}

void PadFeedback::rumble(int padId, const QString& why)
{
    if (!on || !pads)
        return;
    PadState* p = pads->padState(padId);
    if (!p)
        return;
    pads->rumble(padId, rumbleMs);
    // The reason is added to the remembered light text but not stored, so a second rumble does not
    // pile up on the first.
    p->showFeedback(shown.value(padId).text + tr("; rumbled: %1").arg(why));
}

void PadFeedback::noteSender(int padId, const QString& target, const QString& command)
{
    // Negative ids name no pad, except everyPad, which is -2 and has to pass.
    if (padId < 0 && padId != everyPad)
        return;
    lastSender.insert(senderKey(target, command), Sender{padId, ++sendSerial});
    if (lastSender.size() <= maxSenders)
        return;
    // Serials grow with each note. If 513 different keys were noted once each, keepFrom is 513 -
    // 256 = 257, and the entries with serials 258 to 513 stay.
    const quint64 keepFrom = sendSerial - quint64(maxSenders / 2);
    for (auto it = lastSender.begin(); it != lastSender.end();)
        it = it->serial <= keepFrom ? lastSender.erase(it) : std::next(it);
}

int PadFeedback::senderOf(const QString& target, const QString& command) const
{
    auto it = lastSender.constFind(senderKey(target, command));
    return it == lastSender.constEnd() ? -1 : it->padId;
}

void PadFeedback::forget(const std::function<bool(int)>& gone)
{
    for (auto it = known.begin(); it != known.end();)
        it = gone(*it) ? known.erase(it) : std::next(it);
    for (auto it = shown.begin(); it != shown.end();)
        it = gone(it.key()) ? shown.erase(it) : std::next(it);
}
