#include "platform/Audio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AudioDecoder.h"
#include "platform/AudioOutput.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace kv {

namespace {

using TSteady = std::chrono::steady_clock;

struct TStream {
    TAudioDecoder Decoder;
    bool DecodeOnly = false;

    // Decoding stream: the part of a frame that a byte-wise read left over.
    std::vector<uint8_t> Carry;
    size_t CarryOffset = 0;

    // Playable stream. Stopped, it stands at `position` (a frame), where the
    // decoder is too. Playing, its run began at frame `runStart`, whose first
    // frame went out as output frame `outStart`; `outHanded` output frames of
    // the run have gone to the output; `drained` once the resampler gave its
    // last one.
    bool Playing = false;
    uint64_t Position = 0;
    uint64_t RunStart = 0;
    uint64_t OutStart = 0;
    uint64_t OutHanded = 0;
    bool SourceEnded = false;
    bool Drained = false;
    SwrContext* ToOutput = nullptr;
    std::vector<uint8_t> Source;

    ~TStream() { swr_free(&ToOutput); }
};

// The one output of the program and its streams. `lock_` guards everything the
// output's thread shares with the caller; the output is opened and closed
// outside it (closing waits for the output's thread, which takes it).
class TAudioEngine {
public:
    // The station keeps its soundtrack player to the end of the process: the
    // output's thread must stop before the streams it plays go.
    ~TAudioEngine() { Free(); }

    bool Init(int Device, uint32_t Frequency) {
        std::lock_guard life(lifeLock_);
        if (Device != 1 || Frequency == 0) {
            return false;
        }
        if (output_) {
            return true;
        }
        auto output = MakeAudioOutput();
        {
            std::lock_guard guard(lock_);
            frequency_ = Frequency;
            mixed_ = lastPullFirst_ = 0;
            lastPullFrames_ = 0;
        }
        if (!output ||
            !output->Open(Frequency, [this](int16_t* Samples, uint32_t Frames) { return Pull(Samples, Frames); })) {
            return false;
        }
        std::lock_guard guard(lock_);
        output_ = std::move(output);
        return true;
    }

    void Free() {
        std::lock_guard life(lifeLock_);
        std::unique_ptr<IAudioOutput> output;
        {
            std::lock_guard guard(lock_);
            output = std::move(output_);
        }
        if (output) {
            output->Close();
        }
        std::lock_guard guard(lock_);
        streams_.clear();
    }

    TAudioHandle Create(const std::string& Path, uint32_t Flags, TAudioContainer Container) {
        {
            std::lock_guard guard(lock_);
            if (!output_) {
                return 0;
            }
        }
        // Measuring the file takes a while; the output plays on meanwhile.
        auto stream = std::make_unique<TStream>();
        stream->DecodeOnly = (Flags & AudioStreamDecode) != 0;
        if (!stream->Decoder.Open(Path, Container)) {
            return 0;
        }
        std::lock_guard guard(lock_);
        if (!output_ || (!stream->DecodeOnly && !MakeResampler(*stream))) {
            return 0;
        }
        const TAudioHandle handle = nextHandle_++;
        if (nextHandle_ == 0) {
            nextHandle_ = 1;
        }
        streams_[handle] = std::move(stream);
        return handle;
    }

    bool FreeStream(TAudioHandle Handle) {
        std::unique_ptr<TStream> freed;
        std::lock_guard guard(lock_);
        const auto it = streams_.find(Handle);
        if (it == streams_.end()) {
            return false;
        }
        freed = std::move(it->second);
        streams_.erase(it);
        return true;
    }

    bool Info(TAudioHandle Handle, TAudioChannelInfo& Result) {
        std::lock_guard guard(lock_);
        const TStream* s = Find(Handle);
        if (s == nullptr) {
            return false;
        }
        Result.Frequency = s->Decoder.Frequency();
        Result.Channels = s->Decoder.Channels();
        Result.Flags = s->Decoder.Bits() == 8 ? AudioSample8Bits : 0;
        return true;
    }

    uint64_t Length(TAudioHandle Handle) {
        std::lock_guard guard(lock_);
        const TStream* s = Find(Handle);
        return s ? s->Decoder.LengthFrames() * s->Decoder.BlockAlign() : AudioError64;
    }

    uint64_t Position(TAudioHandle Handle) {
        std::lock_guard guard(lock_);
        TStream* s = Find(Handle);
        if (s == nullptr) {
            return AudioError64;
        }
        const uint32_t align = s->Decoder.BlockAlign();
        if (s->DecodeOnly) {
            return s->Decoder.Position() * align - (s->Carry.size() - s->CarryOffset);
        }
        return HeardFrame(*s) * align;
    }

    bool SetPosition(TAudioHandle Handle, int64_t Bytes) {
        std::lock_guard guard(lock_);
        TStream* s = Find(Handle);
        if (s == nullptr) {
            return false;
        }
        const uint64_t frame = std::min<uint64_t>(
            static_cast<uint64_t>(std::max<int64_t>(Bytes, 0)) / s->Decoder.BlockAlign(), s->Decoder.LengthFrames());
        s->Carry.clear();
        s->CarryOffset = 0;
        if (!s->Decoder.Seek(frame)) {
            return false;
        }
        s->Position = frame;
        if (s->Playing) {
            StartRun(*s);
        }
        return true;
    }

    int32_t Read(TAudioHandle Handle, void* Buffer, uint32_t Bytes) {
        std::lock_guard guard(lock_);
        TStream* s = Find(Handle);
        if (s == nullptr || !s->DecodeOnly) {
            return -1;
        }
        Bytes = std::min<uint32_t>(Bytes, INT32_MAX);
        auto* out = static_cast<uint8_t*>(Buffer);
        const uint32_t align = s->Decoder.BlockAlign();
        uint32_t done = TakeCarry(*s, out, Bytes);
        const uint32_t frames = (Bytes - done) / align;
        done += s->Decoder.Read(out + done, frames) * align;
        if (done < Bytes && s->Carry.empty()) {
            // A part of a frame: decode the whole frame, keep the rest.
            s->Carry.resize(align);
            s->Carry.resize(size_t{s->Decoder.Read(s->Carry.data(), 1)} * align);
            s->CarryOffset = 0;
            done += TakeCarry(*s, out + done, Bytes - done);
        }
        return static_cast<int32_t>(done);
    }

    bool Play(TAudioHandle Handle) {
        std::lock_guard guard(lock_);
        TStream* s = Find(Handle);
        if (s == nullptr || s->DecodeOnly) {
            return false;
        }
        if (!s->Playing) {
            if (s->Decoder.Position() != s->Position && !s->Decoder.Seek(s->Position)) {
                return false;
            }
            s->Playing = true;
            StartRun(*s);
        }
        return true;
    }

    bool Stop(TAudioHandle Handle) {
        std::lock_guard guard(lock_);
        TStream* s = Find(Handle);
        if (s == nullptr) {
            return false;
        }
        if (s->Playing) {
            // The decoder has read ahead; the next play seeks back to here.
            s->Position = HeardFrame(*s);
            s->Playing = false;
        }
        return true;
    }

    uint32_t IsActive(TAudioHandle Handle) {
        std::lock_guard guard(lock_);
        TStream* s = Find(Handle);
        if (s == nullptr) {
            return AudioActiveStopped;
        }
        HeardFrame(*s);  // notices the end
        return s->Playing ? AudioActivePlaying : AudioActiveStopped;
    }

private:
    TStream* Find(TAudioHandle Handle) {
        const auto it = streams_.find(Handle);
        return it == streams_.end() ? nullptr : it->second.get();
    }

    bool MakeResampler(TStream& S) {
        AVChannelLayout in{};
        AVChannelLayout out{};
        av_channel_layout_default(&in, static_cast<int>(S.Decoder.Channels()));
        av_channel_layout_default(&out, AudioOutputChannels);
        const AVSampleFormat inFormat = S.Decoder.Bits() == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
        const bool made = swr_alloc_set_opts2(&S.ToOutput, &out, AV_SAMPLE_FMT_S16, static_cast<int>(frequency_), &in,
                                              inFormat, static_cast<int>(S.Decoder.Frequency()), 0, nullptr) == 0 &&
                          swr_init(S.ToOutput) >= 0;
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        return made;
    }

    // A run from the stream's position; its first frame goes out with the
    // next pull, which an output holding off makes at once.
    void StartRun(TStream& S) {
        swr_init(S.ToOutput);  // drops what the resampler held of the last run
        S.RunStart = S.Position;
        S.OutStart = mixed_;
        S.OutHanded = 0;
        S.SourceEnded = S.Drained = false;
        if (output_) {
            output_->Wake();
        }
    }

    // Output frames heard so far: those of earlier pulls, and of the last one
    // as much as has played since it was handed over.
    uint64_t HeardOutput() const {
        const double since = std::chrono::duration<double>(TSteady::now() - lastPullAt_).count();
        const auto played = static_cast<uint64_t>(std::max(since, 0.0) * frequency_);
        return lastPullFirst_ + std::min<uint64_t>(played, lastPullFrames_);
    }

    // The frame of a playable stream that is being heard now; a stream whose
    // last frame has been heard stops there.
    uint64_t HeardFrame(TStream& S) {
        if (!S.Playing) {
            return S.Position;
        }
        const uint64_t heard = HeardOutput();
        const uint64_t runHeard = heard > S.OutStart ? std::min(heard - S.OutStart, S.OutHanded) : 0;
        const uint64_t length = S.Decoder.LengthFrames();
        if (S.Drained && runHeard >= S.OutHanded) {
            S.Playing = false;
            S.Position = length;
            return length;
        }
        const uint64_t frame = S.RunStart + runHeard * S.Decoder.Frequency() / frequency_;
        return std::min(frame, length);
    }

    // The next `frames` output frames; false when no stream has more to give,
    // so that the output may hold off until a run starts. What is handed over
    // is heard from now on, frame by frame, whether or not pulls follow.
    bool Pull(int16_t* Samples, uint32_t Frames) {
        std::lock_guard guard(lock_);
        mix_.assign(static_cast<size_t>(Frames) * AudioOutputChannels, 0);
        bool more = false;
        for (auto& [handle, stream] : streams_) {
            if (stream->Playing && !stream->Drained) {
                MixStream(*stream, Frames);
                more = more || !stream->Drained;
            }
        }
        for (size_t i = 0; i < mix_.size(); ++i) {
            Samples[i] = static_cast<int16_t>(std::clamp<int32_t>(mix_[i], INT16_MIN, INT16_MAX));
        }
        lastPullFirst_ = mixed_;
        lastPullFrames_ = Frames;
        lastPullAt_ = TSteady::now();
        mixed_ += Frames;
        return more;
    }

    // Adds the stream's next `frames` output frames to the mix.
    void MixStream(TStream& S, uint32_t Frames) {
        converted_.resize(static_cast<size_t>(Frames) * AudioOutputChannels);
        const uint32_t align = S.Decoder.BlockAlign();
        uint32_t got = 0;
        while (got < Frames && !S.Drained) {
            const uint32_t want = Frames - got;
            uint8_t* out[1] = {
                reinterpret_cast<uint8_t*>(converted_.data() + static_cast<size_t>(got) * AudioOutputChannels)};
            int produced = 0;
            if (!S.SourceEnded) {
                const auto sourceFrames =
                    static_cast<uint32_t>(static_cast<uint64_t>(want) * S.Decoder.Frequency() / frequency_ + 1);
                S.Source.resize(static_cast<size_t>(sourceFrames) * align);
                const uint32_t read = S.Decoder.Read(S.Source.data(), sourceFrames);
                S.SourceEnded = read == 0;
                const uint8_t* in[1] = {S.Source.data()};
                produced =
                    swr_convert(S.ToOutput, out, static_cast<int>(want), read ? in : nullptr, static_cast<int>(read));
            } else {
                produced = swr_convert(S.ToOutput, out, static_cast<int>(want), nullptr, 0);  // the tail
                S.Drained = produced <= 0;
            }
            if (produced < 0) {
                S.Drained = true;
                break;
            }
            got += static_cast<uint32_t>(produced);
        }
        for (size_t i = 0; i < static_cast<size_t>(got) * AudioOutputChannels; ++i) {
            mix_[i] += converted_[i];
        }
        S.OutHanded += got;
    }

    static uint32_t TakeCarry(TStream& S, uint8_t* Out, uint32_t Length) {
        const auto take = static_cast<uint32_t>(std::min<size_t>(Length, S.Carry.size() - S.CarryOffset));
        if (take == 0) {
            return 0;
        }
        std::memcpy(Out, S.Carry.data() + S.CarryOffset, take);
        S.CarryOffset += take;
        if (S.CarryOffset == S.Carry.size()) {
            S.Carry.clear();
            S.CarryOffset = 0;
        }
        return take;
    }

    std::mutex lifeLock_;  // serialises Init and Free
    std::mutex lock_;
    std::unique_ptr<IAudioOutput> output_;
    uint32_t frequency_ = 0;
    std::map<TAudioHandle, std::unique_ptr<TStream>> streams_;
    TAudioHandle nextHandle_ = 1;
    uint64_t mixed_ = 0;          // output frames pulled so far
    uint64_t lastPullFirst_ = 0;  // the first of them in the last pull
    uint32_t lastPullFrames_ = 0;
    TSteady::time_point lastPullAt_{};
    std::vector<int32_t> mix_;
    std::vector<int16_t> converted_;
};

TAudioEngine& Engine() {
    static TAudioEngine engine;
    return engine;
}

}  // namespace

bool AudioInit(int Device, uint32_t Frequency) { return Engine().Init(Device, Frequency); }

void AudioFree() { Engine().Free(); }

TAudioHandle AudioStreamCreateFile(const std::string& Path, uint32_t Flags) {
    return Engine().Create(Path, Flags, TAudioContainer::General);
}

TAudioHandle AudioWmaStreamCreateFile(const std::string& Path, uint32_t Flags) {
    return Engine().Create(Path, Flags, TAudioContainer::Wma);
}

bool AudioStreamFree(TAudioHandle Stream) { return Engine().FreeStream(Stream); }

bool AudioChannelGetInfo(TAudioHandle Stream, TAudioChannelInfo& Info) { return Engine().Info(Stream, Info); }

bool AudioChannelGetAttributes(TAudioHandle Stream, uint32_t& Frequency, uint32_t& Volume, int32_t& Pan) {
    TAudioChannelInfo info;
    if (!Engine().Info(Stream, info)) {
        return false;
    }
    Frequency = info.Frequency;
    Volume = 100;
    Pan = 0;
    return true;
}

uint64_t AudioStreamGetLength(TAudioHandle Stream) { return Engine().Length(Stream); }

uint64_t AudioChannelGetPosition(TAudioHandle Stream) { return Engine().Position(Stream); }

bool AudioChannelSetPosition(TAudioHandle Stream, int64_t Position) { return Engine().SetPosition(Stream, Position); }

int32_t AudioChannelGetData(TAudioHandle Stream, void* Buffer, uint32_t Length) {
    return Engine().Read(Stream, Buffer, Length);
}

bool AudioStreamPlay(TAudioHandle Stream, bool /*flush*/, uint32_t /*flags*/) { return Engine().Play(Stream); }

bool AudioChannelStop(TAudioHandle Stream) { return Engine().Stop(Stream); }

uint32_t AudioChannelIsActive(TAudioHandle Stream) { return Engine().IsActive(Stream); }

}  // namespace kv
