/*
 * pieces.h - text files read in pieces converted to an encoding: what a
 * file opened with a piece size and a text encoding (20 or 25) reads.
 */
#ifndef XUIOE_PIECES_H
#define XUIOE_PIECES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "xu.h"

namespace xioe {

struct PieceReader {
    uint32_t encoding = 0; /* 20 UTF-8, 25 XUChar */
    std::string ahead;     /* bytes read from the file, not handed out yet */
    bool atEnd = false;    /* the file has nothing more after `ahead` */
};

/* True when an open block asks for converted pieces. */
inline bool wantsPieces(uint64_t pieceSize, uint32_t encoding)
{
    return pieceSize > 0 && (encoding == NLSCEI_UTF8 || encoding == NLSCEI_UTF16);
}

/*
 * One piece of at most *count bytes into out. The file's bytes are UTF-8;
 * for encoding 25 they come out as XUChar units (an ill-formed byte as
 * U+FFFD), and a character is never split between pieces. Answers
 * IOE_PARTIAL when more follows, IOE_EOF with the last piece (which may be
 * empty), XU_BUFTOOSMALL when not even one character fits, or the status
 * of a failed read.
 */
XUStatus readPiece(PieceReader &r, int fd, char *out, size_t *count);

} // namespace xioe

#endif
