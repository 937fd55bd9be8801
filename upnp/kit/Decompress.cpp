/*
 * Packs text into blocks of literals and back-references, and unpacks such blocks again. The
 * compressor looks for the longest match at each position and lets unmatched bytes gather until a
 * match, a full block or the end of the text writes them out. The expander replays the blocks into
 * a buffer whose size the caller already knows. Both sides must agree on the bit layout of the two
 * bytes that close a block.
 */
#include "upnp/kit/Decompress.h"

#include <cstdlib>
#include <cstring>

#include "upnp/kit/Alloc.h"

namespace {

const int kMaxLiterals = 255;
const int kMaxCopy = 63;
// The largest distance the two closing bytes can carry: 3 from the top bits of b1 plus 4 * 255
// from b2.
const int kMaxDistance = 1023;
// A back-reference costs two bytes; shorter matches stay literal.
const int kMinCopy = 3;

}  // namespace

char* DecompressText(const unsigned char* data, int length, int expandedLength) {
    if (expandedLength < 0 || length < 0 || (data == nullptr && length > 0)) return nullptr;
    char* out = static_cast<char*>(KitMalloc(static_cast<size_t>(expandedLength) + 1));
    int in = 0;
    int produced = 0;
    while (produced < expandedLength) {
        if (in >= length) break;
        int n = data[in++];
        if (n > length - in) break;
        // Never write past the expanded length.
        const int take = n < expandedLength - produced ? n : expandedLength - produced;
        std::memcpy(out + produced, data + in, static_cast<size_t>(take));
        produced += take;
        in += n;
        if (produced == expandedLength && in == length) break;
        if (length - in < 2) break;
        const int b1 = data[in];
        const int b2 = data[in + 1];
        in += 2;
        int copy = b1 & 0x3F;
        const int distance = (b1 >> 6) + 4 * b2;
        // A zero copy length marks a block of literals only, as CompressText writes for a full run
        // or the tail.
        if (copy == 0) continue;
        // A distance equal to produced reaches the first output byte; one more would read before
        // the buffer.
        if (distance == 0 || distance > produced) break;
        if (copy > expandedLength - produced) copy = expandedLength - produced;
        // Byte by byte, so an overlapping copy repeats what it has just written.
        for (int i = 0; i < copy; ++i, ++produced) out[produced] = out[produced - distance];
    }
    // The breaks above do not decide the result, only a full output does, so input may end right
    // after its last literal.
    if (produced != expandedLength) {
        std::free(out);
        return nullptr;
    }
    out[expandedLength] = '\0';
    return out;
}

int CompressText(const char* text, int length, unsigned char** out) {
    *out = nullptr;
    if (length < 0) return 0;
    // Worst case: all literals, one block of 2 + 255 per 255 bytes, plus a final block.
    const size_t capacity =
        static_cast<size_t>(length) + (static_cast<size_t>(length) / kMaxLiterals + 2) * 3;
    unsigned char* buf = static_cast<unsigned char*>(KitMalloc(capacity));
    const unsigned char* src = reinterpret_cast<const unsigned char*>(text);
    size_t w = 0;
    int literalStart = 0;
    int pos = 0;
    // Writes the literals from literalStart up to literalEnd, then the copy; callers move
    // literalStart afterwards. Copy 4 at distance 5 gives b1 = 4 | (1 << 6) = 68 and b2 = 1, which
    // expands as 68 & 63 = 4 and 1 + 4 * 1 = 5.
    auto emit = [&](int literalEnd, int copy, int distance) {
        const int n = literalEnd - literalStart;
        buf[w++] = static_cast<unsigned char>(n);
        std::memcpy(buf + w, src + literalStart, static_cast<size_t>(n));
        w += static_cast<size_t>(n);
        buf[w++] = static_cast<unsigned char>((copy & 0x3F) | ((distance & 3) << 6));
        buf[w++] = static_cast<unsigned char>(distance >> 2);
    };
    while (pos < length) {
        int bestCopy = 0;
        int bestDistance = 0;
        const int maxDistance = pos < kMaxDistance ? pos : kMaxDistance;
        // For "aaaaaa" the first match long enough comes at pos 3 with d = 3, giving 3, "aaa",
        // 195, 0.
        for (int d = 1; d <= maxDistance; ++d) {
            // Source and destination never overlap: a copy is at most its distance long.
            int limit = d < kMaxCopy ? d : kMaxCopy;
            if (limit > length - pos) limit = length - pos;
            int k = 0;
            while (k < limit && src[pos - d + k] == src[pos + k]) ++k;
            // Strictly longer, so among equal matches the nearest one wins.
            if (k > bestCopy) {
                bestCopy = k;
                bestDistance = d;
            }
        }
        if (bestCopy >= kMinCopy) {
            emit(pos, bestCopy, bestDistance);
            pos += bestCopy;
            literalStart = pos;
            continue;
        }
        ++pos;
        // The literal count is a single byte, so a run is written out as soon as it reaches 255.
        if (pos - literalStart == kMaxLiterals) {
            emit(pos, 0, 0);
            literalStart = pos;
        }
    }
    // Empty text still yields one block, three zero bytes; text that ends in a match needs no
    // tail.
    if (literalStart < length || w == 0) emit(length, 0, 0);
    *out = buf;
    return static_cast<int>(w);
}
