// The converters' one line cut (cut_line_piece), as the joiner walks a whole mailbox with it
// and the reader its blocks, against a plain model: a piece runs up to and including a line
// feed and holds at most kLineBufferSize - 1 bytes; its text ends at its first NUL when NULs
// count, and loses its trailing bytes 0x00 to 0x1F. The first byte repeats the rest (so that
// pieces fill the buffer) and, by its low bit, says whether NULs count.
#include <algorithm>
#include <cstdint>
#include <string>

#include "converters/line_reader.h"

namespace {

LinePiece ModelPiece(const std::string& input, size_t at, bool nul) {
    size_t room = std::min(input.size() - at, kLineBufferSize - 1);
    size_t newline = input.find('\n', at);
    LinePiece piece;
    piece.ended = newline != std::string::npos && newline - at < room;
    piece.size = piece.ended ? newline - at + 1 : room;
    std::string text = input.substr(at, piece.size);
    if (nul)
        text = text.substr(0, text.find('\0'));
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x1F)
        text.pop_back();
    piece.text = text.size();
    return piece;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    bool nul = (data[0] & 1) != 0;
    std::string unit(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string input;
    for (unsigned i = 0; i <= static_cast<unsigned>(data[0] >> 1) * 8 && !unit.empty(); i++)
        input += unit;

    for (size_t at = 0; at < input.size();) {
        LinePiece piece = cut_line_piece(input.data() + at, input.size() - at, nul);
        LinePiece model = ModelPiece(input, at, nul);
        if (piece.size != model.size || piece.text != model.text || piece.ended != model.ended ||
            piece.size == 0)
            __builtin_trap();
        at += piece.size;
    }
    return 0;
}
