/*
 * Puts an incoming message on disk in two steps: CreateSpoolFile opens the file and clears old
 * ones out of the folder, then FillSpoolFile copies the input into its descriptor. Both write the
 * error text just when they return a failure. Neither closes the descriptor or removes the file,
 * so after a failed fill the caller still holds both.
 */
#include "mailkit/chain/spool.h"

#include <cerrno>

#include "platform/storage/directory.h"
#include "platform/storage/fd_io.h"
#include "platform/storage/private_file.h"

namespace {

const char kSpoolPrefix[] = ".incoming-";

} // namespace

status_t CreateSpoolFile(const std::string& dir, SpoolFile* spool, std::string* error,
                         bool sweepOnce) {
    const std::string prefix = dir + "/" + kSpoolPrefix;
    // The folder is made only when the file cannot be created in it as it is.
    spool->fd = create_private_file(prefix, &spool->path);
    // Whatever made the first attempt fail leads here, so the reason reported comes from making
    // the folder or from the second attempt.
    if (spool->fd < 0) {
        status_t status = create_directory(dir.c_str(), 0700);
        if (status != B_OK) {
            *error = "cannot make the spool folder " + dir + ": " + status_text(status);
            return status;
        }
        spool->fd = create_private_file(prefix, &spool->path);
        if (spool->fd < 0) {
            // errno is read before the error text is built, because the string work could change
            // it.
            status = status_from_errno(errno);
            *error = "cannot write in the spool folder " + dir + ": " + status_text(status);
            return status;
        }
    }
    // The new file is locked already, so the sweep leaves it alone.
    if (sweepOnce)
        remove_stale_private_files_once(dir, kSpoolPrefix);
    else
        remove_stale_private_files(dir, kSpoolPrefix);
    return B_OK;
}

status_t FillSpoolFile(int in, const SpoolFile& spool, std::string* error) {
    size_t total = 0;
    status_t status = copy_fd(in, spool.fd, &total);
    if (status != B_OK) {
        *error = "cannot spool the message into " + spool.path + ": " + status_text(status);
        return status;
    }
    if (total == 0) {
        *error = "no message on the input";
        return B_BAD_DATA;
    }
    return B_OK;
}
