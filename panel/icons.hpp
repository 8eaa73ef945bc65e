#pragma once
// Our own icon set, drawn for the symbol names the panel uses. Each icon is
// a few shapes in its own box, whose sides the ink reaches; a canvas scales
// the box to the requested size and paints the shapes' union in one colour.
#include <string_view>
#include <vector>

#include "panel/canvas.hpp"

namespace tl {

struct IconShape {
    Path path;
    double stroke = 0; // line width with round caps and joins; 0 fills (non-zero winding)
};

struct Icon {
    double width = 0; // the box, from 0, 0
    double height = 0;
    std::vector<IconShape> shapes;
};

// The icon for a symbol name, or null for a name the set does not have.
const Icon* icon(std::string_view name);
// Every name the set has.
const std::vector<std::string_view>& iconNames();

} // namespace tl
