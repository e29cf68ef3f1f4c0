/*
 * Subscribes to the client's signals in the constructor and appends what each one carries to a
 * list of its own, or counts it for the two readiness signals. The query methods only read those
 * lists.
 */
#include "HemraRecorder.h"

#include "hemra/Hemra.h"

HemraRecorder::HemraRecorder(Hemra& h)
{
    // With context as receiver, the connections end when the recorder is destroyed, so no lambda
    // runs on a dead this.
    QObject::connect(&h, &Hemra::log, &context, [this](const QString& m, const QColor& c) {
        logs.append({m, c});
    });
    QObject::connect(&h, &Hemra::vlog, &context,
                     [this](const QString& m, const QColor&) { vlogs << m; });
    QObject::connect(&h, &Hemra::sendingAskToHemra, &context,
                     [this](const QString& m) { asks << m; });
    QObject::connect(&h, &Hemra::sendingEventToHemra, &context,
                     [this](const QString& m) { events << m; });
    QObject::connect(&h, &Hemra::sendingAnsToHemra, &context,
                     [this](const QString& m) { answers << m; });
    QObject::connect(&h, &Hemra::anyAsk, &context, [this](const AMsg& m) { anyAsks << m; });
    QObject::connect(&h, &Hemra::anyEvent, &context, [this](const AMsg& m) { anyEvents << m; });
    QObject::connect(&h, &Hemra::anyAns, &context, [this](const AMsg& m) { anyAnswers << m; });
    QObject::connect(&h, &Hemra::hemraIsReady, &context, [this] { ++ready; });
    QObject::connect(&h, &Hemra::hemraIsNotReady, &context, [this] { ++notReady; });
}

QStringList HemraRecorder::logTexts() const
{
    QStringList texts;
    for (const LogLine& l : logs)
        texts << l.text;
    return texts;
}

int HemraRecorder::logCount(const QString& text) const
{
    // Counts entries equal to the whole text, case included; a log line that merely contains it
    // does not count.
    return int(logTexts().count(text));
}

QStringList HemraRecorder::everything() const
{
    // Grouped by signal, not in order of emission: a log line comes before an ask even if it was
    // emitted later.
    QStringList all = logTexts() + vlogs + asks + events + answers;
    for (const QList<AMsg>* list : {&anyAsks, &anyEvents, &anyAnswers}) {
        for (const AMsg& m : *list)
            all << m.line;
    }
    return all;
}
