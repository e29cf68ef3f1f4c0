/*
 * Passes on waiting lines until no whole one is left, the caller closes, or the slice is used up.
 */
#include "hemra/SliceReader.h"

#include <QIODevice>

bool SliceReader::read(QIODevice& device, const Open& open, const Handler& handle,
                       const Clock& nowNs)
{
    qint64 bytes = 0;
    int lines = 0;
    const qint64 start = nowNs();
    while (open() && device.canReadLine()) {
        // The clock is first read again after 15 lines, then after 31.
        if (bytes >= sliceBytes || lines >= sliceLines ||
            (lines % clockEvery == clockEvery - 1 && nowNs() - start >= sliceNs))
            return true;
        const QByteArray raw = device.readLine();
        bytes += raw.size();
        ++lines;
        handle(raw);
    }
    return false;
}
