// The converters' icon: a closed envelope with a quill laid across it, drawn in indices of
// the platform's 8-bit system palette.
#include <cstring>

#include "converters/program_resources.h"

namespace {

// Palette indices: the grey ramp runs from 0 (black) upwards; 63 is white.
constexpr uint8 kBlack = 0;
constexpr uint8 kDarkGrey = 8;
constexpr uint8 kLightGrey = 24;
constexpr uint8 kWhite = 63;

// clang-format off
// Rows of the pictures: '.' transparent, 'K' outline, 'W' paper, 'L' flap shade, 'D' quill.
const char* const kLarge[32] = {
    "............................KK..",
    "...........................KDDK.",
    "..........................KDDDK.",
    ".........................KDDDDK.",
    "........................KDDDDK..",
    ".......................KDDDDK...",
    "......................KDDDDK....",
    ".....................KDDDDK.....",
    "....................KDDDDK......",
    "...................KDDDDK.......",
    "KKKKKKKKKKKKKKKKKKKDDDDKKKKKKKKK",
    "KLWWWWWWWWWWWWWWWKDDDDKWWWWWWWLK",
    "KWLWWWWWWWWWWWWWKDDDDKWWWWWWWLWK",
    "KWWLWWWWWWWWWWWKDDDDKWWWWWWWLWWK",
    "KWWWLWWWWWWWWWKDDDDKWWWWWWWLWWWK",
    "KWWWWLWWWWWWWKDDDDKWWWWWWWLWWWWK",
    "KWWWWWLWWWWWKDDDDKWWWWWWWLWWWWWK",
    "KWWWWWWLWWWKDDDDKWWWWWWWLWWWWWWK",
    "KWWWWWWWLWKDDDDKWWWWWWWLWWWWWWWK",
    "KWWWWWWWWLKDDDKWWWWWWWLWWWWWWWWK",
    "KWWWWWWWWWLKDKWLWWWWWLWWWWWWWWWK",
    "KWWWWWWWWWWKKWWWLWWWLWWWWWWWWWWK",
    "KWWWWWWWWWKWLWWWWLWLWWWWWWWWWWWK",
    "KWWWWWWWWWWWWLWWWWLWWWWWWWWWWWWK",
    "KWWWWWWWWWWWLWWWWWWLWWWWWWWWWWWK",
    "KWWWWWWWWWWLWWWWWWWWLWWWWWWWWWWK",
    "KWWWWWWWWWLWWWWWWWWWWLWWWWWWWWWK",
    "KWWWWWWWWLWWWWWWWWWWWWLWWWWWWWWK",
    "KWWWWWWWLWWWWWWWWWWWWWWLWWWWWWWK",
    "KWWWWWWLWWWWWWWWWWWWWWWWLWWWWWWK",
    "KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK",
    "................................",
};

const char* const kMini[16] = {
    "..............K.",
    ".............KDK",
    "............KDDK",
    "...........KDDK.",
    "..........KDDK..",
    "KKKKKKKKKKDDKKKK",
    "KLWWWWWWKDDKWWLK",
    "KWLWWWWKDDKWWLWK",
    "KWWLWWKDDKWWLWWK",
    "KWWWLKDDKWWLWWWK",
    "KWWWWKDKLWLWWWWK",
    "KWWWWWKWWLWWWWWK",
    "KWWWWWLWWWLWWWWK",
    "KWWWWLWWWWWLWWWK",
    "KKKKKKKKKKKKKKKK",
    "................",
};
// clang-format on

uint8 IndexFor(char c) {
    switch (c) {
    case 'K':
        return kBlack;
    case 'D':
        return kDarkGrey;
    case 'L':
        return kLightGrey;
    case 'W':
        return kWhite;
    default:
        return kTransparentIndex;
    }
}

void Draw(const char* const* rows, int size, uint8* pixels) {
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++)
            pixels[y * size + x] = IndexFor(rows[y][x]);
    }
}

} // namespace

void DrawLargeIcon(uint8 pixels[32 * 32]) {
    Draw(kLarge, 32, pixels);
}
void DrawMiniIcon(uint8 pixels[16 * 16]) {
    Draw(kMini, 16, pixels);
}
