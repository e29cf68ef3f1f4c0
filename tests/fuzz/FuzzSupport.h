#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken rule is a crash for the fuzzer: it stops and keeps the input that did it.
#define FUZZ_CHECK(cond, what)                                                                     \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n  (%s)\n", __FILE__, __LINE__,   \
                         #cond, qPrintable(QString(what)));                                        \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace fuzz {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The lines of a text as the configuration reader gets them: ended by LF (a CR before it
// dropped), a byte-order mark at the start dropped, each decoded from UTF-8.
inline QStringList readerLines(const QByteArray& text)
{
    QStringList lines;
    qsizetype start = 0;
    if (text.startsWith("\xef\xbb\xbf"))
        start = 3;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        if (end < 0)
            end = text.size();
        else if (end > start && text.at(end - 1) == '\r')
            --end;
        lines << QString::fromUtf8(text.constData() + start, end - start);
        start = next;
    }
    return lines;
}

// Diagnostics on the debug output are counted and checked instead of flooding the
// fuzzer's terminal. Fatal messages still end the run.
class Diagnostics
{
public:
    Diagnostics()
        : previous(qInstallMessageHandler(&Diagnostics::handle))
    {
        current = this;
    }
    ~Diagnostics()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    qsizetype count = 0;
    qsizetype longest = 0;
    qsizetype total = 0;
    QString longestText;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& msg)
    {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "fatal: %s\n", qPrintable(msg));
            std::abort();
        }
        (void)context;
        if (!current)
            return;
        ++current->count;
        current->total += msg.size();
        if (msg.size() > current->longest) {
            current->longest = msg.size();
            current->longestText = msg.left(300);
        }
    }

    QtMessageHandler previous;
    static inline Diagnostics* current = nullptr;
};

} // namespace fuzz

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace fuzz {

// Runs the event loop until `done` holds or the time is up; true when it holds.
template<class Pred>
bool waitUntil(Pred done, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(2);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Outside exec() nothing else runs deferred deletions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace fuzz
