/*
 * Keeps the list of open gamepads and gives each a controller id. Opening a pad builds a name and
 * an info text from SDL, and the first definition in the controller table whose two wildcard
 * patterns match them, and whose id no listed pad holds, supplies the id. The pad list is
 * therefore both the store and the record of ids in use. The list owns its pads: closing one or
 * clearing the list deletes them. Axis and button values are passed on to the pad with the given
 * instance id.
 */
#include "gamepad/Pads.h"

#include "binding/ControllerDef.h"
#include "binding/ControllerTable.h"
#include "gamepad/Pad.h"

#include <QRegularExpression>
#include <QStringList>

#include <utility>

namespace {

const QString noMatch = QStringLiteral("No Match");

} // namespace

Pads::Pads(QObject* parent)
    : QObject(parent)
{}

Pads::~Pads()
{
    // SDL3c empties the list itself before SDL_Quit, and then this call finds nothing left to
    // delete.
    deleteAll();
}

bool Pads::openPad(int instanceId)
{
    // SDL may announce the same gamepad twice; the second announcement is not a new pad.
    if (findPad(instanceId))
        return false;
    SDL_Gamepad* gamepad = SDL_OpenGamepad(static_cast<SDL_JoystickID>(instanceId));
    if (!gamepad)
        return false;
    const QString name = QString::fromUtf8(SDL_GetGamepadName(gamepad));
    const QString info = infoText(gamepad);
    // The id is chosen before the append, so the new pad is not yet among those that idInUse
    // checks.
    pads.append(
        new Pad(instanceId, gamepad, name, info, chooseControllerId(name, info), buttonTable));
    return true;
}

bool Pads::closePad(int instanceId)
{
    for (qsizetype i = 0; i < pads.size(); ++i) {
        if (pads.at(i)->instanceId() == instanceId) {
            // Taken out before the delete, so the list never holds a dangling pointer. The other
            // pads keep their ids; the freed one can go to the next pad opened.
            Pad* p = pads.takeAt(i);
            delete p;
            return true;
        }
    }
    return false;
}

bool Pads::setAxis(int instanceId, int axis, double value, bool reported)
{
    Pad* p = findPad(instanceId);
    // An unknown instance id gives false as well, and SDL3c emits its change signals only on true.
    return p && p->setAxis(axis, value, reported);
}

bool Pads::setButton(int instanceId, int button, bool down)
{
    Pad* p = findPad(instanceId);
    return p && p->setButton(button, down);
}

Pad* Pads::findPad(int instanceId) const
{
    for (Pad* p : pads) {
        if (p->instanceId() == instanceId)
            return p;
    }
    return nullptr;
}

void Pads::rematch()
{
    // All ids are cleared first; otherwise an id still held by a later pad would count as in use
    // and be refused to an earlier one.
    for (Pad* p : pads)
        p->setControllerId(QString());
    for (Pad* p : pads) {
        p->setControllerId(chooseControllerId(p->name(), p->info()));
        p->relink(buttonTable);
    }
}

void Pads::deleteAll()
{
    // The list is emptied before the first delete, so a lookup made meanwhile cannot return a
    // dying pad.
    const QList<Pad*> gone = std::exchange(pads, {});
    qDeleteAll(gone);
}

QString Pads::infoText(SDL_Gamepad* gamepad)
{
    // The order of the fields matters, since info patterns match the whole joined text. A missing
    // serial becomes an empty string, leaving the text ending in ", ".
    return QStringList{
        QString::number(static_cast<int>(SDL_GetGamepadType(gamepad))),
        QString::number(SDL_GetGamepadPlayerIndex(gamepad)),
        QString::number(static_cast<uint>(SDL_GetGamepadVendor(gamepad))),
        QString::number(static_cast<uint>(SDL_GetGamepadProduct(gamepad))),
        QString::number(static_cast<uint>(SDL_GetGamepadProductVersion(gamepad))),
        QString::number(static_cast<uint>(SDL_GetGamepadFirmwareVersion(gamepad))),
        QString::fromUtf8(SDL_GetGamepadSerial(gamepad)),
    }
        .join(QStringLiteral(", "));
}

QRegularExpression Pads::wildcardRegex(const QString& pattern)
{
    // Written out: the toolkit's conversion stops "*" at a slash, and gamepad names and serials
    // hold slashes ("USB/Pad"), so "*" would silently reject them.
    QString re = QStringLiteral("\\A(?:");
    QString literal; // escaped as a whole, so a surrogate pair stays one character
    auto flush = [&] {
        re += QRegularExpression::escape(literal);
        literal.clear();
    };
    // For example, "Pad*[!0-9]" becomes "\A(?:Pad.*[^0-9])\z".
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c != u'*' && c != u'?' && c != u'[') {
            literal += c;
            continue;
        }
        flush();
        if (c == u'*') {
            re += QStringLiteral(".*");
        } else if (c == u'?') {
            re += u'.';
        } else if (c == u'[') {
            // A set runs to the next "]" (one right after "[" or "[!" belongs to it); without
            // one the expression stays unclosed and so never matches.
            re += u'[';
            ++i;
            if (i < pattern.size() && pattern.at(i) == u'!') {
                re += u'^';
                ++i;
            }
            if (i < pattern.size() && pattern.at(i) == u']') {
                re += QStringLiteral("\\]");
                ++i;
            }
            // Stops on the closing "]", which the outer loop's increment then steps over. A "-" is
            // copied as it is, so ranges work.
            for (; i < pattern.size() && pattern.at(i) != u']'; ++i) {
                const QChar s = pattern.at(i);
                if (s == u'\\' || s == u'[')
                    re += u'\\';
                re += s;
            }
            if (i < pattern.size())
                re += u']';
        }
    }
    flush();
    re += QStringLiteral(")\\z");
    // The option lets "*" and "?" match line breaks too.
    return QRegularExpression(re, QRegularExpression::DotMatchesEverythingOption);
}

bool Pads::wildcardMatch(const QString& pattern, const QString& text)
{
    return wildcardRegex(pattern).match(text).hasMatch();
}

QString Pads::chooseControllerId(const QString& name, const QString& info) const
{
    if (!controllerTable)
        return noMatch;
    // Table order decides between several matches. With two identical pads and one matching
    // definition, the first gets its id and the second gets noMatch, which any number of pads may
    // share.
    for (const ControllerDef* def : controllerTable->records()) {
        if (wildcardMatch(def->namePattern(), name) && wildcardMatch(def->infoPattern(), info) &&
            !idInUse(def->id()))
            return def->id();
    }
    return noMatch;
}

bool Pads::idInUse(const QString& id) const
{
    for (const Pad* p : pads) {
        if (p->controllerId() == id)
            return true;
    }
    return false;
}
