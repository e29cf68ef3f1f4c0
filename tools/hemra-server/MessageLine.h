#pragma once

#include <QByteArray>

// One routed line "FROM>TO TEXT" taken apart as far as routing needs it. Works on the raw
// bytes: the line itself is passed on unchanged.
class MessageLine
{
public:
    enum class Kind
    {
        Answer,
        Event,
        Request
    };

    // False when the line has no "FROM>TO" header followed by a text, or when its header
    // holds a control character or invalid UTF-8 (then badHeader is set).
    bool parse(const QByteArray& line);

    // The characters that end an unquoted item.
    static bool isBlank(char c);

    QByteArray from;     // as written, may carry a channel
    QByteArray to;       // as written, may carry a channel
    QByteArray fromNode; // before the first "."
    QByteArray toNode;
    QByteArray toChannel; // after the first "." of to, empty without one
    QByteArray text;      // after the header and its blank
    QByteArray command;   // first item of text, without its mark
    QByteArray params;    // text after the command item, trimmed
    Kind kind = Kind::Request;
    // Written bare, as NODE[.CHANNEL]>NODE[.CHANNEL] with plain names only: the one header
    // form that is routed.
    bool plainHeader = false;
    bool badHeader = false;
};
