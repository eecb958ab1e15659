// mailattr: shows the typed attributes of files, as the mail programs wrote them, and sets
// them as a mail reader does when it marks a message.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/app/command_frame.h"
#include "platform/app/program_version.h"
#include "platform/app/standard_descriptors.h"
#include "platform/storage/attr_warning.h"
#include "platform/storage/node.h"
#include "platform/support/printable_text.h"
#include "tools/mailattr/attr_assign.h"
#include "tools/mailattr/attr_format.h"
#include "tools/mailattr/attr_json.h"

namespace {

// A usage error is 2, as the manual page has always said, and shows the usage text.
const ProgramInfo kMailattr = {
    "mailattr",
    "Usage: mailattr [--json | -0] FILE...\n"
    "       mailattr [--json | -0] -n NAME FILE...\n"
    "       mailattr --set NAME[:TYPE]=VALUE... FILE...\n"
    "Lists the typed attributes of each FILE: name, type code and value.\n"
    "  -n NAME       print only the value of the attribute NAME\n"
    "  --json        one JSON object per file and line, with typed values\n"
    "  -0            records of fields that end in a NUL byte, values unescaped\n"
    "  --set NAME[:TYPE]=VALUE\n"
    "                write the attribute on each FILE (repeatable); TYPE is CSTR,\n"
    "                MIMS, LONG, TIME or BOOL, else the mail attribute's own type\n"
    "  -h, --help    print this help\n"
    "  --version     print the version\n",
    kExitArguments,
    true,
};

// The three output forms: lines for people, one JSON object per file, or NUL-terminated fields for
// scripts.
enum class Output { kText, kJson, kNul };

// Reads one attribute in two steps: its type and size first, then that many bytes. On failure
// `attribute` may be partly filled, so callers use it only after B_OK.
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
    // The attribute can shrink between the two calls. Cutting the buffer to what was read keeps
    // the zero padding out of the value.
    attribute->data.resize(static_cast<size_t>(got));
    return B_OK;
}

// All attributes of a node, sorted by name.
status_t ReadAttributes(BNode& node, std::vector<Attribute>* attributes) {
    char name[B_ATTR_NAME_LENGTH];
    status_t status;
    // B_ENTRY_NOT_FOUND from GetNextAttrName is the normal end of the list; any other status is an
    // error. A failure to read one attribute returns at once from inside the loop, so it cannot be
    // mistaken for that end.
    while ((status = node.GetNextAttrName(name)) == B_OK) {
        Attribute attribute;
        status = ReadAttribute(node, name, &attribute);
        if (status != B_OK)
            return status;
        attributes->push_back(attribute);
    }
    if (status != B_ENTRY_NOT_FOUND)
        return status;
    // Sorting makes the output independent of the order in which the file system hands out the
    // names.
    std::sort(attributes->begin(), attributes->end(),
              [](const Attribute& a, const Attribute& b) { return a.name < b.name; });
    return B_OK;
}

// Fields of a -0 record, each followed by a NUL byte.
void PrintFields(std::initializer_list<std::string> fields) {
    // No field holds a NUL of its own: paths and names come from C strings, plain_value cuts a
    // string at its first NUL, and the rest is printable text. A reader can therefore split on NUL
    // and count fields. An empty field is a lone NUL.
    for (const std::string& field : fields) {
        fwrite(field.data(), 1, field.size(), stdout);
        fputc('\0', stdout);
    }
}

void PrintTextList(const char* path, const std::vector<Attribute>& attributes, bool heading) {
    if (heading)
        printf("%s:\n", PrintableText(path).c_str());
    // Names are escaped like values: a name is bytes too, and may hold a line feed.
    std::vector<std::string> names;
    // The first pass finds the widest name after escaping, the second prints. Width is counted in
    // bytes, as printf does for %-*s, so the padding matches the measured size.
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
}

// Lists all attributes of one file. They are read completely before anything is printed, so a file
// that fails leaves only the message on stderr and no half record on stdout.
bool ListFile(const char* path, Output output, bool heading) {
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
    switch (output) {
    case Output::kText:
        PrintTextList(path, attributes, heading);
        break;
    case Output::kJson:
        printf("%s\n", json_file_record(path, attributes).c_str());
        break;
    case Output::kNul:
        // Each attribute is a record of four fields and repeats the path, so records stand alone.
        // A file without attributes prints nothing here, while the JSON form still prints an
        // object with an empty list.
        for (const Attribute& attribute : attributes)
            PrintFields({path, attribute.name, format_type(attribute.type),
                         plain_value(attribute.type, attribute.data)});
        break;
    }
    return true;
}

// Prints a single attribute of one file. `prefix` puts the path before the value and matters only
// for text output, as the JSON and NUL forms carry the path in any case.
bool PrintValue(const char* name, const char* path, Output output, bool prefix) {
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
        // ENODATA means that the file was readable but lacks this attribute, which gets its own
        // message. It still counts as a failure, so the exit status tells a script that the value
        // was not there.
        if (errno_from_status(status) == ENODATA)
            fprintf(stderr, "mailattr: \"%s\" has no attribute \"%s\"\n",
                    PrintableText(path).c_str(), PrintableValue(name).c_str());
        else
            fprintf(stderr, "mailattr: cannot read attribute \"%s\" of \"%s\": %s\n",
                    PrintableValue(name).c_str(), PrintableText(path).c_str(), status_text(status));
        return false;
    }
    switch (output) {
    case Output::kText:
        if (prefix)
            printf("%s: ", PrintableText(path).c_str());
        printf("%s\n", format_value(attribute.type, attribute.data).c_str());
        break;
    case Output::kJson:
        // The same object as in a full listing, with one entry in "attributes", so one parser
        // handles both.
        printf("%s\n", json_file_record(path, {attribute}).c_str());
        break;
    case Output::kNul:
        // Two fields here, not the four of a listing: the caller already knows the name and did
        // not ask for the type.
        PrintFields({path, plain_value(attribute.type, attribute.data)});
        break;
    }
    return true;
}

// Writes every assignment on the file, in order; stops at the first that fails.
bool SetAttributes(const char* path, const std::vector<Attribute>& assignments) {
    BNode node(path);
    status_t status = node.InitCheck();
    if (status != B_OK) {
        fprintf(stderr, "mailattr: cannot open \"%s\": %s\n", PrintableText(path).c_str(),
                status_text(status));
        return false;
    }
    // Assignments written before a failing one stay on the file; nothing here takes them back.
    for (const Attribute& attribute : assignments) {
        ssize_t written = node.WriteAttr(attribute.name.c_str(), attribute.type, 0,
                                         attribute.data.data(), attribute.data.size());
        if (written < 0) {
            fprintf(stderr, "mailattr: cannot set \"%s\" on \"%s\": %s\n",
                    PrintableValue(attribute.name).c_str(), PrintableText(path).c_str(),
                    status_text(static_cast<status_t>(written)));
            return false;
        }
    }
    return true;
}

} // namespace

// Reads the options, then handles the files one by one in one of three ways: set attributes, print
// one value, or list all. Usage errors end the run before a file is opened; a failure on one file
// is reported and the others are still handled.
int main(int argc, char** argv) {
    guard_standard_descriptors();
    set_program(kMailattr);
    // Long options without a letter start at 256, above every character code, so they cannot
    // collide with 'h', 'n' or '0'.
    enum { kOptionJson = 256, kOptionSet, kOptionVersion };
    const struct option kLongOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"json", no_argument, nullptr, kOptionJson},
        {"set", required_argument, nullptr, kOptionSet},
        {"version", no_argument, nullptr, kOptionVersion},
        {nullptr, 0, nullptr, 0},
    };
    const char* onlyName = nullptr;
    Output output = Output::kText;
    bool outputChosen = false;
    std::vector<Attribute> assignments;
    int option;
    while ((option = getopt_long(argc, argv, "hn:0", kLongOptions, nullptr)) != -1) {
        switch (option) {
        case 'h':
            fputs(usage_text().c_str(), stdout);
            return kExitOK;
        case kOptionVersion:
            return print_version("mailattr");
        case 'n':
            onlyName = optarg;
            break;
        case kOptionJson:
        case '0': {
            Output chosen = option == '0' ? Output::kNul : Output::kJson;
            // Repeating the same choice is accepted; only a mix of the two is refused.
            if (outputChosen && output != chosen)
                return usage_error("--json and -0 exclude each other");
            output = chosen;
            outputChosen = true;
            break;
        }
        case kOptionSet: {
            Attribute attribute;
            std::string error;
            // Every assignment is parsed before the first file is opened, so a mistake in the last
            // --set leaves all files unchanged.
            if (parse_assignment(optarg, &attribute, &error) != B_OK)
                return usage_error("--set: " + error);
            assignments.push_back(attribute);
            break;
        }
        default:
            return usage_error("");
        }
    }
    // At least one file is needed, and -n "" can name no attribute. An empty message is passed
    // because there is no more to say than the usage text.
    if (optind >= argc || (onlyName != nullptr && onlyName[0] == '\0'))
        return usage_error("");
    if (!assignments.empty() && (onlyName != nullptr || outputChosen))
        return usage_error("--set prints nothing: it takes no -n, --json or -0");
    // Failures are reported here, per file, in place of the once-per-cause notice.
    set_attribute_warnings(false);

    int files = argc - optind;
    bool ok = true;
    for (int i = optind; i < argc; ++i) {
        if (!assignments.empty()) {
            // The call stands to the left of && so that it runs even when an earlier file failed;
            // "ok && ..." would skip the remaining files. The two branches below do the same.
            ok = SetAttributes(argv[i], assignments) && ok;
        } else if (onlyName != nullptr) {
            ok = PrintValue(onlyName, argv[i], output, files > 1) && ok;
        } else {
            // A blank line goes between two listings, not before the first. JSON and NUL output
            // must not get one, as it would break their records.
            if (output == Output::kText && files > 1 && i > optind)
                printf("\n");
            ok = ListFile(argv[i], output, files > 1) && ok;
        }
    }
    // Output is buffered, so a full disk may show up only at this flush; ferror also catches a
    // write that failed earlier. Without this check a truncated output could end with success.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "mailattr: cannot write the output: %s\n", strerror(errno));
        return kExitFailure;
    }
    return ok ? kExitOK : kExitFailure;
}
