// Menus and keys from their description.
#include "common/gui/menu_spec.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace common::gui {

std::map<int, QAction*> BuildMenuBar(QMenuBar* bar, const std::vector<MenuPopupSpec>& menu,
                                     const std::function<void(int)>& on_command) {
  std::map<int, QAction*> actions;
  for (const MenuPopupSpec& popup : menu) {
    QMenu* m = bar->addMenu(QString::fromLatin1(popup.title));
    for (const MenuItemSpec& item : popup.items) {
      if (item.command == 0) {
        m->addSeparator();
        continue;
      }
      QAction* action = m->addAction(QString::fromLatin1(item.text));
      action->setData(item.command);
      const int command = item.command;
      QObject::connect(action, &QAction::triggered, bar, [on_command, command] { on_command(command); });
      actions[command] = action;
    }
  }
  return actions;
}

void AddAccelerators(QWidget* owner, const std::vector<AcceleratorSpec>& keys, Qt::ShortcutContext context,
                     const std::function<void(int)>& on_command) {
  for (const AcceleratorSpec& key : keys) {
    auto* action = new QAction(owner);
    action->setObjectName(QString("accelerator %1").arg(QString::fromLatin1(key.key)));
    action->setShortcut(QKeySequence(QString::fromLatin1(key.key)));
    action->setShortcutContext(context);
    action->setData(key.command);
    const int command = key.command;
    QObject::connect(action, &QAction::triggered, owner, [on_command, command] { on_command(command); });
    owner->addAction(action);
  }
}

}  // namespace common::gui
