#pragma once

#include <QByteArray>

#include <functional>

class QIODevice;

// Whole lines off a device, a slice at a time: at most sliceBytes or sliceLines, nor longer
// than sliceNs whatever the machine or the build, so that the gamepads and the sends keep their
// turns of the event loop under a flood. The clock is the caller's, in nanoseconds.
class SliceReader
{
public:
    static constexpr qint64 sliceBytes = 64 * 1024;
    static constexpr int sliceLines = 300;
    static constexpr qint64 sliceNs = 5'000'000;
    // The clock is read only before every this many lines: reading it costs.
    static constexpr int clockEvery = 16;

    using Open = std::function<bool()>;
    using Handler = std::function<void(const QByteArray& line)>;
    using Clock = std::function<qint64()>;

    // Hands the whole lines of `device` to `handle` while `open` holds. True when the slice
    // ended with whole lines still waiting: the caller reads on at a later turn.
    static bool read(QIODevice& device, const Open& open, const Handler& handle,
                     const Clock& nowNs);
};
