// Centring dialogs, child widgets and sheets.
#include "common/gui/placement.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include "common/gui/gui_test_support.h"

using namespace common::gui;

class PlacementTest : public QObject {
  Q_OBJECT

 private slots:
  void centeredTopLeft_data() {
    QTest::addColumn<QRect>("reference");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("top_left");
    const QRect parent(10, 20, 601, 401);
    QTest::newRow("half differences truncated") << parent << QSize(200, 100) << QPoint(210, 170);
    QTest::newRow("same size") << parent << QSize(601, 401) << QPoint(10, 20);
    // Truncation toward zero, not down: -1 / 2 is 0 and -99 / 2 is -49.
    QTest::newRow("one larger") << parent << QSize(602, 402) << QPoint(10, 20);
    QTest::newRow("larger lands left and above") << parent << QSize(700, 500) << QPoint(-39, -29);
  }

  void centeredTopLeft() {
    QFETCH(QRect, reference);
    QFETCH(QSize, window);
    QFETCH(QPoint, top_left);
    QCOMPARE(CenteredTopLeft(reference, window), top_left);
  }

  void centerWindowOverItsReference() {
    QWidget owner;
    owner.setGeometry(100, 80, 601, 401);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));

    // A dialog: over its owner's frame, in screen coordinates.
    QDialog dialog(&owner);
    dialog.resize(200, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    CenterWindow(&dialog);
    QCOMPARE(dialog.frameGeometry().topLeft(),
             CenteredTopLeft(owner.frameGeometry(), dialog.frameGeometry().size()));
    QCOMPARE(dialog.size(), QSize(200, 100));

    // A child widget: over its parent, in the parent's coordinates.
    QWidget child(&owner);
    child.resize(200, 100);
    CenterWindow(&child);
    QCOMPARE(child.pos(), QPoint(200, 150));

    // No parent: over the primary screen.
    QWidget lone;
    lone.resize(200, 100);
    lone.show();
    QVERIFY(QTest::qWaitForWindowExposed(&lone));
    CenterWindow(&lone);
    QCOMPARE(lone.frameGeometry().topLeft(),
             CenteredTopLeft(QGuiApplication::primaryScreen()->geometry(), lone.frameGeometry().size()));
  }

  void centerParentWindowMovesTheWholeSheet() {
    QWidget owner;
    owner.setGeometry(50, 40, 801, 601);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QDialog sheet(&owner);
    auto* pages = new QTabWidget(&sheet);
    auto* page = new QWidget;
    pages->addTab(page, QStringLiteral("Unit"));
    (new QVBoxLayout(&sheet))->addWidget(pages);
    sheet.resize(300, 200);
    sheet.move(0, 0);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    const QPoint page_at = page->pos();

    CenterParentWindow(page);
    QCOMPARE(sheet.frameGeometry().topLeft(),
             CenteredTopLeft(owner.frameGeometry(), sheet.frameGeometry().size()));
    QCOMPARE(page->pos(), page_at);

    QWidget lone;
    CenterParentWindow(&lone);  // no parent: nothing to move
    QCOMPARE(lone.pos(), QPoint(0, 0));
  }
};

int RunPlacementTests(int argc, char** argv) {
  PlacementTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "placement_test.moc"
