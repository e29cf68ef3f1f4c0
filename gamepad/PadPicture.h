#pragma once

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QWidget>

class AssignTable;
class Elem;
class Pad;
class QFontMetricsF;
class QPainter;

// A drawn gamepad beside the pad's rows: lit buttons and triggers, the sticks as circles,
// and under each element what its press sends now. It reads the values from its pad and
// repaints only when told that something it shows has changed.
class PadPicture : public QWidget
{
    Q_OBJECT

public:
    explicit PadPicture(const Pad& pad, QWidget* parent = nullptr);
    ~PadPicture() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // An element's value changed.
    void elementChanged(bool isAxis, int id);
    // What the element's press sends; false when it was shown already.
    bool setCaption(bool isAxis, int id, const QString& text);
    QString caption(bool isAxis, int id) const;
    // An element whose key is held in another program: marked, with the word why.
    void setHeldElsewhere(bool isAxis, int id, bool held);
    bool isHeldElsewhere(bool isAxis, int id) const { return held.contains(key(isAxis, id)); }
    // Why the pad's input does not count now ("Stopped", ...); empty when it counts.
    void setDimmed(const QString& reason);
    QString dimmedReason() const { return reason; }
    // Circles on a stick (0 left, 1 right), as fractions of full deflection: a drive's dead
    // zone and bands.
    void setStickRings(int stick, const QList<double>& radii);
    // The stick an axis belongs to (0 left, 1 right), or -1 for a trigger.
    static int stickOf(int axisId);
    QList<double> stickRings(int stick) const
    {
        return stick == 0 || stick == 1 ? rings[stick] : QList<double>();
    }

    // How often the picture was painted, for the tests of "only on change".
    int paintCount() const { return paints; }

    // The display names of the active actions, internal ones left out, that a press of the
    // element would send on this controller, joined by ", "; "—" when there are none.
    static QString pressCaption(const AssignTable& assigns, const QString& controllerId,
                                const QString& buttonId, bool isAxis);

    // Where an element is drawn, in the picture's own coordinates; empty when not drawn.
    QRectF elementRect(bool isAxis, int id) const;
    // The element drawn under pos, or null.
    const Elem* elementAt(const QPointF& pos, bool* isAxis = nullptr) const;

    // The accessible texts of an element: its name, and its value as words.
    static QString accessibleName(const Elem& e, bool isAxis);
    QString accessibleValue(const Elem& e, bool isAxis) const;

    const Pad& pad() const { return m_pad; }

    // A caption as drawn in `width`: on up to `lines` lines, the words that fit on the first,
    // what still does not fit shortened in its middle.
    static QStringList captionLines(const QFontMetricsF& metrics, const QString& text, double width,
                                    int lines);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* e) override;

private:
    static int key(bool isAxis, int id) { return isAxis ? 1000 + id : id; }
    // Layout in a fixed design space, scaled to the widget.
    QRectF designRect(bool isAxis, int id) const;
    double scale() const;
    void drawStick(QPainter& p, int stick, const QPointF& centre, double radius) const;
    void drawCaption(QPainter& p, const QRectF& under, const QString& text,
                     bool warn = false) const;
    double axisValue(int id) const;
    bool buttonDown(int id) const;

    const Pad& m_pad;
    QHash<int, QString> captions;
    QSet<int> held;
    QList<double> rings[2];
    QString reason;
    int paints = 0;
};
