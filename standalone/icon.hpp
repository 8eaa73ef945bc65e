#pragma once
// The window's icon for the window manager and task bar (_NET_WM_ICON), drawn
// from the same artwork as the installed application icon.
#include <vector>

namespace tesk {

// Every size, smallest first, as width, height and then width × height pixels
// of non-premultiplied ARGB, one a long, as Xlib takes a 32-bit property.
// Empty if the embedded images cannot be read.
std::vector<unsigned long> windowIcon();

} // namespace tesk
