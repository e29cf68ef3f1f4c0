#pragma once

#include "hemra/AMsg.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class Hemra;

// Keeps everything a client emits, so a test can check what it reported and in what order.
class HemraRecorder
{
public:
    explicit HemraRecorder(Hemra& hemra);

    struct LogLine
    {
        QString text;
        QColor color;
    };

    QList<LogLine> logs;
    QStringList vlogs;
    QStringList asks;    // sendingAskToHemra
    QStringList events;  // sendingEventToHemra
    QStringList answers; // sendingAnsToHemra
    QList<AMsg> anyAsks, anyEvents, anyAnswers;
    int ready = 0;
    int notReady = 0;

    QStringList logTexts() const;
    int logCount(const QString& text) const;
    // Every text that left the client through a signal.
    QStringList everything() const;

private:
    QObject context;
};
