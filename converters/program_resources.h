// The application resources that a converter program carries: its signature, launch flags,
// version and icons, as one flattened message in a section of the program file.
#pragma once

#include "platform/support/message.h"

// Resource types and names, with the layout of the platform's application resources.
enum : type_code {
    kAppFlagsType = 'APPF',
    kAppVersionType = 'APPV',
    kLargeIconType = 'ICON',
    kMiniIconType = 'MICN',
};

inline constexpr char kAppSignatureName[] = "BEOS:APP_SIG";
inline constexpr char kAppFlagsName[] = "BEOS:APP_FLAGS";
inline constexpr char kAppVersionName[] = "BEOS:APP_VERSION";
inline constexpr char kLargeIconName[] = "BEOS:L:STD_ICON";
inline constexpr char kMiniIconName[] = "BEOS:M:STD_ICON";

// The section of the program file that holds the flattened resource message.
inline constexpr char kResourceSection[] = ".quill_resources";

// Argv-only launch: the program is started with arguments, never sent messages.
inline constexpr uint32 kArgvOnlyAppFlags = 0x8;
inline constexpr uint32 kFinalVariety = 5;

struct AppVersionInfo {
    uint32 major;
    uint32 middle;
    uint32 minor;
    uint32 variety;
    uint32 internal;
    char shortInfo[64];
    char longInfo[256];
};
static_assert(sizeof(AppVersionInfo) == 340);

// Indexed 8-bit pictures; kTransparentIndex marks the pixels that show the background.
inline constexpr uint8 kTransparentIndex = 0xFF;
void DrawLargeIcon(uint8 pixels[32 * 32]);
void DrawMiniIcon(uint8 pixels[16 * 16]);

// The resource message of a program; B_BAD_VALUE for a name that is not one of ours.
status_t MakeProgramResources(const char* programName, BMessage* resources);
