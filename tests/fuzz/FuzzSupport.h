#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTextStream>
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

// The lines of a text as the configuration reader gets them: UTF-8 (a byte-order mark
// dropped), ending at LF or CR LF.
inline QStringList readerLines(const QByteArray& text)
{
    QByteArray copy = text;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QTextStream in(&buffer);
    in.setEncoding(QStringConverter::Utf8);
    in.setAutoDetectUnicode(true);
    QStringList lines;
    QString line;
    while (in.readLineInto(&line))
        lines << line;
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
