#include "platform/AudioDecoder.h"

#include <algorithm>
#include <mutex>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace kv {

namespace {

// How far before the asked frame a seek lands, so that decoders that need the
// previous packets (MP3's bit reservoir, Vorbis and WMA overlap) are warm.
constexpr double SeekPrerollSeconds = 0.5;

bool IsGeneralFormat(std::string_view name) {
    // The demuxer names of FFmpeg for the formats the general opener reads.
    return name == "wav" || name == "mp3" || name == "ogg";
}

void DefaultLayoutIfUnspecified(AVChannelLayout& layout) {
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = layout.nb_channels;
        av_channel_layout_uninit(&layout);
        av_channel_layout_default(&layout, channels);
    }
}

}  // namespace

struct TAudioDecoder::TImpl {
    std::string path;
    TAudioContainer container = TAudioContainer::General;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* convert = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AVSampleFormat outFormat = AV_SAMPLE_FMT_S16;
    uint32_t blockAlign = 0;
    bool flushed = false;  // the end of the file went to the decoder
    bool ended = false;    // the decoder has given its last frame

    // The converted frames of the last decoded packet not yet read, and the
    // index of the first of them.
    std::vector<uint8_t> pending;
    size_t pendingOffset = 0;
    uint64_t pendingFirst = 0;
    // Index of the frame the decoder gives next (valid while `placed`).
    uint64_t decodedNext = 0;
    bool placed = true;

    // Timestamp of each decoded frame of the measuring pass with the index of
    // its first sample: after a seek the first timestamp found here tells
    // exactly where the decoder stands.
    std::vector<std::pair<int64_t, uint64_t>> stamps;

    ~TImpl() { CloseFile(); }

    void CloseFile() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&convert);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        streamIndex = -1;
    }

    bool OpenFile() {
        CloseFile();
        const AVInputFormat* forced = nullptr;
        if (container == TAudioContainer::Wma) {
            forced = av_find_input_format("asf");
        }
        if (avformat_open_input(&format, path.c_str(), forced, nullptr) < 0) {
            return false;
        }
        if (container == TAudioContainer::General && !IsGeneralFormat(format->iformat->name)) {
            return false;
        }
        if (avformat_find_stream_info(format, nullptr) < 0) {
            return false;
        }
        const AVCodec* decoder = nullptr;
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (streamIndex < 0 || decoder == nullptr) {
            return false;
        }
        codec = avcodec_alloc_context3(decoder);
        if (codec == nullptr ||
            avcodec_parameters_to_context(codec, format->streams[streamIndex]->codecpar) < 0 ||
            avcodec_open2(codec, decoder, nullptr) < 0) {
            return false;
        }
        if (codec->ch_layout.nb_channels <= 0 || codec->sample_rate <= 0) {
            return false;
        }
        const AVSampleFormat packed = av_get_packed_sample_fmt(codec->sample_fmt);
        outFormat = packed == AV_SAMPLE_FMT_U8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
        blockAlign = static_cast<uint32_t>(codec->ch_layout.nb_channels * av_get_bytes_per_sample(outFormat));
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        flushed = ended = false;
        pending.clear();
        pendingOffset = 0;
        decodedNext = 0;
        placed = true;
        return packet != nullptr && frame != nullptr && MakeConverter(codec->ch_layout, codec->sample_fmt);
    }

    // A converter from the decoder's sample format to packed 8 or 16 bits, at
    // the same rate and channels (so it keeps no samples back).
    bool MakeConverter(const AVChannelLayout& inLayout, AVSampleFormat inFormat) {
        swr_free(&convert);
        AVChannelLayout in{};
        AVChannelLayout out{};
        av_channel_layout_copy(&in, &inLayout);
        DefaultLayoutIfUnspecified(in);
        av_channel_layout_copy(&out, &in);
        const int rate = codec->sample_rate;
        const bool made = swr_alloc_set_opts2(&convert, &out, outFormat, rate, &in, inFormat, rate, 0, nullptr) == 0 &&
                          swr_init(convert) >= 0;
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        return made;
    }

    // Takes the decoder's next frame into `frame`; false at the end.
    bool DecodeFrame() {
        while (!ended) {
            const int got = avcodec_receive_frame(codec, frame);
            if (got == 0) {
                return true;
            }
            if (got != AVERROR(EAGAIN) || flushed) {
                ended = true;  // the end, or a decoder that cannot go on
                break;
            }
            // Feed the next packet of our stream, or the end of the file.
            for (;;) {
                const int read = av_read_frame(format, packet);
                if (read < 0) {
                    avcodec_send_packet(codec, nullptr);
                    flushed = true;
                    break;
                }
                if (packet->stream_index == streamIndex) {
                    const int sent = avcodec_send_packet(codec, packet);
                    av_packet_unref(packet);
                    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
                        avcodec_send_packet(codec, nullptr);
                        flushed = true;
                    }
                    break;
                }
                av_packet_unref(packet);
            }
        }
        return false;
    }

    int64_t FramePts() const { return frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp; }

    // Converts `frame` into `pending`; its first sample is `pendingFirst`.
    bool ConvertFrame() {
        if (frame->format != codec->sample_fmt ||
            av_channel_layout_compare(&frame->ch_layout, &codec->ch_layout) != 0) {
            // The stream changed its sample layout midway: follow it, as long
            // as the channel count stays.
            if (frame->ch_layout.nb_channels != codec->ch_layout.nb_channels ||
                !MakeConverter(frame->ch_layout, static_cast<AVSampleFormat>(frame->format))) {
                return false;
            }
        }
        pending.resize(static_cast<size_t>(frame->nb_samples) * blockAlign);
        uint8_t* out[1] = {pending.data()};
        const int converted = swr_convert(convert, out, frame->nb_samples,
                                          const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (converted < 0) {
            return false;
        }
        pending.resize(static_cast<size_t>(converted) * blockAlign);
        pendingOffset = 0;
        return true;
    }

    // Decodes the next frame into `pending`. Until the decoder is placed
    // (after a seek), frames whose timestamp is unknown are dropped.
    bool NextPending() {
        while (DecodeFrame()) {
            if (!placed) {
                const int64_t pts = FramePts();
                const auto it = std::lower_bound(stamps.begin(), stamps.end(), std::make_pair(pts, uint64_t{0}));
                if (pts == AV_NOPTS_VALUE || it == stamps.end() || it->first != pts) {
                    av_frame_unref(frame);
                    continue;
                }
                decodedNext = it->second;
                placed = true;
            }
            pendingFirst = decodedNext;
            decodedNext += static_cast<uint64_t>(frame->nb_samples);
            const bool converted = ConvertFrame();
            av_frame_unref(frame);
            if (!converted) {
                ended = true;
                return false;
            }
            return true;
        }
        return false;
    }

    // Decodes the whole file once: its length in frames, and the timestamps.
    uint64_t Measure() {
        stamps.clear();
        uint64_t frames = 0;
        while (DecodeFrame()) {
            const int64_t pts = FramePts();
            if (pts != AV_NOPTS_VALUE && (stamps.empty() || pts > stamps.back().first)) {
                stamps.emplace_back(pts, frames);
            }
            frames += static_cast<uint64_t>(frame->nb_samples);
            av_frame_unref(frame);
        }
        return frames;
    }

    uint64_t PendingFrames() const { return pending.size() / blockAlign; }

    // Seeks the file to the last known timestamp at or before `early` and
    // decodes the first frame there; false when the file cannot seek, or the
    // decoder did not land at or before `target`.
    bool SeekNear(uint64_t target, uint64_t early) {
        const auto it = std::upper_bound(stamps.begin(), stamps.end(), early,
                                         [](uint64_t f, const auto& stamp) { return f < stamp.second; });
        if (it == stamps.begin()) {
            return false;
        }
        const int64_t timestamp = std::prev(it)->first;
        if (av_seek_frame(format, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD) < 0) {
            return false;
        }
        avcodec_flush_buffers(codec);
        flushed = ended = false;
        pending.clear();
        pendingOffset = 0;
        placed = false;
        if (!NextPending()) {
            return false;
        }
        return pendingFirst <= target;
    }
};

TAudioDecoder::TAudioDecoder() : impl_(std::make_unique<TImpl>()) {}

TAudioDecoder::~TAudioDecoder() = default;

bool TAudioDecoder::Open(const std::string& path, TAudioContainer container) {
    // FFmpeg's own messages (damaged frames, timestamps) would only litter the
    // console; what matters reaches the caller as a result.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    impl_->path = path;
    impl_->container = container;
    if (!impl_->OpenFile()) {
        impl_->CloseFile();
        return false;
    }
    channels_ = static_cast<uint32_t>(impl_->codec->ch_layout.nb_channels);
    bits_ = impl_->outFormat == AV_SAMPLE_FMT_U8 ? 8 : 16;
    frequency_ = static_cast<uint32_t>(impl_->codec->sample_rate);
    lengthFrames_ = impl_->Measure();
    if (lengthFrames_ == 0 || !impl_->OpenFile()) {  // nothing decodes, or it went away
        impl_->CloseFile();
        return false;
    }
    position_ = 0;
    return true;
}

bool TAudioDecoder::Seek(uint64_t frame) {
    if (impl_->format == nullptr) {
        return false;
    }
    TImpl& d = *impl_;
    frame = std::min(frame, lengthFrames_);
    const uint64_t preroll = static_cast<uint64_t>(SeekPrerollSeconds * frequency_);
    const bool forwardAndNear = frame >= position_ && frame - position_ <= preroll;
    if (!forwardAndNear) {
        const uint64_t early = frame > preroll ? frame - preroll : 0;
        // Near the start the file is opened anew, so that the decoder starts
        // exactly as it did when the file was measured.
        if (early == 0 || !d.SeekNear(frame, early)) {
            if (!d.OpenFile()) {
                d.CloseFile();
                return false;
            }
        }
    }
    // Decode and drop up to the frame.
    while (d.PendingFrames() == 0 || d.pendingFirst + d.PendingFrames() <= frame) {
        if (!d.NextPending()) {
            d.pending.clear();
            d.pendingOffset = 0;
            position_ = frame;
            return frame == lengthFrames_;
        }
    }
    d.pendingOffset = static_cast<size_t>(frame - d.pendingFirst) * d.blockAlign;
    position_ = frame;
    return true;
}

uint32_t TAudioDecoder::Read(uint8_t* out, uint32_t frames) {
    if (impl_->format == nullptr) {
        return 0;
    }
    TImpl& d = *impl_;
    uint32_t delivered = 0;
    while (delivered < frames && position_ < lengthFrames_) {
        if (d.pendingOffset >= d.pending.size()) {
            if (!d.NextPending()) {
                break;
            }
            continue;
        }
        const size_t available = (d.pending.size() - d.pendingOffset) / d.blockAlign;
        const size_t take = std::min<size_t>({available, frames - delivered, lengthFrames_ - position_});
        std::memcpy(out + static_cast<size_t>(delivered) * d.blockAlign, d.pending.data() + d.pendingOffset,
                    take * d.blockAlign);
        d.pendingOffset += take * d.blockAlign;
        delivered += static_cast<uint32_t>(take);
        position_ += take;
    }
    return delivered;
}

}  // namespace kv
