// operator>>(BNode&, BMessage&): a node's attributes as message fields.
#include <string>

#include "mailkit/mail_util.h"
#include "platform/storage/node.h"

BNode& operator>>(BNode& node, BMessage& message) {
    char name[B_ATTR_NAME_LENGTH + 1];
    if (node.RewindAttrs() != B_OK)
        return node;
    std::string data;
    while (node.GetNextAttrName(name) == B_OK) {
        attr_info info;
        if (node.GetAttrInfo(name, &info) != B_OK || info.size < 0)
            continue;
        data.assign(static_cast<size_t>(info.size), '\0');
        ssize_t got = node.ReadAttr(name, info.type, 0, data.data(), data.size());
        if (got < 0)
            continue;
        data.resize(static_cast<size_t>(got));
        if (info.type == B_STRING_TYPE) {
            // The stored text ends at its NUL; a value written without one is taken whole.
            size_t nul = data.find('\0');
            if (nul != std::string::npos)
                data.resize(nul);
            message.AddString(name, BString(data.c_str(), static_cast<int32>(data.size())));
        } else {
            message.AddData(name, info.type, data.data(), static_cast<ssize_t>(data.size()), false);
        }
    }
    return node;
}
