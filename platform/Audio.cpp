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
    TAudioDecoder decoder;
    bool decodeOnly = false;

    // Decoding stream: the part of a frame that a byte-wise read left over.
    std::vector<uint8_t> carry;
    size_t carryOffset = 0;

    // Playable stream. Stopped, it stands at `position` (a frame), where the
    // decoder is too. Playing, its run began at frame `runStart`, whose first
    // frame went out as output frame `outStart`; `outHanded` output frames of
    // the run have gone to the output; `drained` once the resampler gave its
    // last one.
    bool playing = false;
    uint64_t position = 0;
    uint64_t runStart = 0;
    uint64_t outStart = 0;
    uint64_t outHanded = 0;
    bool sourceEnded = false;
    bool drained = false;
    SwrContext* toOutput = nullptr;
    std::vector<uint8_t> source;

    ~TStream() { swr_free(&toOutput); }
};

// The one output of the program and its streams. `lock_` guards everything the
// output's thread shares with the caller; the output is opened and closed
// outside it (closing waits for the output's thread, which takes it).
class TAudioEngine {
public:
    // The station keeps its soundtrack player to the end of the process: the
    // output's thread must stop before the streams it plays go.
    ~TAudioEngine() { Free(); }

    bool Init(int device, uint32_t frequency) {
        std::lock_guard life(lifeLock_);
        if (device != 1 || frequency == 0) {
            return false;
        }
        if (output_) {
            return true;
        }
        auto output = MakeAudioOutput();
        {
            std::lock_guard guard(lock_);
            frequency_ = frequency;
            mixed_ = lastPullFirst_ = 0;
            lastPullFrames_ = 0;
        }
        if (!output ||
            !output->Open(frequency, [this](int16_t* samples, uint32_t frames) { return Pull(samples, frames); })) {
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

    TAudioHandle Create(const std::string& path, uint32_t flags, TAudioContainer container) {
        {
            std::lock_guard guard(lock_);
            if (!output_) {
                return 0;
            }
        }
        // Measuring the file takes a while; the output plays on meanwhile.
        auto stream = std::make_unique<TStream>();
        stream->decodeOnly = (flags & AudioStreamDecode) != 0;
        if (!stream->decoder.Open(path, container)) {
            return 0;
        }
        std::lock_guard guard(lock_);
        if (!output_ || (!stream->decodeOnly && !MakeResampler(*stream))) {
            return 0;
        }
        const TAudioHandle handle = nextHandle_++;
        if (nextHandle_ == 0) {
            nextHandle_ = 1;
        }
        streams_[handle] = std::move(stream);
        return handle;
    }

    bool FreeStream(TAudioHandle handle) {
        std::unique_ptr<TStream> freed;
        std::lock_guard guard(lock_);
        const auto it = streams_.find(handle);
        if (it == streams_.end()) {
            return false;
        }
        freed = std::move(it->second);
        streams_.erase(it);
        return true;
    }

    bool Info(TAudioHandle handle, TAudioChannelInfo& info) {
        std::lock_guard guard(lock_);
        const TStream* s = Find(handle);
        if (s == nullptr) {
            return false;
        }
        info.Frequency = s->decoder.Frequency();
        info.Channels = s->decoder.Channels();
        info.Flags = s->decoder.Bits() == 8 ? AudioSample8Bits : 0;
        return true;
    }

    uint64_t Length(TAudioHandle handle) {
        std::lock_guard guard(lock_);
        const TStream* s = Find(handle);
        return s ? s->decoder.LengthFrames() * s->decoder.BlockAlign() : AudioError64;
    }

    uint64_t Position(TAudioHandle handle) {
        std::lock_guard guard(lock_);
        TStream* s = Find(handle);
        if (s == nullptr) {
            return AudioError64;
        }
        const uint32_t align = s->decoder.BlockAlign();
        if (s->decodeOnly) {
            return s->decoder.Position() * align - (s->carry.size() - s->carryOffset);
        }
        return HeardFrame(*s) * align;
    }

    bool SetPosition(TAudioHandle handle, int64_t position) {
        std::lock_guard guard(lock_);
        TStream* s = Find(handle);
        if (s == nullptr) {
            return false;
        }
        const uint64_t frame =
            std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(position, 0)) / s->decoder.BlockAlign(),
                               s->decoder.LengthFrames());
        s->carry.clear();
        s->carryOffset = 0;
        if (!s->decoder.Seek(frame)) {
            return false;
        }
        s->position = frame;
        if (s->playing) {
            StartRun(*s);
        }
        return true;
    }

    int32_t Read(TAudioHandle handle, void* buffer, uint32_t length) {
        std::lock_guard guard(lock_);
        TStream* s = Find(handle);
        if (s == nullptr || !s->decodeOnly) {
            return -1;
        }
        length = std::min<uint32_t>(length, INT32_MAX);
        auto* out = static_cast<uint8_t*>(buffer);
        const uint32_t align = s->decoder.BlockAlign();
        uint32_t done = TakeCarry(*s, out, length);
        const uint32_t frames = (length - done) / align;
        done += s->decoder.Read(out + done, frames) * align;
        if (done < length && s->carry.empty()) {
            // A part of a frame: decode the whole frame, keep the rest.
            s->carry.resize(align);
            s->carry.resize(size_t{s->decoder.Read(s->carry.data(), 1)} * align);
            s->carryOffset = 0;
            done += TakeCarry(*s, out + done, length - done);
        }
        return static_cast<int32_t>(done);
    }

    bool Play(TAudioHandle handle) {
        std::lock_guard guard(lock_);
        TStream* s = Find(handle);
        if (s == nullptr || s->decodeOnly) {
            return false;
        }
        if (!s->playing) {
            if (s->decoder.Position() != s->position && !s->decoder.Seek(s->position)) {
                return false;
            }
            s->playing = true;
            StartRun(*s);
        }
        return true;
    }

    bool Stop(TAudioHandle handle) {
        std::lock_guard guard(lock_);
        TStream* s = Find(handle);
        if (s == nullptr) {
            return false;
        }
        if (s->playing) {
            // The decoder has read ahead; the next play seeks back to here.
            s->position = HeardFrame(*s);
            s->playing = false;
        }
        return true;
    }

    uint32_t IsActive(TAudioHandle handle) {
        std::lock_guard guard(lock_);
        TStream* s = Find(handle);
        if (s == nullptr) {
            return AudioActiveStopped;
        }
        HeardFrame(*s);  // notices the end
        return s->playing ? AudioActivePlaying : AudioActiveStopped;
    }

private:
    TStream* Find(TAudioHandle handle) {
        const auto it = streams_.find(handle);
        return it == streams_.end() ? nullptr : it->second.get();
    }

    bool MakeResampler(TStream& s) {
        AVChannelLayout in{};
        AVChannelLayout out{};
        av_channel_layout_default(&in, static_cast<int>(s.decoder.Channels()));
        av_channel_layout_default(&out, AudioOutputChannels);
        const AVSampleFormat inFormat = s.decoder.Bits() == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
        const bool made = swr_alloc_set_opts2(&s.toOutput, &out, AV_SAMPLE_FMT_S16, static_cast<int>(frequency_), &in,
                                              inFormat, static_cast<int>(s.decoder.Frequency()), 0, nullptr) == 0 &&
                          swr_init(s.toOutput) >= 0;
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        return made;
    }

    // A run from the stream's position; its first frame goes out with the
    // next pull, which an output holding off makes at once.
    void StartRun(TStream& s) {
        swr_init(s.toOutput);  // drops what the resampler held of the last run
        s.runStart = s.position;
        s.outStart = mixed_;
        s.outHanded = 0;
        s.sourceEnded = s.drained = false;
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
    uint64_t HeardFrame(TStream& s) {
        if (!s.playing) {
            return s.position;
        }
        const uint64_t heard = HeardOutput();
        const uint64_t runHeard = heard > s.outStart ? std::min(heard - s.outStart, s.outHanded) : 0;
        const uint64_t length = s.decoder.LengthFrames();
        if (s.drained && runHeard >= s.outHanded) {
            s.playing = false;
            s.position = length;
            return length;
        }
        const uint64_t frame = s.runStart + runHeard * s.decoder.Frequency() / frequency_;
        return std::min(frame, length);
    }

    // The next `frames` output frames; false when no stream has more to give,
    // so that the output may hold off until a run starts. What is handed over
    // is heard from now on, frame by frame, whether or not pulls follow.
    bool Pull(int16_t* samples, uint32_t frames) {
        std::lock_guard guard(lock_);
        mix_.assign(static_cast<size_t>(frames) * AudioOutputChannels, 0);
        bool more = false;
        for (auto& [handle, stream] : streams_) {
            if (stream->playing && !stream->drained) {
                MixStream(*stream, frames);
                more = more || !stream->drained;
            }
        }
        for (size_t i = 0; i < mix_.size(); ++i) {
            samples[i] = static_cast<int16_t>(std::clamp<int32_t>(mix_[i], INT16_MIN, INT16_MAX));
        }
        lastPullFirst_ = mixed_;
        lastPullFrames_ = frames;
        lastPullAt_ = TSteady::now();
        mixed_ += frames;
        return more;
    }

    // Adds the stream's next `frames` output frames to the mix.
    void MixStream(TStream& s, uint32_t frames) {
        converted_.resize(static_cast<size_t>(frames) * AudioOutputChannels);
        const uint32_t align = s.decoder.BlockAlign();
        uint32_t got = 0;
        while (got < frames && !s.drained) {
            const uint32_t want = frames - got;
            uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted_.data() + static_cast<size_t>(got) * AudioOutputChannels)};
            int produced = 0;
            if (!s.sourceEnded) {
                const auto sourceFrames = static_cast<uint32_t>(
                    static_cast<uint64_t>(want) * s.decoder.Frequency() / frequency_ + 1);
                s.source.resize(static_cast<size_t>(sourceFrames) * align);
                const uint32_t read = s.decoder.Read(s.source.data(), sourceFrames);
                s.sourceEnded = read == 0;
                const uint8_t* in[1] = {s.source.data()};
                produced = swr_convert(s.toOutput, out, static_cast<int>(want), read ? in : nullptr,
                                       static_cast<int>(read));
            } else {
                produced = swr_convert(s.toOutput, out, static_cast<int>(want), nullptr, 0);  // the tail
                s.drained = produced <= 0;
            }
            if (produced < 0) {
                s.drained = true;
                break;
            }
            got += static_cast<uint32_t>(produced);
        }
        for (size_t i = 0; i < static_cast<size_t>(got) * AudioOutputChannels; ++i) {
            mix_[i] += converted_[i];
        }
        s.outHanded += got;
    }

    static uint32_t TakeCarry(TStream& s, uint8_t* out, uint32_t length) {
        const auto take = static_cast<uint32_t>(std::min<size_t>(length, s.carry.size() - s.carryOffset));
        if (take == 0) {
            return 0;
        }
        std::memcpy(out, s.carry.data() + s.carryOffset, take);
        s.carryOffset += take;
        if (s.carryOffset == s.carry.size()) {
            s.carry.clear();
            s.carryOffset = 0;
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

bool AudioInit(int device, uint32_t frequency) { return Engine().Init(device, frequency); }

void AudioFree() { Engine().Free(); }

TAudioHandle AudioStreamCreateFile(const std::string& path, uint32_t flags) {
    return Engine().Create(path, flags, TAudioContainer::General);
}

TAudioHandle AudioWmaStreamCreateFile(const std::string& path, uint32_t flags) {
    return Engine().Create(path, flags, TAudioContainer::Wma);
}

bool AudioStreamFree(TAudioHandle stream) { return Engine().FreeStream(stream); }

bool AudioChannelGetInfo(TAudioHandle stream, TAudioChannelInfo& info) { return Engine().Info(stream, info); }

bool AudioChannelGetAttributes(TAudioHandle stream, uint32_t& frequency, uint32_t& volume, int32_t& pan) {
    TAudioChannelInfo info;
    if (!Engine().Info(stream, info)) {
        return false;
    }
    frequency = info.Frequency;
    volume = 100;
    pan = 0;
    return true;
}

uint64_t AudioStreamGetLength(TAudioHandle stream) { return Engine().Length(stream); }

uint64_t AudioChannelGetPosition(TAudioHandle stream) { return Engine().Position(stream); }

bool AudioChannelSetPosition(TAudioHandle stream, int64_t position) {
    return Engine().SetPosition(stream, position);
}

int32_t AudioChannelGetData(TAudioHandle stream, void* buffer, uint32_t length) {
    return Engine().Read(stream, buffer, length);
}

bool AudioStreamPlay(TAudioHandle stream, bool /*flush*/, uint32_t /*flags*/) { return Engine().Play(stream); }

bool AudioChannelStop(TAudioHandle stream) { return Engine().Stop(stream); }

uint32_t AudioChannelIsActive(TAudioHandle stream) { return Engine().IsActive(stream); }

}  // namespace kv
