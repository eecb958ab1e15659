// The style sheet and the script that `mailprefs serve` serves with every page. The pages work
// without the script: it only closes an open menu when another opens, on a click elsewhere or
// on Escape.
#pragma once

extern const char kPageCss[];
extern const char kPageJs[];
