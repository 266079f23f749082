// The programs' own pictures are SVG files in their Qt resources; this draws them, once per size.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace common::gui {

// The picture at path drawn at size (its own size when size is empty), kept for the next call: the map
// redraws its icons on every step of a drag. Null when the file is missing or does not parse, so a
// missing picture shows as nothing rather than as a wrong one. GUI thread only.
QPixmap SvgPixmap(const QString& path, QSize size = QSize());

// An icon with a pixmap at its own size and at the sizes the window system and tabs ask for, each drawn
// from the vector picture (no image plugin needed). A null icon for a missing picture.
QIcon SvgIcon(const QString& path);

}  // namespace common::gui
