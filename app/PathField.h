#pragma once

#include <QObject>
#include <QString>

class QLineEdit;

// A field that holds a file's path: a long one shows its file name from the start, not the
// tail of its folders, and the whole path is in the tool tip, also after the operator's edits.
class PathField : public QObject
{
    Q_OBJECT

public:
    static void show(QLineEdit* field, const QString& path);
    // Where the file name begins in `path`.
    static int nameStart(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PathField(QLineEdit* field);
    QLineEdit* field;
    // The text put in by show(), not yet edited.
    QString shown;
    bool scrolling = false;
    void scrollToName();
};
