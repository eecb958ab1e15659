/*
 * Turns path names into absolute ones, splits and joins them, and resolves them through the file
 * system. The textual helpers rest on clean(), which drops empty and "." parts but leaves ".."
 * alone, since the part before it may be a symbolic link. resolve_entry() combines them: it makes
 * the path absolute, splits off the leaf, has the kernel resolve the parent and joins the two
 * again, once more for each link it follows.
 */
#include "platform/storage/path_util.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

namespace storage_internal {

namespace {

// Kernel's limit on symbolic links followed while resolving one path.
constexpr int kMaxLinkHops = 40;

// The buffer doubles for as long as getcwd reports ERANGE; after another error, such as a working
// directory that was removed, the root stands in.
std::string current_directory() {
    std::vector<char> buffer(PATH_MAX);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// Each part is written with a slash before it, so the result has one leading slash and no trailing
// one: "/a//./b/" becomes "/a/b", and "" becomes "/".
std::string clean(const std::string& path) {
    std::string out;
    size_t pos = 0;
    out.reserve(path.size() + 1);
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        size_t length = end - pos;
        if (length > 0 && !(length == 1 && path[pos] == '.')) {
            out += '/';
            out.append(path, pos, length);
        }
        pos = end + 1;
    }
    return out.empty() ? "/" : out;
}

// realpath of a directory that must exist. The kernel gives the path of an opened file in one
// call, where realpath reads every part of the path as a link; realpath is what remains
// without /proc.
status_t real_directory(const std::string& dir, std::string* result) {
    // O_PATH only locates the directory, so read permission on it is not needed.
    const int fd = open(dir.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return status_from_errno(errno);
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = readlink(link, target, sizeof target);
    close(fd);
    // readlink adds no NUL and cuts silently, so a result that fills the buffer may be incomplete
    // and goes to realpath instead.
    if (length > 0 && length < static_cast<ssize_t>(sizeof target) && target[0] == '/') {
        result->assign(target, static_cast<size_t>(length));
        return B_OK;
    }
    char* real = realpath(dir.c_str(), nullptr);
    if (real == nullptr)
        return status_from_errno(errno);
    *result = real;
    free(real);
    return B_OK;
}

} // namespace

std::string absolute_path(const char* path) {
    std::string full = (path != nullptr && path[0] == '/')
                           ? std::string(path)
                           : current_directory() + "/" + (path ? path : "");
    return clean(full);
}

namespace {

// True when clean() would give `path` back: absolute, with no empty or "." part.
bool is_clean(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return false;
    if (path.size() == 1)
        return true;
    // The bound includes path.size() so that a trailing slash is seen as an empty last part: in
    // "/a/" the second pass starts at 3, finds end 3 and returns false.
    for (size_t part = 1; part <= path.size(); part++) {
        size_t end = path.find('/', part);
        if (end == std::string::npos)
            end = path.size();
        if (end == part || (end == part + 1 && path[part] == '.'))
            return false;
        part = end;
    }
    return true;
}

} // namespace

std::string join_path(const std::string& dir, const char* leaf) {
    if (leaf == nullptr || leaf[0] == '\0')
        return clean(dir);
    if (leaf[0] == '/')
        return clean(leaf);
    // The common case, a plain name in a clean folder, needs no cleaning.
    if (strchr(leaf, '/') == nullptr && strcmp(leaf, ".") != 0 && is_clean(dir))
        return (dir.size() == 1 ? dir : dir + "/") + leaf;
    return clean(dir + "/" + leaf);
}

status_t check_path(const char* path) {
    if (path == nullptr)
        return B_BAD_VALUE;
    return path[0] == '\0' ? status_from_errno(ENOENT) : B_OK;
}

std::string leaf_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    // A slash at 0 is the root itself, which must stay: the parent of "/a" is "/", not an empty
    // string.
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

status_t resolve_entry(const char* path, bool traverse, std::string* result) {
    if (status_t status = check_path(path); status != B_OK)
        return status;
    std::string current = absolute_path(path);
    // Each pass resolves one name and, with traverse, replaces it by the target if it is a link.
    // Hops 0 to 39 may follow a link; a link met at hop 40 gives ELOOP, which also ends a cycle.
    for (int hop = 0;; ++hop) {
        std::string leaf = leaf_of(current);
        std::string resolved;
        if (leaf.empty() || leaf == "..") {
            // "/" or a path ending in "..": a directory, resolved as a whole.
            status_t status = real_directory(current, &resolved);
            if (status != B_OK)
                return status;
        } else {
            std::string parent;
            status_t status = real_directory(parent_of(current), &parent);
            if (status != B_OK)
                return status;
            resolved = join_path(parent, leaf.c_str());
        }
        struct stat st;
        // A failing lstat is no error here: a link may name something that does not exist yet, and
        // that name is the answer.
        if (!traverse || lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *result = resolved;
            return B_OK;
        }
        if (hop >= kMaxLinkHops)
            return status_from_errno(ELOOP);
        // Some links, such as those in /proc, report size 0, so PATH_MAX is used for them. The
        // extra byte holds the NUL that readlink does not write.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t length = readlink(resolved.c_str(), target.data(), target.size() - 1);
        if (length < 0)
            return status_from_errno(errno);
        target[static_cast<size_t>(length)] = '\0';
        // A relative target counts from the folder of the link: "/a/link" to "../b" gives
        // "/a/../b", which the next pass resolves. An absolute target replaces the whole path.
        current = join_path(parent_of(resolved), target.data());
    }
}

} // namespace storage_internal
