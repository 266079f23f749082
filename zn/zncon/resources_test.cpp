// The console's pictures: every number the console uses loads from the built-in SVG files and draws
// something, at the size its use needs, and the pictures that must tell things apart do.
#include "zn/zncon/resources.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <algorithm>
#include <vector>

#include "zn/core/unit_map.h"

using namespace zn::core;
using namespace zn::zncon;

namespace {

constexpr int kStates[] = {100, 101, 102, 103, 104, 105, 106, 107, 108,
                           109, 110, 111, 112, 113, 114, 115, 116};
constexpr int kMenuCommands[] = {40018, 40019, 40020, 40038, 40036, 40037, 40021, 40040};

struct IconCase {
  int number;
  int size;  // the size it is drawn at where it is used
};
// The icons apart from the state icons: program, tray, window and sheet icons.
constexpr IconCase kOtherIcons[] = {{101, 32}, {107, 16}, {108, 16}, {197, 16}, {172, 16},
                                    {144, 16}, {151, 16}, {143, 32}, {103, 16}, {111, 16}};

// Pixels that are not fully transparent.
int DrawnPixels(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  int n = 0;
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) n += qAlpha(argb.pixel(x, y)) != 0;
  }
  return n;
}

// How far the most colourful visible pixel is from grey (0 to 255).
int MostColour(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  int most = 0;
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb p = argb.pixel(x, y);
      if (qAlpha(p) < 128) continue;
      const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
      const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
      most = std::max(most, hi - lo);
    }
  }
  return most;
}

}  // namespace

class ResourcesTest : public QObject {
  Q_OBJECT

 private slots:
  void stateIconsDrawAt32AndApart() {
    std::vector<QImage> seen;
    for (int state : kStates) {
      const QImage image = StateIconPixmap(state).toImage();
      QVERIFY2(!image.isNull(), qPrintable(QString::number(state)));
      QCOMPARE(image.size(), QSize(32, 32));
      // Drawn, on a transparent background: the map shows through the corners.
      QVERIFY2(DrawnPixels(image) > 32 * 32 / 8, qPrintable(QString::number(state)));
      for (QPoint corner : {QPoint(0, 0), QPoint(31, 0), QPoint(0, 31), QPoint(31, 31)})
        QCOMPARE(qAlpha(image.pixel(corner)), 0);
      for (const QImage& other : seen) QVERIFY2(other != image, qPrintable(QString::number(state)));
      seen.push_back(image);
    }
    // The icon resources themselves, as the map loads them.
    for (int state : kStates) {
      const QIcon icon = ResourceIcon(StateIconResource(state));
      QVERIFY(!icon.isNull());
      QCOMPARE(icon.pixmap(32, 32).toImage(), StateIconPixmap(state).toImage());
    }
  }

  void aStateWithoutAnIconOfItsOwnDrawsAs106() {
    const QImage unknown = StateIconPixmap(106).toImage();
    for (int state : {0, 99, 117, 120, 255}) QCOMPARE(StateIconPixmap(state).toImage(), unknown);
  }

  void otherIconsDrawAtTheirSizes() {
    for (const IconCase& c : kOtherIcons) {
      const QIcon icon = ResourceIcon(c.number);
      QVERIFY2(!icon.isNull(), qPrintable(QString::number(c.number)));
      QVERIFY2(icon.availableSizes().contains(QSize(c.size, c.size)), qPrintable(QString::number(c.number)));
      for (int side : {16, 32}) {
        const QImage image = icon.pixmap(side, side).toImage();
        QCOMPARE(image.size(), QSize(side, side));
        QVERIFY2(DrawnPixels(image) > side * side / 8, qPrintable(QString::number(c.number)));
      }
    }
  }

  void menuBitmapsAre13PixelsEnabledInColourGrayedInGrey() {
    for (int command : kMenuCommands) {
      const QImage enabled = ResourceBitmap(MenuBitmapResource(command, true)).toImage();
      const QImage grayed = ResourceBitmap(MenuBitmapResource(command, false)).toImage();
      const QString what = QString::number(command);
      QVERIFY2(!enabled.isNull() && !grayed.isNull(), qPrintable(what));
      QCOMPARE(enabled.size(), QSize(13, 13));
      QCOMPARE(grayed.size(), QSize(13, 13));
      QVERIFY2(DrawnPixels(enabled) > 13 && DrawnPixels(grayed) > 13, qPrintable(what));
      QVERIFY2(MostColour(enabled) > 100, qPrintable(what));
      QVERIFY2(MostColour(grayed) < 16, qPrintable(what));
      // The same glyph: what is drawn covers nearly the same pixels.
      QVERIFY2(std::abs(DrawnPixels(enabled) - DrawnPixels(grayed)) <= 13, qPrintable(what));
    }
  }

  // Icons and bitmaps are separate number spaces: icon 186 is RUNNING, bitmap 186 a grayed Stop.
  void iconAndBitmapNumbersAreApart() {
    QVERIFY(ResourceIcon(186).pixmap(13, 13).toImage() != ResourceBitmap(186).toImage());
    QVERIFY(ResourceIcon(999).isNull());
    QVERIFY(ResourceBitmap(999).isNull());
    QVERIFY(ResourceBitmap(101).isNull());
  }
};

QTEST_MAIN(ResourcesTest)
#include "resources_test.moc"
