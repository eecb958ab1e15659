// BPopUpMenu is declared with BMenu.
#pragma once

#include "platform/interface/menu.h"
