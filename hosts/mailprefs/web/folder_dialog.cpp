/*
 * Renders the folder chooser of a file field and decides which folders it may show. HomeFolder
 * gives the boundary and ConfinedFolder tests a requested path against it; FolderDialog does no
 * such test itself and expects a folder that has passed. Each folder in the dialog is a plain link
 * made by BrowseLink, so browsing needs no script and its state lives in the address.
 */
#include "hosts/mailprefs/web/folder_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "hosts/mailprefs/web/html_text.h"
#include "hosts/mailprefs/web/panel_page.h"

namespace fs = std::filesystem;

// Encoding keeps an ampersand in a folder name from starting a new parameter. The result is an
// address, not markup, so it still has to be escaped for an attribute.
std::string BrowseLink(int session, const std::string& selector, const std::string& folder) {
    return "panel?id=" + std::to_string(session) + "&browse=" + QueryEncode(selector) +
           "&dir=" + QueryEncode(folder);
}

std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home == nullptr || *home == '\0')
        return "";
    std::error_code error;
    // Links are resolved here because ConfinedFolder compares resolved paths as text; an
    // unresolved home would match none of its own folders.
    fs::path canonical = fs::canonical(home, error);
    return !error && fs::is_directory(canonical, error) ? canonical.string() : "";
}

std::string ConfinedFolder(const std::string& path, const std::string& home) {
    if (home.empty())
        return "";
    std::error_code error;
    // Resolving comes before comparing, so that dot-dot parts and links are judged by where they
    // lead. A path that does not exist fails here.
    fs::path canonical = fs::canonical(path, error);
    if (error || !fs::is_directory(canonical, error))
        return "";
    const std::string text = canonical.string();
    // The character after the prefix must be a slash: with home /home/me, /home/me/mail passes but
    // /home/mel does not. A home of / already ends in the slash, so it is let through separately.
    const bool under =
        text == home || (text.size() > home.size() && text.compare(0, home.size(), home) == 0 &&
                         (home == "/" || text[home.size()] == '/'));
    return under ? text : "";
}

std::string FolderDialog(int session, const std::string& selector, const std::string& folder,
                         const std::string& home) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened gives an empty list, not an exception, and the dialog still
    // offers the way up and the path field.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] != '.' && entry.is_directory(error))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());

    std::string html = "<dialog open class=\"folders\" aria-label=\"Choose a folder\">"
                       "<h2>Choose a folder</h2>\n<p class=\"where\">" +
                       HtmlEscape(folder) + "</p>\n<ul class=\"folder-list\">\n";
    // No way up is offered at home itself, so the links do not climb above it.
    if (folder != home) {
        html += "<li><a class=\"up\" href=\"" +
                HtmlEscape(BrowseLink(session, selector, fs::path(folder).parent_path())) +
                "\">.. (up)</a></li>\n";
    }
    for (const std::string& name : names) {
        html += "<li><a href=\"" +
                HtmlEscape(BrowseLink(session, selector, (fs::path(folder) / name).string())) +
                "\">" + HtmlEscape(name) + "/</a></li>\n";
    }
    // The button's value carries the encoded pick action for this field, while the chosen path
    // travels in the text input, where it can be edited first.
    PanelAction pick{"pick", selector, ""};
    html += "</ul>\n<form method=\"post\" action=\"panel\"><input type=\"hidden\" name=\"id\" "
            "value=\"" +
            std::to_string(session) +
            "\"><label>Folder: <input type=\"text\" name=\"path\" class=\"path\" value=\"" +
            HtmlEscape(folder) + "\"></label> <button type=\"submit\" name=\"do\" value=\"" +
            HtmlEscape(EncodeAction(pick)) +
            "\">Choose</button> <a href=\"panel?id=" + std::to_string(session) +
            "\">Cancel</a></form></dialog>\n";
    return html;
}
