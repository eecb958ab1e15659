// The style sheet and the script that `mailprefs serve` serves with every page: a light and a
// dark theme after the system's, and a layout that fits a phone. The pages work without the
// script: it closes an open menu when another opens, on a click elsewhere or on Escape, asks
// before a stage is removed or a panel with unsaved changes is closed (without it the server
// asks on a page of its own), warns before a page with unsaved changes is left, and refreshes
// the query page while its query box is left alone.
#pragma once

extern const char kPageCss[];
extern const char kPageJs[];
