#include "platform/AudioDecoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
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

bool IsGeneralFormat(std::string_view Name) {
    // The demuxer names of FFmpeg for the formats the general opener reads.
    return Name == "wav" || Name == "mp3" || Name == "ogg";
}

void DefaultLayoutIfUnspecified(AVChannelLayout& Layout) {
    if (Layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = Layout.nb_channels;
        av_channel_layout_uninit(&Layout);
        av_channel_layout_default(&Layout, channels);
    }
}

}  // namespace

struct TAudioDecoder::TImpl {
    std::string Path;
    TAudioContainer Container = TAudioContainer::General;
    AVFormatContext* Format = nullptr;
    AVCodecContext* Codec = nullptr;
    SwrContext* Convert = nullptr;
    AVPacket* Packet = nullptr;
    AVFrame* Frame = nullptr;
    int StreamIndex = -1;
    AVSampleFormat OutFormat = AV_SAMPLE_FMT_S16;
    uint32_t BlockAlign = 0;
    bool Flushed = false;  // the end of the file went to the decoder
    bool Ended = false;    // the decoder has given its last frame

    // The converted frames of the last decoded packet not yet read, and the
    // index of the first of them.
    std::vector<uint8_t> Pending;
    size_t PendingOffset = 0;
    uint64_t PendingFirst = 0;
    // Index of the frame the decoder gives next (valid while `placed`).
    uint64_t DecodedNext = 0;
    bool Placed = true;

    // Timestamp of each decoded frame of the measuring pass with the index of
    // its first sample: after a seek the first timestamp found here tells
    // exactly where the decoder stands.
    std::vector<std::pair<int64_t, uint64_t>> Stamps;

    ~TImpl() { CloseFile(); }

    void CloseFile() {
        av_frame_free(&Frame);
        av_packet_free(&Packet);
        swr_free(&Convert);
        avcodec_free_context(&Codec);
        avformat_close_input(&Format);
        StreamIndex = -1;
    }

    bool OpenFile() {
        CloseFile();
        const AVInputFormat* forced = nullptr;
        if (Container == TAudioContainer::Wma) {
            forced = av_find_input_format("asf");
        }
        if (avformat_open_input(&Format, Path.c_str(), forced, nullptr) < 0) {
            return false;
        }
        if (Container == TAudioContainer::General && !IsGeneralFormat(Format->iformat->name)) {
            return false;
        }
        if (avformat_find_stream_info(Format, nullptr) < 0) {
            return false;
        }
        const AVCodec* decoder = nullptr;
        StreamIndex = av_find_best_stream(Format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (StreamIndex < 0 || decoder == nullptr) {
            return false;
        }
        Codec = avcodec_alloc_context3(decoder);
        if (Codec == nullptr || avcodec_parameters_to_context(Codec, Format->streams[StreamIndex]->codecpar) < 0 ||
            avcodec_open2(Codec, decoder, nullptr) < 0) {
            return false;
        }
        if (Codec->ch_layout.nb_channels <= 0 || Codec->sample_rate <= 0) {
            return false;
        }
        const AVSampleFormat packed = av_get_packed_sample_fmt(Codec->sample_fmt);
        OutFormat = packed == AV_SAMPLE_FMT_U8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
        BlockAlign = static_cast<uint32_t>(Codec->ch_layout.nb_channels * av_get_bytes_per_sample(OutFormat));
        Packet = av_packet_alloc();
        Frame = av_frame_alloc();
        Flushed = Ended = false;
        Pending.clear();
        PendingOffset = 0;
        DecodedNext = 0;
        Placed = true;
        return Packet != nullptr && Frame != nullptr && MakeConverter(Codec->ch_layout, Codec->sample_fmt);
    }

    // A converter from the decoder's sample format to packed 8 or 16 bits, at
    // the same rate and channels (so it keeps no samples back).
    bool MakeConverter(const AVChannelLayout& InLayout, AVSampleFormat InFormat) {
        swr_free(&Convert);
        AVChannelLayout in{};
        AVChannelLayout out{};
        av_channel_layout_copy(&in, &InLayout);
        DefaultLayoutIfUnspecified(in);
        av_channel_layout_copy(&out, &in);
        const int rate = Codec->sample_rate;
        const bool made = swr_alloc_set_opts2(&Convert, &out, OutFormat, rate, &in, InFormat, rate, 0, nullptr) == 0 &&
                          swr_init(Convert) >= 0;
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        return made;
    }

    // Takes the decoder's next frame into `frame`; false at the end.
    bool DecodeFrame() {
        while (!Ended) {
            const int got = avcodec_receive_frame(Codec, Frame);
            if (got == 0) {
                return true;
            }
            if (got != AVERROR(EAGAIN) || Flushed) {
                Ended = true;  // the end, or a decoder that cannot go on
                break;
            }
            // Feed the next packet of our stream, or the end of the file.
            for (;;) {
                const int read = av_read_frame(Format, Packet);
                if (read < 0) {
                    avcodec_send_packet(Codec, nullptr);
                    Flushed = true;
                    break;
                }
                if (Packet->stream_index == StreamIndex) {
                    const int sent = avcodec_send_packet(Codec, Packet);
                    av_packet_unref(Packet);
                    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
                        avcodec_send_packet(Codec, nullptr);
                        Flushed = true;
                    }
                    break;
                }
                av_packet_unref(Packet);
            }
        }
        return false;
    }

    int64_t FramePts() const { return Frame->pts != AV_NOPTS_VALUE ? Frame->pts : Frame->best_effort_timestamp; }

    // Converts `frame` into `pending`; its first sample is `pendingFirst`.
    bool ConvertFrame() {
        if (Frame->format != Codec->sample_fmt ||
            av_channel_layout_compare(&Frame->ch_layout, &Codec->ch_layout) != 0) {
            // The stream changed its sample layout midway: follow it, as long
            // as the channel count stays.
            if (Frame->ch_layout.nb_channels != Codec->ch_layout.nb_channels ||
                !MakeConverter(Frame->ch_layout, static_cast<AVSampleFormat>(Frame->format))) {
                return false;
            }
        }
        Pending.resize(static_cast<size_t>(Frame->nb_samples) * BlockAlign);
        uint8_t* out[1] = {Pending.data()};
        const int converted = swr_convert(Convert, out, Frame->nb_samples,
                                          const_cast<const uint8_t**>(Frame->extended_data), Frame->nb_samples);
        if (converted < 0) {
            return false;
        }
        Pending.resize(static_cast<size_t>(converted) * BlockAlign);
        PendingOffset = 0;
        return true;
    }

    // Decodes the next frame into `pending`. Until the decoder is placed
    // (after a seek), frames whose timestamp is unknown are dropped.
    bool NextPending() {
        while (DecodeFrame()) {
            if (!Placed) {
                const int64_t pts = FramePts();
                const auto it = std::lower_bound(Stamps.begin(), Stamps.end(), std::make_pair(pts, uint64_t{0}));
                if (pts == AV_NOPTS_VALUE || it == Stamps.end() || it->first != pts) {
                    av_frame_unref(Frame);
                    continue;
                }
                DecodedNext = it->second;
                Placed = true;
            }
            PendingFirst = DecodedNext;
            DecodedNext += static_cast<uint64_t>(Frame->nb_samples);
            const bool converted = ConvertFrame();
            av_frame_unref(Frame);
            if (!converted) {
                Ended = true;
                return false;
            }
            return true;
        }
        return false;
    }

    // Decodes the whole file once: its length in frames, and the timestamps.
    uint64_t Measure() {
        Stamps.clear();
        uint64_t frames = 0;
        while (DecodeFrame()) {
            const int64_t pts = FramePts();
            if (pts != AV_NOPTS_VALUE && (Stamps.empty() || pts > Stamps.back().first)) {
                Stamps.emplace_back(pts, frames);
            }
            frames += static_cast<uint64_t>(Frame->nb_samples);
            av_frame_unref(Frame);
        }
        return frames;
    }

    uint64_t PendingFrames() const { return Pending.size() / BlockAlign; }

    // Seeks the file to the last known timestamp at or before `early` and
    // decodes the first frame there; false when the file cannot seek, or the
    // decoder did not land at or before `target`.
    bool SeekNear(uint64_t Target, uint64_t Early) {
        const auto it = std::upper_bound(Stamps.begin(), Stamps.end(), Early,
                                         [](uint64_t F, const auto& Stamp) { return F < Stamp.second; });
        if (it == Stamps.begin()) {
            return false;
        }
        const int64_t timestamp = std::prev(it)->first;
        if (av_seek_frame(Format, StreamIndex, timestamp, AVSEEK_FLAG_BACKWARD) < 0) {
            return false;
        }
        avcodec_flush_buffers(Codec);
        Flushed = Ended = false;
        Pending.clear();
        PendingOffset = 0;
        Placed = false;
        if (!NextPending()) {
            return false;
        }
        return PendingFirst <= Target;
    }
};

TAudioDecoder::TAudioDecoder() : impl_(std::make_unique<TImpl>()) {}

TAudioDecoder::~TAudioDecoder() = default;

bool TAudioDecoder::Open(const std::string& Path, TAudioContainer Container) {
    // FFmpeg's own messages (damaged frames, timestamps) would only litter the
    // console; what matters reaches the caller as a result.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    impl_->Path = Path;
    impl_->Container = Container;
    if (!impl_->OpenFile()) {
        impl_->CloseFile();
        return false;
    }
    channels_ = static_cast<uint32_t>(impl_->Codec->ch_layout.nb_channels);
    bits_ = impl_->OutFormat == AV_SAMPLE_FMT_U8 ? 8 : 16;
    frequency_ = static_cast<uint32_t>(impl_->Codec->sample_rate);
    lengthFrames_ = impl_->Measure();
    if (lengthFrames_ == 0 || !impl_->OpenFile()) {  // nothing decodes, or it went away
        impl_->CloseFile();
        return false;
    }
    position_ = 0;
    return true;
}

bool TAudioDecoder::Seek(uint64_t Frame) {
    if (impl_->Format == nullptr) {
        return false;
    }
    TImpl& d = *impl_;
    Frame = std::min(Frame, lengthFrames_);
    const uint64_t preroll = static_cast<uint64_t>(SeekPrerollSeconds * frequency_);
    const bool forwardAndNear = Frame >= position_ && Frame - position_ <= preroll;
    if (!forwardAndNear) {
        const uint64_t early = Frame > preroll ? Frame - preroll : 0;
        // Near the start the file is opened anew, so that the decoder starts
        // exactly as it did when the file was measured.
        if (early == 0 || !d.SeekNear(Frame, early)) {
            if (!d.OpenFile()) {
                d.CloseFile();
                return false;
            }
        }
    }
    // Decode and drop up to the frame.
    while (d.PendingFrames() == 0 || d.PendingFirst + d.PendingFrames() <= Frame) {
        if (!d.NextPending()) {
            d.Pending.clear();
            d.PendingOffset = 0;
            position_ = Frame;
            return Frame == lengthFrames_;
        }
    }
    d.PendingOffset = static_cast<size_t>(Frame - d.PendingFirst) * d.BlockAlign;
    position_ = Frame;
    return true;
}

uint32_t TAudioDecoder::Read(uint8_t* Out, uint32_t Frames) {
    if (impl_->Format == nullptr) {
        return 0;
    }
    TImpl& d = *impl_;
    uint32_t delivered = 0;
    while (delivered < Frames && position_ < lengthFrames_) {
        if (d.PendingOffset >= d.Pending.size()) {
            if (!d.NextPending()) {
                break;
            }
            continue;
        }
        const size_t available = (d.Pending.size() - d.PendingOffset) / d.BlockAlign;
        const size_t take = std::min<size_t>({available, Frames - delivered, lengthFrames_ - position_});
        std::memcpy(Out + static_cast<size_t>(delivered) * d.BlockAlign, d.Pending.data() + d.PendingOffset,
                    take * d.BlockAlign);
        d.PendingOffset += take * d.BlockAlign;
        delivered += static_cast<uint32_t>(take);
        position_ += take;
    }
    return delivered;
}

}  // namespace kv
