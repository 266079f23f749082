// The console's pictures, by resource number: icons and menu bitmaps are separate number spaces, each
// picture an SVG file built into the program (":/zncon/resources/icons/NNN.svg", ".../bitmaps/NNN.svg").
#pragma once

#include <QIcon>
#include <QPixmap>

// Icon `number` at every size it is asked for; a null icon when the program has no such picture.
QIcon ResourceIcon(int number);
// Bitmap `number` at its own size (13 x 13 for the menu bitmaps); a null pixmap when there is none.
QPixmap ResourceBitmap(int number);
// The 32 x 32 picture of a unit state; a state without an icon of its own gets the icon of 106.
QPixmap StateIconPixmap(int state);
