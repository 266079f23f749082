// The console's pictures, by resource number: icons and menu bitmaps are separate number spaces, each
// picture an SVG file built into the program (":/zncon/resources/icons/NNN.svg", ".../bitmaps/NNN.svg").
#pragma once

#include <QIcon>
#include <QPixmap>

namespace zn::zncon {

// The icons the windows and sheets show, by resource number.
inline constexpr int kProgramIcon = 101;       // the main window's, and the About box's
inline constexpr int kSmallProgramIcon = 107;  // the main window's small icon, and the tray icon
inline constexpr int kTraceWindowIcon = 108;   // in the trace window's caption
inline constexpr int kScreenWindowIcon = 197;  // in each unit screen's caption
inline constexpr int kUnitSheetIcon = 172;     // the unit's property sheet, and its "Unit" tab
inline constexpr int kRexecSheetIcon = 151;    // the "Remote Execute" Run and Kill sheets
inline constexpr int kRemoteTabIcon = 144;     // the unit sheet's "Remote" tab, the Run and Kill "General"
inline constexpr int kAdvancedTabIcon = 151;   // every sheet's "Advanced" tab
inline constexpr int kPageIcon = 143;          // the top-left picture of the shared pages
inline constexpr int kUnitPageIcon = 193;      // the top-left picture of the unit sheet's "Unit" page

// Icon `number` at every size it is asked for; a null icon when the program has no such picture.
QIcon ResourceIcon(int number);
// Bitmap `number` at its own size (13 x 13 for the menu bitmaps); a null pixmap when there is none.
QPixmap ResourceBitmap(int number);
// The 32 x 32 picture of a unit state (StateIconResource picks it).
QPixmap StateIconPixmap(int state);

}  // namespace zn::zncon
