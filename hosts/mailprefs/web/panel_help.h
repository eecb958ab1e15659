// The short help that a panel page shows below an add-on's panel: what its fields and choices
// mean, in the page's own words. Empty for an add-on that needs none.
#pragma once

#include <string>

// HTML, ready for the page.
std::string PanelHelp(const std::string& addon);
