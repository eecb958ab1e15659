// Open modes and node flavours of the storage kit.
#pragma once

#include "platform/support/types.h"

// The two lowest bits hold one access mode, to be compared after masking because B_READ_ONLY is
// zero; the rest are separate flags.
enum : uint32 {
    B_READ_ONLY = 0x0000,
    B_WRITE_ONLY = 0x0001,
    B_READ_WRITE = 0x0002,
    B_ACCESS_MODE_MASK = 0x0003,
    B_FAIL_IF_EXISTS = 0x0100,
    B_CREATE_FILE = 0x0200,
    B_ERASE_FILE = 0x0400,
    B_OPEN_AT_END = 0x0800,
};

// 0x01 | 0x02 | 0x04 gives 0x07.
enum node_flavor : uint32 {
    B_FILE_NODE = 0x01,
    B_SYMLINK_NODE = 0x02,
    B_DIRECTORY_NODE = 0x04,
    B_ANY_NODE = 0x07,
};

struct attr_info {
    uint32 type;
    off_t size;
};
