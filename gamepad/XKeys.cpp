/*
 * Asks the X server about the keyboard over the connection Qt already holds: one pair of calls
 * sets or reads the auto-repeat flag, the other call lists the keys held down. Nothing is kept
 * between calls; each fetches the connection again and waits for the server's reply.
 */
#include "gamepad/XKeys.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
// The C header names a field "explicit".
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
// In force only while xkb.h is read, so later code gets the real keyword back.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#include <cstdlib>
#include <memory>

namespace {

xcb_connection_t* connection()
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// xcb hands out replies from malloc, so they must go back through free, not delete.
struct FreeReply
{
    void operator()(void* p) const { std::free(p); }
};
template<class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Changes the flag only where change says so; the answer is the flag afterwards.
bool perClientFlag(bool change, bool on)
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    // A client must announce its XKB version before the server takes its other XKB requests.
    const Reply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
        c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!use || !use->supported)
        return false;
    constexpr uint32_t detectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    // The first mask picks the flags to alter. With change false it is 0, so the request only
    // reads.
    const Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        c,
        xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, change ? detectable : 0,
                                 on ? detectable : 0, 0, 0, 0),
        nullptr));
    // After a successful switch to off this is false too, the same answer as for a failure.
    return flags && (flags->supported & detectable) && (flags->value & detectable);
}

} // namespace

bool XKeys::setDetectableAutoRepeat(bool on)
{
    return perClientFlag(true, on);
}

bool XKeys::detectableAutoRepeat()
{
    return perClientFlag(false, false);
}

bool XKeys::keysDown(QList<quint32>* codes, QList<quint32>* keysyms)
{
    // Cleared before anything can fail, so a false answer leaves no old keys behind.
    codes->clear();
    keysyms->clear();
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_keycode_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    // Both requests go out before either reply is awaited, which saves a round trip.
    const xcb_query_keymap_cookie_t keymapAsked = xcb_query_keymap(c);
    const xcb_get_keyboard_mapping_cookie_t mappingAsked =
        xcb_get_keyboard_mapping(c, first, quint8(count));
    const Reply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(c, keymapAsked, nullptr));
    const Reply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(c, mappingAsked, nullptr));
    if (!keymap || !mapping)
        return false;
    const int perCode = mapping->keysyms_per_keycode;
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    for (int code = first; code < first + count; ++code) {
        // One bit per key code: code 38 is bit 6 of byte 4.
        if (!(keymap->keys[code / 8] & (1 << (code % 8))))
            continue;
        codes->append(quint32(code));
        for (int level = 0; level < 2 && level < perCode; ++level) {
            // With first 8 and 7 keysyms per code, level 1 of code 38 is at 30 * 7 + 1 = 211.
            const int at = (code - first) * perCode + level;
            if (at < length && syms[at])
                keysyms->append(syms[at]);
        }
    }
    return true;
}
