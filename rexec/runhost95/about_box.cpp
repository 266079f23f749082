#include "rexec/runhost95/about_box.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "common/gui/placement.h"
#include "rexec/runhost95/resources.h"

using namespace common::gui;

namespace rexec::runhost95 {

namespace {

constexpr char kAboutText[] =
    "Zezade Rudadir Ozorazu 95 1.1\n"
    "\n"
    "Starts the programs that a Zenthra console asks this desktop for, as the user who runs it, "
    "and ends them when asked. It lives in the notification area.";

// Dialog units: a quarter of the font's average character width across, an eighth of its height down.
QSize Units(const QWidget* box, int width, int height) {
  const QFontMetrics metrics(box->font());
  return QSize(width * metrics.averageCharWidth() / 4, height * metrics.height() / 8);
}

}  // namespace

AboutBox::AboutBox(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("Dialog"));
  setWindowIcon(ResourceIcon(kProgramIcon));
  setModal(true);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("aboutIcon"));
  icon->setPixmap(ResourceIcon(kProgramIcon).pixmap(32, 32));

  auto* text = new QLabel(QString::fromLatin1(kAboutText), this);
  text->setObjectName(QStringLiteral("aboutText"));
  text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  text->setWordWrap(true);
  text->setMinimumWidth(Units(this, 175, 0).width());

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("aboutOk"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { done(int(AboutButton::kOk)); });
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("aboutCancel"));
  connect(cancel, &QPushButton::clicked, this, [this] { done(int(AboutButton::kCancel)); });

  // The icon beside the text; OK under its left half and Cancel under its right, as the box's
  // template places them.
  auto* content = new QGridLayout;
  content->addWidget(icon, 0, 0, Qt::AlignTop);
  content->addWidget(text, 0, 1);
  content->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addStretch(3);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(content, 1);
  layout->addLayout(buttons);
  // The template's size, larger where the font needs it.
  setFixedSize(sizeHint().expandedTo(Units(this, 242, 103)));
}

void AboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterWindow(this);
}

AboutButton RunAboutBox(QWidget* owner) {
  AboutBox box(owner);
  const int result = box.exec();
  // Escape and the window's close button reject the box, which Cancel's identifier stands for.
  return result == int(AboutButton::kOk) ? AboutButton::kOk : AboutButton::kCancel;
}

}  // namespace rexec::runhost95
