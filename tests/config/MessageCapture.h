#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the debug-channel messages written while it lives, so a test can check exactly
// which diagnostics appeared (and how many).
class MessageCapture
{
public:
    MessageCapture()
        : previous(qInstallMessageHandler(&MessageCapture::handle))
    {
        current = this;
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList debug; // QtDebugMsg lines, in order
    QStringList other; // anything of another severity

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& msg)
    {
        if (!current)
            return;
        (type == QtDebugMsg ? current->debug : current->other) << msg;
    }

    QtMessageHandler previous;
    static inline MessageCapture* current = nullptr;
};
