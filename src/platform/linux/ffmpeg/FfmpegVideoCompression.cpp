/*
 * Encodes captured pictures to H.264 or HEVC with libx264 or libx265 through libavcodec. create
 * checks the size and opens a session; encodeFrame then lends or converts each picture to the
 * codec's layout, gives it a rising timestamp, and hands the resulting packets to the output
 * callback before it returns. The parameter sets are read once per open from the codec's global
 * header and attached to each sample. A session's mutex covers encoding and invalidation, so after
 * invalidate returns no more output comes.
 */
#include "platform/linux/ffmpeg/FfmpegVideoCompression.h"

#include <cmath>
#include <mutex>

#include "platform/linux/ffmpeg/PictureConverter.h"
#include "platform/linux/ffmpeg/YuvConversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace platform::ffmpeg {

namespace {

// libavcodec's free functions take the address of a pointer in order to clear it; the by-value
// parameter gives them one of their own. The same goes for the two deleters below.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

void quietLibraryOnce() {
    static std::once_flag once;
    // The log level belongs to the whole process, so it is set once and later sessions do not
    // override a level chosen since.
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// The parameter sets in the global header, picked by unit type in the codec's order.
std::optional<std::vector<std::vector<uint8_t>>> parameterSetsOf(VideoCodec codec, const AVCodecContext& context) {
    if (!context.extradata || context.extradata_size <= 0) return std::nullopt;
    const std::span<const uint8_t> header(context.extradata, static_cast<size_t>(context.extradata_size));
    // HEVC needs VPS, SPS and PPS, types 32, 33 and 34; H.264 needs SPS and PPS, types 7 and 8.
    // The first unit of each type is taken, whatever its place in the header.
    const std::vector<int> wanted = codec == VideoCodec::hevc ? std::vector<int>{32, 33, 34} : std::vector<int>{7, 8};
    std::vector<std::vector<uint8_t>> sets;
    const auto units = splitStartCodeUnits(header);
    for (const int type : wanted) {
        bool found = false;
        for (const auto unit : units) {
            if (nalUnitType(codec, unit) == type) {
                sets.emplace_back(unit.begin(), unit.end());
                found = true;
                break;
            }
        }
        if (!found) break;  // the later sets would stand in the wrong place
    }
    return sets;
}

// Lends a pixel buffer's plane to libavcodec: the frame that refers to it holds the buffer
// until the codec lets go, so a pooled buffer is not reused under the encoder.
void releaseLentPlane(void* opaque, uint8_t*) { delete static_cast<PixelBufferPtr*>(opaque); }

AVBufferRef* lendPlane(const PixelBufferPtr& buffer, size_t plane) {
    // A copy of the pointer on the heap keeps the pixels alive for as long as libavcodec holds a
    // reference, which may be longer than the encodeFrame call.
    auto* held = new PixelBufferPtr(buffer);
    // The API wants a mutable pointer; the read-only flag marks the buffer as not writable, so the
    // captured pixels stay as they are.
    auto& bytes = const_cast<std::vector<uint8_t>&>(buffer->planes[plane]);
    AVBufferRef* ref = av_buffer_create(bytes.data(), bytes.size(), &releaseLentPlane, held, AV_BUFFER_FLAG_READONLY);
    // The release callback runs only for a buffer that was created, so on failure the copy is
    // freed by hand.
    if (!ref) delete held;
    return ref;
}

class FfmpegSession final : public CompressionSession {
public:
    FfmpegSession(const CompressionSettings& settings, int threads, VideoCompression::Output output)
        : settings_(settings), threads_(threads), output_(std::move(output)) {}
    ~FfmpegSession() override { invalidate(); }

    // Builds everything in locals and moves it into the members at the end, so a failed open
    // changes none of them. It takes no lock: create calls it before the session is shared, and
    // encodeFrame calls it with mutex_ already held.
    bool open(bool fullRange) {
        // Null when the libavcodec in use was built without this encoder; create then returns no
        // session.
        const AVCodec* codec =
            avcodec_find_encoder_by_name(settings_.codec == VideoCodec::hevc ? "libx265" : "libx264");
        if (!codec) return false;
        CodecContextPtr context(avcodec_alloc_context3(codec));
        if (!context) return false;
        const int fps = settings_.expectedFrameRate > 0 ? settings_.expectedFrameRate : 60;
        context->width = settings_.width;
        context->height = settings_.height;
        // Timestamps count in 1/90000 second, so frames at 60 per second lie 1500 ticks apart.
        // encodeFrame scales by the same number, and the two must stay in step.
        context->time_base = {1, 90'000};
        context->framerate = {fps, 1};
        // libx264 reads bi-planar 4:2:0, the captured layout, as it is; libx265 takes planar.
        context->pix_fmt = settings_.codec == VideoCodec::hevc ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
        // Slices for libx264; libx265 would take the count as frame threads, which hold frames
        // back, so it keeps its own choice.
        if (settings_.codec == VideoCodec::h264) context->thread_count = threads_;
        // A limit of zero or less becomes 1, which makes each picture a key frame.
        context->gop_size = settings_.maxKeyFrameInterval > 0 ? settings_.maxKeyFrameInterval : 1;
        // Without B-frames no picture waits for a later one, and packets come out in the order of
        // the input.
        context->max_b_frames = 0;
        context->bit_rate = settings_.averageBitRate;
        const double seconds = settings_.dataRateLimitSeconds > 0 ? settings_.dataRateLimitSeconds : 1.0;
        // Turns bytes per window into bits per second: 250000 bytes in 0.5 s give 4000000 bits per
        // second. The buffer below is that rate over the same window, 2000000 bits, capped to what
        // its int field can hold.
        const auto maxRate = static_cast<int64_t>(static_cast<double>(settings_.dataRateLimitBytes) * 8 / seconds);
        if (maxRate > 0) {
            context->rc_max_rate = maxRate;
            context->rc_buffer_size = static_cast<int>(std::min<int64_t>(maxRate * seconds, INT32_MAX));
        }
        // Puts the parameter sets into extradata, where parameterSetsOf looks for them, instead of
        // into the key frames.
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        context->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        context->colorspace = AVCOL_SPC_BT709;
        context->color_primaries = AVCOL_PRI_BT709;
        context->color_trc = AVCOL_TRC_BT709;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        av_dict_set(&options, "profile", "main", 0);
        av_dict_set(&options, "forced-idr", "1", 0);
        if (settings_.codec == VideoCodec::hevc) av_dict_set(&options, "x265-params", "log-level=error:open-gop=0", 0);
        const int rc = avcodec_open2(context.get(), codec, &options);
        // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before
        // the result is looked at.
        av_dict_free(&options);
        if (rc < 0) return false;
        FramePtr frame(av_frame_alloc());
        if (!frame) return false;
        // Format and size must be set before av_frame_get_buffer, which derives the planes from
        // them. encodeFrame also reads the stream's size from this frame.
        frame->format = context->pix_fmt;
        frame->width = context->width;
        frame->height = context->height;
        frame->color_range = context->color_range;
        frame->colorspace = context->colorspace;
        if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
        PacketPtr packet(av_packet_alloc());
        if (!packet) return false;
        // The header exists only once the codec is open.
        parameterSets_ = parameterSetsOf(settings_.codec, *context);
        context_ = std::move(context);
        frame_ = std::move(frame);
        packet_ = std::move(packet);
        fullRange_ = fullRange;
        return true;
    }

    // Returns 0 or a negative libavutil error. The output callback runs inside this call with
    // mutex_ held, so it must not call encodeFrame or invalidate on the same session.
    int32_t encodeFrame(const PixelBufferPtr& frame, double presentationTime, bool forceKeyFrame) override {
        std::lock_guard lock(mutex_);
        if (!context_ || !frame) return AVERROR(EINVAL);
        const PixelBuffer& input = *frame;
        if (input.width < 1 || input.height < 1 || input.planes.empty()) return AVERROR(EINVAL);
        const bool inputFull = PictureConverter::isFullRange(input.format);
        // The stream states the range of its frames; until one is sent it may still change.
        if (inputFull != fullRange_ && submitted_ == 0) {
            // If the reopen fails, context_ stays null and later frames are refused with the same
            // error.
            context_.reset();
            if (!open(inputFull)) return AVERROR(EINVAL);
        }
        AVFrame* picture = nullptr;
        FramePtr lent;
        // A frame of the stream's size and range needs no conversion; any other is converted.
        if (input.isBiPlanar() && inputFull == fullRange_ && input.width == frame_->width &&
            input.height == frame_->height && input.planes.size() >= 2) {
            lent = lendFrame(frame, input);
            if (!lent) return AVERROR(ENOMEM);
            picture = lent.get();
        } else {
            // The codec may still hold the picture sent last; in that case the frame gets new
            // buffers, so writing does not alter a picture in use.
            if (av_frame_make_writable(frame_.get()) < 0) return AVERROR(ENOMEM);
            if (!converter_.convert(PictureConverter::planesOf(input), frame_->data, frame_->linesize, frame_->width,
                                    frame_->height, frame_->format, fullRange_)) {
                return AVERROR(EINVAL);
            }
            picture = frame_.get();
        }
        auto pts = static_cast<int64_t>(std::llround(presentationTime * 90'000));
        // Timestamps must rise strictly. 0.5 s gives 45000; a second frame with the same time gets
        // 45001. The first frame keeps its own value, even a negative one.
        if (submitted_ > 0 && pts <= lastPts_) pts = lastPts_ + 1;
        lastPts_ = pts;
        picture->pts = pts;
        picture->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        ++submitted_;
        int rc = avcodec_send_frame(context_.get(), picture);
        if (rc < 0) return rc;
        // One picture can yield no packet, one or several. EAGAIN means that the codec wants more
        // input and is the normal way out.
        for (;;) {
            rc = avcodec_receive_packet(context_.get(), packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
            if (rc < 0) return rc;
            CompressedSample sample;
            // Copied because the packet is released and reused below, while the sample belongs to
            // the receiver.
            sample.data = std::vector<uint8_t>(packet_->data, packet_->data + packet_->size);
            sample.form = NalForm::startCodes;
            sample.notSync = (packet_->flags & AV_PKT_FLAG_KEY) == 0;
            sample.parameterSets = parameterSets_;
            av_packet_unref(packet_.get());
            if (output_) output_(sample);
        }
        return 0;
    }

    // A captured 4:2:0 frame as the codec's picture without converting it: libx264 reads both
    // planes in place; for libx265 the luma is read in place and only the chroma is split.
    FramePtr lendFrame(const PixelBufferPtr& frame, const PixelBuffer& input) {
        FramePtr out(av_frame_alloc());
        if (!out) return nullptr;
        out->format = frame_->format;
        out->width = frame_->width;
        out->height = frame_->height;
        out->color_range = frame_->color_range;
        out->colorspace = frame_->colorspace;
        out->buf[0] = lendPlane(frame, 0);
        if (!out->buf[0]) return nullptr;
        out->data[0] = out->buf[0]->data;
        out->linesize[0] = static_cast<int>(input.strides[0]);
        if (frame_->format == AV_PIX_FMT_NV12) {
            out->buf[1] = lendPlane(frame, 1);
            if (!out->buf[1]) return nullptr;
            out->data[1] = out->buf[1]->data;
            out->linesize[1] = static_cast<int>(input.strides[1]);
            return out;
        }
        // The split chroma goes into the session's own frame, which the codec has let go of
        // when it is writable again.
        if (av_frame_make_writable(frame_.get()) < 0) return nullptr;
        // Chroma has half the size, rounded up so that an odd edge keeps its samples: a width of
        // 1921 gives 961.
        splitChroma(input.planes[1].data(), static_cast<int>(input.strides[1]), (frame_->width + 1) / 2,
                    (frame_->height + 1) / 2, frame_->data[1], frame_->linesize[1], frame_->data[2],
                    frame_->linesize[2]);
        for (int i = 1; i <= 2; ++i) {
            // The planes may lie in buffers of their own or share the first one, hence the
            // fallback. These references are also what make av_frame_make_writable notice later
            // that the codec still uses the chroma.
            out->buf[i] = av_buffer_ref(frame_->buf[i] ? frame_->buf[i] : frame_->buf[0]);
            if (!out->buf[i]) return nullptr;
            out->data[i] = frame_->data[i];
            out->linesize[i] = frame_->linesize[i];
        }
        return out;
    }

    // Waits for an encodeFrame in progress. Pictures still inside the codec are dropped, not
    // flushed, and later frames are refused because context_ is null. Calling it twice does no
    // harm, which the destructor relies on.
    void invalidate() override {
        std::lock_guard lock(mutex_);
        output_ = nullptr;
        context_.reset();
        frame_.reset();
        packet_.reset();
    }

private:
    const CompressionSettings settings_;
    const int threads_;
    VideoCompression::Output output_;
    std::mutex mutex_;
    CodecContextPtr context_;
    FramePtr frame_;
    PacketPtr packet_;
    PictureConverter converter_;
    std::optional<std::vector<std::vector<uint8_t>>> parameterSets_;
    bool fullRange_ = true;
    // Frames handed to the current stream; as long as it is zero, the range may still change and
    // no earlier timestamp counts.
    int64_t submitted_ = 0;
    int64_t lastPts_ = 0;
};

}  // namespace

int nalUnitType(VideoCodec codec, std::span<const uint8_t> unit) {
    // No wanted type is negative, so an empty unit never matches. A first byte of 0x67 gives 7 in
    // H.264, and 0x40 gives 32 in HEVC, where the type sits one bit higher.
    if (unit.empty()) return -1;
    return codec == VideoCodec::hevc ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F;
}

FfmpegVideoCompression& FfmpegVideoCompression::shared() {
    static FfmpegVideoCompression instance(defaultThreads);
    return instance;
}

// Returns null for sizes outside the limits or when the codec cannot be opened; the output is
// never called in that case.
std::unique_ptr<CompressionSession> FfmpegVideoCompression::create(const CompressionSettings& settings, Output output) {
    quietLibraryOnce();
    // The codecs' frames are large blocks too; they must go back when the session ends.
    keepLargeBlocksReturnable();
    // The codecs refuse larger pictures only after a costly open, and libx264 leaks a little
    // on that path.
    if (settings.width < 2 || settings.height < 2 || !withinCompressionLimits(settings.width, settings.height)) {
        return nullptr;
    }
    auto session = std::make_unique<FfmpegSession>(settings, threads_, std::move(output));
    // Starts with full range as a guess; a first frame in video range makes encodeFrame open the
    // codec again.
    if (!session->open(true)) return nullptr;
    return session;
}

}  // namespace platform::ffmpeg
