/*
 * Maps colour selectors to fixed RGBA values with one switch and no state, so a selector gives the
 * same colour on every call.
 */
#include "platform/interface/interface_defs.h"

rgb_color ui_color(color_which which) {
    switch (which) {
    case B_PANEL_BACKGROUND_COLOR:
    case B_MENU_BACKGROUND_COLOR:
    case B_CONTROL_BACKGROUND_COLOR:
        return {216, 216, 216, 255};
    case B_WINDOW_TAB_COLOR:
        return {255, 203, 0, 255};
    case B_KEYBOARD_NAVIGATION_COLOR:
        return {0, 0, 229, 255};
    case B_DESKTOP_COLOR:
        return {51, 102, 152, 255};
    case B_MENU_SELECTION_BACKGROUND_COLOR:
        return {115, 120, 184, 255};
    case B_MENU_SELECTED_ITEM_TEXT_COLOR:
        return {255, 255, 255, 255};
    // These share the default's return, so changing the fallback colour changes them too.
    case B_MENU_ITEM_TEXT_COLOR:
    case B_PANEL_TEXT_COLOR:
    case B_CONTROL_TEXT_COLOR:
    default:
        return {0, 0, 0, 255};
    }
}
