#include "platform/linux/ffmpeg/YuvConversion.h"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUMARO_YUV_X86 1
#endif

namespace platform::ffmpeg {

namespace {

// BT.709 in 14-bit fixed point: luma, Cb and Cr weights of R, G and B, full and video range.
struct Matrix {
    int yr, yg, yb, yOffset;
    int ur, ug, ub;
    int vr, vg, vb;
};
constexpr Matrix kFull{3483, 11718, 1183, 0, -1878, -6314, 8192, 8192, -7442, -750};
constexpr Matrix kVideo{2992, 10063, 1016, 16, -1650, -5546, 7196, 7196, -6537, -659};

uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

uint8_t lumaOf(const uint8_t* p, const Matrix& m) {
    return static_cast<uint8_t>(((m.yr * p[2] + m.yg * p[1] + m.yb * p[0] + (1 << 13)) >> 14) + m.yOffset);
}

// Columns [from, width) of one pair of rows; `below` is the second row (the first again for
// the last row of an odd height) and `lumaBelow` null when there is no second row to write.
void plainRows(const uint8_t* above, const uint8_t* below, int from, int width, uint8_t* lumaAbove, uint8_t* lumaBelow,
               uint8_t* chroma, const Matrix& m) {
    for (int x = from; x < width; ++x) {
        lumaAbove[x] = lumaOf(above + 4 * x, m);
        if (lumaBelow) lumaBelow[x] = lumaOf(below + 4 * x, m);
    }
    for (int x = from; x < width; x += 2) {
        const uint8_t* a = above + 4 * x;
        const uint8_t* d = below + 4 * x;
        // An odd last column counts twice, as if the picture went on.
        const uint8_t* b = x + 1 < width ? a + 4 : a;
        const uint8_t* e = x + 1 < width ? d + 4 : d;
        const int bs = a[0] + b[0] + d[0] + e[0];
        const int gs = a[1] + b[1] + d[1] + e[1];
        const int rs = a[2] + b[2] + d[2] + e[2];
        chroma[x] = clampByte(((m.ur * rs + m.ug * gs + m.ub * bs + (1 << 15)) >> 16) + 128);
        chroma[x + 1] = clampByte(((m.vr * rs + m.vg * gs + m.vb * bs + (1 << 15)) >> 16) + 128);
    }
}

using RowsFunction = int (*)(const uint8_t*, const uint8_t*, int, uint8_t*, uint8_t*, uint8_t*, const Matrix&);

#ifdef LUMARO_YUV_X86

// Luma of 8 pixels as 32-bit sums before the shift: each pixel's B·yb + G·yg and R·yr as two
// products of one multiply-add, then the pair added.
__attribute__((target("avx2"))) inline __m256i lumaSums(__m256i pixels, __m256i weights) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), weights);
    const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), weights);
    return _mm256_hadd_epi32(low, high);
}

// 32 luma bytes in order from the four vectors of 8 pixels.
__attribute__((target("avx2"))) inline __m256i lumaBytes(const uint8_t* row, __m256i weights, __m256i round,
                                                         __m256i offset) {
    __m256i s[4];
    for (int i = 0; i < 4; ++i) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 32 * i));
        s[i] = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(lumaSums(px, weights), round), 14), offset);
    }
    const __m256i words = _mm256_packus_epi16(_mm256_packs_epi32(s[0], s[1]), _mm256_packs_epi32(s[2], s[3]));
    return _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Sums of one chroma weight set over the 2×2 blocks of 16 pixels, in the lane order that the
// packing below undoes.
__attribute__((target("avx2"))) inline __m256i blockSums(__m256i sumsA, __m256i sumsB, __m256i sumsC, __m256i sumsD,
                                                         __m256i weights) {
    const __m256i columns0 = _mm256_hadd_epi32(_mm256_madd_epi16(sumsA, weights), _mm256_madd_epi16(sumsB, weights));
    const __m256i columns1 = _mm256_hadd_epi32(_mm256_madd_epi16(sumsC, weights), _mm256_madd_epi16(sumsD, weights));
    return _mm256_hadd_epi32(columns0, columns1);
}

// One weight set for B, G and R of each pixel (the fourth byte weighs nothing).
__attribute__((target("avx2"))) inline __m256i weightsOf(int b, int g, int r) {
    const auto sb = static_cast<short>(b), sg = static_cast<short>(g), sr = static_cast<short>(r);
    return _mm256_setr_epi16(sb, sg, sr, 0, sb, sg, sr, 0, sb, sg, sr, 0, sb, sg, sr, 0);
}

// The whole runs of 32 columns of a pair of rows; returns the first column not done.
__attribute__((target("avx2"))) int avx2Rows(const uint8_t* above, const uint8_t* below, int width, uint8_t* lumaAbove,
                                             uint8_t* lumaBelow, uint8_t* chroma, const Matrix& m) {
    const __m256i yWeights = weightsOf(m.yb, m.yg, m.yr);
    const __m256i uWeights = weightsOf(m.ub, m.ug, m.ur);
    const __m256i vWeights = weightsOf(m.vb, m.vg, m.vr);
    const __m256i lumaRound = _mm256_set1_epi32(1 << 13);
    const __m256i lumaOffset = _mm256_set1_epi32(m.yOffset);
    const __m256i chromaRound = _mm256_set1_epi32(1 << 15);
    const __m256i chromaOffset = _mm256_set1_epi32(128);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t* a = above + 4 * x;
        const uint8_t* b = below + 4 * x;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lumaAbove + x), lumaBytes(a, yWeights, lumaRound, lumaOffset));
        if (lumaBelow) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lumaBelow + x),
                                lumaBytes(b, yWeights, lumaRound, lumaOffset));
        }
        // Per 16-bit channel, the two rows added: each 64-bit half then holds one column pair.
        __m256i pairs[8];
        for (int i = 0; i < 4; ++i) {
            const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32 * i));
            const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32 * i));
            pairs[2 * i] = _mm256_add_epi16(_mm256_unpacklo_epi8(pa, zero), _mm256_unpacklo_epi8(pb, zero));
            pairs[2 * i + 1] = _mm256_add_epi16(_mm256_unpackhi_epi8(pa, zero), _mm256_unpackhi_epi8(pb, zero));
        }
        __m256i u[2], v[2];
        for (int half = 0; half < 2; ++half) {
            const __m256i* p = pairs + 4 * half;
            u[half] = _mm256_add_epi32(
                _mm256_srai_epi32(_mm256_add_epi32(blockSums(p[0], p[1], p[2], p[3], uWeights), chromaRound), 16),
                chromaOffset);
            v[half] = _mm256_add_epi32(
                _mm256_srai_epi32(_mm256_add_epi32(blockSums(p[0], p[1], p[2], p[3], vWeights), chromaRound), 16),
                chromaOffset);
        }
        const __m256i uWords = _mm256_packs_epi32(u[0], u[1]);
        const __m256i vWords = _mm256_packs_epi32(v[0], v[1]);
        const __m256i interleaved =
            _mm256_packus_epi16(_mm256_unpacklo_epi16(uWords, vWords), _mm256_unpackhi_epi16(uWords, vWords));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(chroma + x), _mm256_permutevar8x32_epi32(interleaved, order));
    }
    return x;
}

RowsFunction chooseRows() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &avx2Rows : nullptr;
}

#else

RowsFunction chooseRows() { return nullptr; }

#endif

RowsFunction vectorRows() {
    static const RowsFunction chosen = chooseRows();
    return chosen;
}

void convert(const uint8_t* source, int sourceStride, int width, int height, uint8_t* luma, int lumaStride,
             uint8_t* chroma, int chromaStride, bool fullRange, RowsFunction rows) {
    const Matrix& m = fullRange ? kFull : kVideo;
    for (int y = 0; y < height; y += 2) {
        const uint8_t* above = source + static_cast<ptrdiff_t>(y) * sourceStride;
        const bool pair = y + 1 < height;
        const uint8_t* below = pair ? above + sourceStride : above;
        uint8_t* lumaAbove = luma + static_cast<ptrdiff_t>(y) * lumaStride;
        uint8_t* lumaBelow = pair ? lumaAbove + lumaStride : nullptr;
        uint8_t* chromaRow = chroma + static_cast<ptrdiff_t>(y / 2) * chromaStride;
        const int done = rows ? rows(above, below, width, lumaAbove, lumaBelow, chromaRow, m) : 0;
        plainRows(above, below, done, width, lumaAbove, lumaBelow, chromaRow, m);
    }
}

}  // namespace

void bgrxToNv12(const uint8_t* source, int sourceStride, int width, int height, uint8_t* luma, int lumaStride,
                uint8_t* chroma, int chromaStride, bool fullRange) {
    convert(source, sourceStride, width, height, luma, lumaStride, chroma, chromaStride, fullRange, vectorRows());
}

void bgrxToNv12Plain(const uint8_t* source, int sourceStride, int width, int height, uint8_t* luma, int lumaStride,
                     uint8_t* chroma, int chromaStride, bool fullRange) {
    convert(source, sourceStride, width, height, luma, lumaStride, chroma, chromaStride, fullRange, nullptr);
}

bool bgrxToNv12IsVectorised() { return vectorRows() != nullptr; }

void splitChroma(const uint8_t* chroma, int chromaStride, int chromaWidth, int chromaHeight, uint8_t* cb, int cbStride,
                 uint8_t* cr, int crStride) {
    for (int y = 0; y < chromaHeight; ++y) {
        const uint8_t* in = chroma + static_cast<ptrdiff_t>(y) * chromaStride;
        uint8_t* u = cb + static_cast<ptrdiff_t>(y) * cbStride;
        uint8_t* v = cr + static_cast<ptrdiff_t>(y) * crStride;
        for (int x = 0; x < chromaWidth; ++x) {
            u[x] = in[2 * x];
            v[x] = in[2 * x + 1];
        }
    }
}

}  // namespace platform::ffmpeg
