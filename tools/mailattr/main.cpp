// mailattr: shows the typed attributes of files, as the mail programs wrote them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/app/standard_descriptors.h"
#include "platform/storage/node.h"
#include "platform/support/printable_text.h"
#include "tools/mailattr/attr_format.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void PrintUsage(FILE* out) {
    fprintf(out, "Usage: mailattr FILE...\n"
                 "       mailattr -n NAME FILE...\n"
                 "Lists the typed attributes of each FILE: name, type code and value.\n"
                 "  -n NAME  print only the value of the attribute NAME\n"
                 "  -h       print this help\n");
}

struct Attribute {
    std::string name;
    type_code type = 0;
    std::string data;
};

status_t ReadAttribute(const BNode& node, const char* name, Attribute* attribute) {
    attr_info info;
    status_t status = node.GetAttrInfo(name, &info);
    if (status != B_OK)
        return status;
    attribute->name = name;
    attribute->type = info.type;
    attribute->data.assign(static_cast<size_t>(info.size), '\0');
    ssize_t got = node.ReadAttr(name, info.type, 0, attribute->data.data(), attribute->data.size());
    if (got < 0)
        return static_cast<status_t>(got);
    attribute->data.resize(static_cast<size_t>(got));
    return B_OK;
}

// All attributes of a node, sorted by name.
status_t ReadAttributes(BNode& node, std::vector<Attribute>* attributes) {
    char name[B_ATTR_NAME_LENGTH];
    status_t status;
    while ((status = node.GetNextAttrName(name)) == B_OK) {
        Attribute attribute;
        status = ReadAttribute(node, name, &attribute);
        if (status != B_OK)
            return status;
        attributes->push_back(attribute);
    }
    if (status != B_ENTRY_NOT_FOUND)
        return status;
    std::sort(attributes->begin(), attributes->end(),
              [](const Attribute& a, const Attribute& b) { return a.name < b.name; });
    return B_OK;
}

bool ListFile(const char* path, bool heading) {
    BNode node(path);
    std::vector<Attribute> attributes;
    status_t status = node.InitCheck();
    if (status == B_OK)
        status = ReadAttributes(node, &attributes);
    if (status != B_OK) {
        fprintf(stderr, "mailattr: cannot read the attributes of \"%s\": %s\n",
                PrintableText(path).c_str(), status_text(status));
        return false;
    }
    if (heading)
        printf("%s:\n", PrintableText(path).c_str());
    // Names are escaped like values: a name is bytes too, and may hold a line feed.
    std::vector<std::string> names;
    size_t width = 0;
    for (const Attribute& attribute : attributes) {
        names.push_back(PrintableValue(attribute.name));
        width = std::max(width, names.back().size());
    }
    for (size_t i = 0; i < attributes.size(); i++) {
        const Attribute& attribute = attributes[i];
        printf("%-*s  %s  %s\n", static_cast<int>(width), names[i].c_str(),
               format_type(attribute.type).c_str(),
               format_value(attribute.type, attribute.data).c_str());
    }
    return true;
}

bool PrintValue(const char* name, const char* path, bool prefix) {
    BNode node(path);
    Attribute attribute;
    status_t status = node.InitCheck();
    if (status != B_OK) {
        fprintf(stderr, "mailattr: cannot open \"%s\": %s\n", PrintableText(path).c_str(),
                status_text(status));
        return false;
    }
    status = ReadAttribute(node, name, &attribute);
    if (status != B_OK) {
        if (errno_from_status(status) == ENODATA)
            fprintf(stderr, "mailattr: \"%s\" has no attribute \"%s\"\n",
                    PrintableText(path).c_str(), PrintableValue(name).c_str());
        else
            fprintf(stderr, "mailattr: cannot read attribute \"%s\" of \"%s\": %s\n",
                    PrintableValue(name).c_str(), PrintableText(path).c_str(), status_text(status));
        return false;
    }
    if (prefix)
        printf("%s: ", PrintableText(path).c_str());
    printf("%s\n", format_value(attribute.type, attribute.data).c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    guard_standard_descriptors();
    const char* onlyName = nullptr;
    int option;
    while ((option = getopt(argc, argv, "hn:")) != -1) {
        switch (option) {
        case 'h':
            PrintUsage(stdout);
            return 0;
        case 'n':
            onlyName = optarg;
            break;
        default:
            PrintUsage(stderr);
            return kExitUsage;
        }
    }
    if (optind >= argc || (onlyName != nullptr && onlyName[0] == '\0')) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    int files = argc - optind;
    bool ok = true;
    for (int i = optind; i < argc; ++i) {
        if (onlyName != nullptr) {
            ok = PrintValue(onlyName, argv[i], files > 1) && ok;
        } else {
            if (files > 1 && i > optind)
                printf("\n");
            ok = ListFile(argv[i], files > 1) && ok;
        }
    }
    fflush(stdout);
    return ok ? 0 : kExitFailure;
}
