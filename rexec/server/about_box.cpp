#include "rexec/server/about_box.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include "common/gui/placement.h"
#include "rexec/server/resources.h"

namespace runhost95 {

namespace {

constexpr int kProgramIcon = 101;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

constexpr char kAboutText[] =
    "Zezade Rudadir Ozorazu 95 1.1\n"
    "\n"
    "Starts the programs that a Zenthra console asks this desktop for, as the user who runs it, "
    "and ends them when asked. It lives in the notification area.";

// The box is laid out in dialog units, as its template gives it: a quarter of the font's average
// character width across, an eighth of its height down.
QRect Units(const QWidget* box, int x, int y, int width, int height) {
  const QFontMetrics metrics(box->font());
  const int cx = metrics.averageCharWidth();
  const int cy = metrics.height();
  return QRect(x * cx / 4, y * cy / 8, width * cx / 4, height * cy / 8);
}

}  // namespace

AboutBox::AboutBox(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("Dialog"));
  setWindowIcon(ResourceIcon(kProgramIcon));
  setModal(true);
  setFixedSize(Units(this, 0, 0, 242, 103).size());

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("aboutIcon"));
  icon->setPixmap(ResourceIcon(kProgramIcon).pixmap(32, 32));
  const QRect icon_at = Units(this, 20, 20, 0, 0);
  icon->setGeometry(icon_at.x(), icon_at.y(), 32, 32);

  auto* text = new QLabel(QString::fromLatin1(kAboutText), this);
  text->setObjectName(QStringLiteral("aboutText"));
  text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  text->setWordWrap(true);
  text->setGeometry(Units(this, 45, 5, 175, 67));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("aboutOk"));
  ok->setDefault(true);
  ok->setGeometry(Units(this, 29, 74, 50, 14));
  connect(ok, &QPushButton::clicked, this, [this] { done(kIdOk); });

  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("aboutCancel"));
  cancel->setGeometry(Units(this, 159, 74, 50, 14));
  connect(cancel, &QPushButton::clicked, this, [this] { done(kIdCancel); });
}

void AboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterWindow(this);
}

int RunAboutBox(QWidget* owner) {
  AboutBox box(owner);
  const int result = box.exec();
  // Escape and the window's close button reject the box, which Cancel's identifier stands for.
  return result == kIdOk ? kIdOk : kIdCancel;
}

}  // namespace runhost95
