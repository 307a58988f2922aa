/*
 * Turns length-prefixed video units into packed RGB through libavcodec and libswscale. setFormat
 * must succeed first: it opens the codec and stores the parameter sets, which decodeLengthPrefixed
 * puts in front of the first packet. Each later call rewrites its units in start-code form, sends
 * one packet, asks for one frame and converts it. The library objects live in State and are
 * replaced at each setFormat.
 */
#include "support/DisplayVideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

struct DisplayVideoDecoder::State {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    std::vector<uint8_t> prefix;  // the parameter sets in start-code form, for the first packet
    ~State() { close(); }
    // Can run repeatedly: the libavcodec and libavutil free functions null the pointer they are
    // given, while sws_freeContext takes it by value, so sws is reset by hand.
    void close() {
        if (context) avcodec_free_context(&context);
        if (frame) av_frame_free(&frame);
        if (packet) av_packet_free(&packet);
        if (sws) sws_freeContext(sws);
        sws = nullptr;
    }
};

namespace {

void appendUnit(std::vector<uint8_t>& out, std::span<const uint8_t> unit) {
    static constexpr uint8_t code[] = {0, 0, 0, 1};
    out.insert(out.end(), code, code + 4);
    out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace

std::array<double, 3> DisplayVideoDecoder::Picture::mean(int x, int y, int w, int h) const {
    std::array<double, 3> sum{0, 0, 0};
    int64_t n = 0;
    // The rectangle is clipped at the right and bottom edges only, so x and y must not be
    // negative. In a picture 4 wide, x = 3 and w = 5 average a single column. A rectangle wholly
    // past those edges gives zeros.
    for (int yy = y; yy < y + h && yy < height; ++yy) {
        for (int xx = x; xx < x + w && xx < width; ++xx) {
            const uint8_t* p = &rgb[static_cast<size_t>((yy * width + xx) * 3)];
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
            ++n;
        }
    }
    if (n > 0) {
        for (auto& s : sum) s /= static_cast<double>(n);
    }
    return sum;
}

DisplayVideoDecoder::DisplayVideoDecoder() : state_(std::make_unique<State>()) {}
DisplayVideoDecoder::~DisplayVideoDecoder() = default;

bool DisplayVideoDecoder::setFormat(const DisplayFormatPayload::Decoded& format) {
    state_->close();
    const AVCodec* codec =
        avcodec_find_decoder(format.codec == DisplayWire::Codec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec) return false;
    state_->context = avcodec_alloc_context3(codec);
    state_->frame = av_frame_alloc();
    state_->packet = av_packet_alloc();
    if (!state_->context || !state_->frame || !state_->packet) return false;
    // Frame threading would hold pictures back by some packets; with one thread a packet's picture
    // can come out straight after it is sent.
    state_->context->thread_count = 1;
    if (avcodec_open2(state_->context, codec, nullptr) < 0) return false;
    state_->prefix.clear();
    // Only HEVC has a VPS; an empty one is left out rather than written as an empty unit.
    if (!format.vps.empty()) appendUnit(state_->prefix, format.vps);
    appendUnit(state_->prefix, format.sps);
    appendUnit(state_->prefix, format.pps);
    return true;
}

std::optional<DisplayVideoDecoder::Picture> DisplayVideoDecoder::decodeVideoPayload(std::span<const uint8_t> payload) {
    if (payload.size() < 8) return std::nullopt;
    // The first 8 bytes are the encode time, which decoding does not need.
    return decodeLengthPrefixed(payload.subspan(8));
}

std::optional<DisplayVideoDecoder::Picture> DisplayVideoDecoder::decodeLengthPrefixed(std::span<const uint8_t> avcc) {
    auto& s = *state_;
    if (!s.context) return std::nullopt;
    // Taking the prefix leaves it empty, so only the first packet after setFormat carries the
    // parameter sets.
    std::vector<uint8_t> annexB = std::move(s.prefix);
    s.prefix.clear();
    size_t at = 0;
    while (at + 4 <= avcc.size()) {
        // The length is big-endian: bytes 0, 0, 1, 2 give 258.
        const size_t length = (size_t(avcc[at]) << 24) | (size_t(avcc[at + 1]) << 16) | (size_t(avcc[at + 2]) << 8) |
                              size_t(avcc[at + 3]);
        at += 4;
        // Compared with what is left, so a huge length cannot overflow a sum. A cut-off unit
        // rejects the whole frame, as do one to three stray bytes at the end.
        if (length > avcc.size() - at) return std::nullopt;
        appendUnit(annexB, avcc.subspan(at, length));
        at += length;
    }
    if (at != avcc.size()) return std::nullopt;
    // libavcodec may read past the end of its input, so zeroed padding follows the data but is not
    // counted in the packet's size.
    annexB.resize(annexB.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(s.packet);
    s.packet->data = annexB.data();
    s.packet->size = static_cast<int>(annexB.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    const int sent = avcodec_send_packet(s.context, s.packet);
    // The packet points into annexB, a local vector, so the pointer must not outlive this call.
    s.packet->data = nullptr;
    s.packet->size = 0;
    if (sent < 0) return std::nullopt;
    if (avcodec_receive_frame(s.context, s.frame) < 0) return std::nullopt;
    Picture picture;
    picture.width = s.frame->width;
    picture.height = s.frame->height;
    picture.keyFrame = s.frame->key_frame != 0;
    picture.fullRange = s.frame->color_range == AVCOL_RANGE_JPEG;
    picture.bt709 = s.frame->colorspace == AVCOL_SPC_BT709;
    picture.rgb.resize(static_cast<size_t>(picture.width * picture.height * 3));
    // The context is reused while size and pixel format stay the same. Source and target sizes are
    // equal, so only the colours are converted.
    s.sws = sws_getCachedContext(s.sws, picture.width, picture.height, static_cast<AVPixelFormat>(s.frame->format),
                                 picture.width, picture.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    if (!s.sws) return std::nullopt;
    // Any matrix other than BT.709, an unstated one included, is converted as BT.601. The output
    // is full range, and 1 << 16 is 1.0 in fixed point, leaving contrast and saturation unchanged.
    const int* coefficients = sws_getCoefficients(picture.bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    sws_setColorspaceDetails(s.sws, coefficients, picture.fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    uint8_t* out[4] = {picture.rgb.data(), nullptr, nullptr, nullptr};
    int outStride[4] = {picture.width * 3, 0, 0, 0};
    sws_scale(s.sws, s.frame->data, s.frame->linesize, 0, picture.height, out, outStride);
    av_frame_unref(s.frame);
    return picture;
}
