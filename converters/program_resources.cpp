/*
 * Builds the resource message of a converter program from a fixed table keyed by program name. The
 * name selects the signature and the version texts; flags, version numbers and icons are the same
 * for both programs. Entries are added in turn under one status, so the first failure stops the
 * adding and is returned, with the earlier entries left in the message.
 */
#include "converters/program_resources.h"

#include <cstring>

namespace {

struct ProgramIdentity {
    const char* name;
    const char* signature;
    const char* shortInfo;
    const char* longInfo;
};

const ProgramIdentity kPrograms[] = {
    {"spoolsplit", "application/x-vnd.quillfen.spoolsplit", "spoolsplit 1.0.0",
     "spoolsplit 1.0.0: converts Unix mailboxes and saved articles into the mail reader's "
     "one-file-per-message e-mail files with attributes"},
    {"spooljoin", "application/x-vnd.quillfen.spooljoin", "spooljoin 1.0.0",
     "spooljoin 1.0.0: converts a folder of the mail reader's e-mail files into one Unix "
     "mailbox on standard output"},
};

} // namespace

status_t MakeProgramResources(const char* programName, BMessage* resources) {
    const ProgramIdentity* identity = nullptr;
    for (const ProgramIdentity& program : kPrograms) {
        if (strcmp(program.name, programName) == 0)
            identity = &program;
    }
    // An unknown name returns before the message is emptied, so its old contents stay.
    if (identity == nullptr)
        return B_BAD_VALUE;

    resources->MakeEmpty();
    resources->what = 'rsrc';
    // The size counts the terminating zero, which belongs to string data in a message.
    status_t status = resources->AddData(kAppSignatureName, B_MIME_STRING_TYPE, identity->signature,
                                         static_cast<ssize_t>(strlen(identity->signature) + 1));
    uint32 flags = kArgvOnlyAppFlags;
    if (status == B_OK)
        status = resources->AddData(kAppFlagsName, kAppFlagsType, &flags, sizeof(flags));

    AppVersionInfo version;
    // Zeroing first ends both texts with a zero, since each copy below stops one byte short of its
    // array: at most 63 characters of shortInfo and 255 of longInfo are kept.
    memset(&version, 0, sizeof(version));
    version.major = 1;
    version.middle = 0;
    version.minor = 0;
    version.variety = kFinalVariety;
    version.internal = 1;
    strncpy(version.shortInfo, identity->shortInfo, sizeof(version.shortInfo) - 1);
    strncpy(version.longInfo, identity->longInfo, sizeof(version.longInfo) - 1);
    if (status == B_OK)
        status = resources->AddData(kAppVersionName, kAppVersionType, &version, sizeof(version));

    uint8 large[32 * 32];
    uint8 mini[16 * 16];
    DrawLargeIcon(large);
    DrawMiniIcon(mini);
    if (status == B_OK)
        status = resources->AddData(kLargeIconName, kLargeIconType, large, sizeof(large));
    if (status == B_OK)
        status = resources->AddData(kMiniIconName, kMiniIconType, mini, sizeof(mini));
    return status;
}
