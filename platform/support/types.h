// Fixed-width integer names, type codes and limits shared by every kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

// Signed, so that the codes counted up from INT32_MIN in status.h compare below zero.
typedef int32 status_t;
// Unsigned, so that shifting a code right by 24 yields its first character without copies of a
// sign bit.
typedef uint32 type_code;
typedef int64 bigtime_t;

#define B_EMPTY_STRING ""

// Type codes of message fields and file attributes: four characters, most significant first.
enum : type_code {
    // The value of a multi-character literal is implementation-defined; GCC and Clang put the
    // first character in the top byte, making 'ANYT' 0x414E5954.
    B_ANY_TYPE = 'ANYT',
    B_BOOL_TYPE = 'BOOL',
    B_CHAR_TYPE = 'CHAR',
    B_DOUBLE_TYPE = 'DBLE',
    B_FLOAT_TYPE = 'FLOT',
    B_INT8_TYPE = 'BYTE',
    B_INT16_TYPE = 'SHRT',
    B_INT32_TYPE = 'LONG',
    B_INT64_TYPE = 'LLNG',
    B_UINT8_TYPE = 'UBYT',
    B_UINT16_TYPE = 'USHT',
    B_UINT32_TYPE = 'ULNG',
    B_UINT64_TYPE = 'ULLG',
    B_MESSAGE_TYPE = 'MSGG',
    B_MIME_STRING_TYPE = 'MIMS',
    B_POINTER_TYPE = 'PNTR',
    B_RAW_TYPE = 'RAWT',
    B_STRING_TYPE = 'CSTR',
    B_TIME_TYPE = 'TIME',
    B_OFF_T_TYPE = 'OFFT',
    B_SIZE_T_TYPE = 'SIZT',
    B_SSIZE_T_TYPE = 'SSZT',
    B_RECT_TYPE = 'RECT',
    B_POINT_TYPE = 'BPNT',
    B_RGB_COLOR_TYPE = 'RGBC',
};

enum {
    // Enumerators are constant expressions, so these limits can size arrays.
    B_FILE_NAME_LENGTH = 256,
    B_PATH_NAME_LENGTH = 1024,
    B_ATTR_NAME_LENGTH = 256,
    B_MIME_TYPE_LENGTH = 256,
};
