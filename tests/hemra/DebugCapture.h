#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Keeps every message of the toolkit's message output written while it lives.
class DebugCapture
{
public:
    DebugCapture()
        : previous(qInstallMessageHandler(&DebugCapture::handle))
    {
        current = this;
    }
    ~DebugCapture()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    QStringList debug;  // debug-level messages, in order
    QStringList others; // every other level

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& msg)
    {
        if (current)
            (type == QtDebugMsg ? current->debug : current->others) << msg;
    }

    QtMessageHandler previous;
    static inline DebugCapture* current = nullptr;
};
