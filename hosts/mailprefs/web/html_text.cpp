/*
 * Turns plain text into forms that are safe to place in markup or in an address, and assembles the
 * frame of a page. Text for a link goes through QueryEncode for each parameter first, then the
 * whole address through HtmlEscape.
 */
#include "hosts/mailprefs/web/html_text.h"

#include <cstdio>

namespace {

// The characters that markup gives a meaning, and a line feed, which an attribute value would
// otherwise turn into a space.
const struct {
    // Both kinds of quote are listed, so escaped text fits an attribute quoted either way.
    char character;
    const char* reference;
} kReferences[] = {{'&', "&amp;"},  {'<', "&lt;"},   {'>', "&gt;"},
                   {'"', "&quot;"}, {'\'', "&#39;"}, {'\n', "&#10;"}};

} // namespace

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Each input character is replaced once and the output is not scanned again, so the ampersand
    // of an inserted reference is not escaped in turn. Calling this twice on the same text would
    // do just that.
    for (char c : text) {
        const char* reference = nullptr;
        for (const auto& entry : kReferences) {
            if (entry.character == c)
                reference = entry.reference;
        }
        if (reference != nullptr)
            out += reference;
        else
            out += c;
    }
    return out;
}

std::string QueryEncode(const std::string& text) {
    std::string out;
    // Works byte by byte, so a UTF-8 letter becomes several escapes; a space gives %20 and a slash
    // %2F. The byte must be unsigned, or a negative value would print as more than two digits.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the closing zero.
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Title and nonce are escaped, but css and body are inserted as they are, so callers must have
// escaped any text within them. The nonce lets a Content-Security-Policy admit this one inline
// style block, which follows page.css and so wins over equally specific rules there.
std::string PageHtml(const std::string& title, const std::string& nonce, const std::string& css,
                     const std::string& body, int refreshSeconds) {
    // Sits in a noscript element, so only browsers without script reload by themselves; zero or
    // less leaves it out.
    const std::string refresh = refreshSeconds > 0
                                    ? "<noscript><meta http-equiv=\"refresh\" "
                                      "content=\"" +
                                          std::to_string(refreshSeconds) + "\"></noscript>\n"
                                    : "";
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n" + refresh +
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"color-scheme\" content=\"light dark\">\n<title>" +
           HtmlEscape(title) +
           "</title>\n<link rel=\"stylesheet\" href=\"page.css\">\n"
           "<script src=\"page.js\" defer></script>\n<style nonce=\"" +
           HtmlEscape(nonce) + "\">\n" + css + "</style></head>\n<body>\n" + body +
           "</body></html>\n";
}
