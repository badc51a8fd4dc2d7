// What came in before a request had left, taken off the input so that only
// what follows can answer it.
#include "serial/request.h"

#include "serial/rs232.h"

namespace {

// What the input held at the drain's end is read in pieces of this size, at
// most this many times: a board that keeps talking cannot hold the caller.
constexpr int piece = 4096;
constexpr int most_pieces = 64;

} // namespace

std::optional<EarlyInput> RequestLeft(int index, std::string_view answers)
{
    if (!DrainOutput(index))
        return std::nullopt;
    EarlyInput early;
    unsigned char got[piece];
    for (int i = 0; i < most_pieces; i++) {
        std::optional<int> count = ReceiveWithin(index, got, piece, 0);
        if (!count)
            return std::nullopt;
        if (*count == 0)
            return early;
        early.count += *count;
        for (int k = 0; k < *count; k++)
            if (answers.find(static_cast<char>(got[k])) != std::string_view::npos)
                early.answer_like = true;
    }
    early.answer_like = true;
    return early;
}
