#include "app/PathField.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>

namespace {
// Where the cursor is drawn tells what part of the text is in view.
class Field : public QLineEdit
{
public:
    using QLineEdit::cursorRect;
};
} // namespace

// A key file's path in a narrow field: its name must be seen from its start.
class tst_PathField : public QObject
{
    Q_OBJECT

private slots:
    void nameShowsFromItsStart_data();
    void nameShowsFromItsStart();
    void editedTextKeepsItsTip();
};

void tst_PathField::nameShowsFromItsStart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("width");

    const QString rehearsal = QStringLiteral("/tmp/wendelor-rehearsal-Xk3Jd9/Wendelor.key");
    QTest::newRow("a rehearsal's key, narrow field") << rehearsal << 120;
    QTest::newRow("a rehearsal's key, name only fits") << rehearsal << 160;
    QTest::newRow("a rehearsal's key, all fits") << rehearsal << 900;
    QTest::newRow("a long name") << QStringLiteral("/home/operator/lab/keys/"
                                                   "Wendelor-beamline-two-operator-node.key")
                                 << 120;
    QTest::newRow("no folder") << QStringLiteral("Wendelor.key") << 120;
    QTest::newRow("a folder's end") << QStringLiteral("/home/operator/lab/") << 120;
}

void tst_PathField::nameShowsFromItsStart()
{
    QFETCH(QString, path);
    QFETCH(int, width);

    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* field = new Field;
    field->setFixedWidth(width);
    layout->addWidget(field);
    layout->addWidget(new QLineEdit); // the focus goes there, as to another field of a strip
    // Set before the window is shown, as the program does.
    PathField::show(field, path);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    field->repaint();

    QCOMPARE(field->text(), path);
    QCOMPARE(field->toolTip(), path);
    QCOMPARE(field->cursorPosition(), PathField::nameStart(path));
    // The cursor stands where the name begins: that point is in view ...
    const int cursor = field->cursorRect().center().x();
    QVERIFY2(cursor >= 0 && cursor <= field->width(),
             qPrintable(QStringLiteral("cursor at %1 of %2").arg(cursor).arg(field->width())));
    // ... and at the left edge when the name is wider than the field.
    const int name = field->fontMetrics().horizontalAdvance(path.mid(PathField::nameStart(path)));
    if (name > width - 12)
        QVERIFY2(cursor <= 12, qPrintable(QString::number(cursor)));
    // Where the name fits, all of it is in view.
    else
        QVERIFY2(cursor + name <= width, qPrintable(QString::number(cursor)));
}

void tst_PathField::editedTextKeepsItsTip()
{
    QLineEdit field;
    PathField::show(&field, QStringLiteral("/a/b/Wendelor.key"));
    PathField::show(&field, QStringLiteral("/c/Other.key")); // one helper, not two
    QCOMPARE(field.findChildren<PathField*>().size(), 1);
    field.setText(QStringLiteral("/d/Typed.key"));
    QCOMPARE(field.toolTip(), QStringLiteral("/d/Typed.key"));
}

QTEST_MAIN(tst_PathField)
#include "tst_PathField.moc"
