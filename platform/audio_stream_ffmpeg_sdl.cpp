// Music streams: FFmpeg decodes each playing file on a thread of its own into a small buffer of
// device-format samples; one SDL2 callback mixes the playing buffers into the output device.
// Everything shared lives behind one mutex. Without an output device playing runs on the clock.
#include "platform/audio_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <SDL2/SDL.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOutChannels = 2;

// ---------------------------------------------------------------------------------------------
// FFmpeg helpers

struct FormatCloser { void operator()(AVFormatContext* c) const { avformat_close_input(&c); } };
struct CodecCloser { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct PacketFree { void operator()(AVPacket* p) const { av_packet_free(&p); } };
struct FrameFree { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct SwrFree { void operator()(SwrContext* s) const { swr_free(&s); } };
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

// An opened audio file: demuxer, the chosen audio stream and its decoder.
struct Source {
    FormatPtr fmt;
    CodecPtr codec;
    int index = -1;
    AVStream* st = nullptr;
};

bool isRegularFile(const std::string& path)
{
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// Opens the file's best audio stream. Only local files: the name is never read as a URL, and
// neither the name nor the content can make FFmpeg reach another protocol.
bool openSource(const std::string& path, Source& src)
{
    if (path.empty() || !isRegularFile(path))  // a FIFO or device would block or never end
        return false;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0)
        return false;
    src.fmt.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0)
        return false;
    const AVCodec* dec = nullptr;
    int idx = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &dec, 0);
    if (idx < 0 || !dec)
        return false;
    src.index = idx;
    src.st = raw->streams[idx];
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        if (static_cast<int>(i) != idx)
            raw->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters* par = src.st->codecpar;
    if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)
        return false;
    src.codec.reset(avcodec_alloc_context3(dec));
    if (!src.codec || avcodec_parameters_to_context(src.codec.get(), par) < 0)
        return false;
    src.codec->thread_count = 1;
    src.codec->pkt_timebase = src.st->time_base;
    return avcodec_open2(src.codec.get(), dec, nullptr) >= 0;
}

// Container durations are exact for PCM, FLAC and Vorbis; for MP3, WMA and the like they include
// encoder delay and padding, or are guessed from the bit rate, so those are decoded and counted.
// A Vorbis file decodes to 128 or so samples fewer than its container says: with `asDecoded` it
// is counted too, for a length that matches what is played sample for sample.
bool durationIsExact(const Source& src, bool asDecoded)
{
    if (src.st->duration == AV_NOPTS_VALUE || src.st->duration <= 0)
        return false;
    if (src.fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return false;
    AVCodecID id = src.st->codecpar->codec_id;
    return av_get_exact_bits_per_sample(id) > 0 || id == AV_CODEC_ID_FLAC || (id == AV_CODEC_ID_VORBIS && !asDecoded);
}

// Counts the sample frames the decoder yields, at the given rate.
std::uint64_t countDecodedFrames(Source& src, int rate)
{
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!pkt || !frame)
        return 0;
    double total = 0;  // frames may change rate mid-file; keep the sum in the stream's rate
    auto drain = [&] {
        while (avcodec_receive_frame(src.codec.get(), frame.get()) >= 0) {
            int fr = frame->sample_rate > 0 ? frame->sample_rate : rate;
            total += fr == rate ? frame->nb_samples : double(frame->nb_samples) * rate / fr;
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(src.fmt.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == src.index) {
            avcodec_send_packet(src.codec.get(), pkt.get());  // a damaged packet is skipped, as in playback
            drain();
        }
        av_packet_unref(pkt.get());
    }
    avcodec_send_packet(src.codec.get(), nullptr);
    drain();
    return static_cast<std::uint64_t>(std::llround(total));
}

struct Measure {
    int rate = 0;
    int channels = 0;
    std::uint64_t frames = 0;
};

bool measureFile(const std::string& path, Measure& m, bool asDecoded = false)
{
    Source src;
    if (!openSource(path, src))
        return false;
    m.rate = src.st->codecpar->sample_rate;
    m.channels = src.st->codecpar->ch_layout.nb_channels;
    if (durationIsExact(src, asDecoded))
        m.frames = static_cast<std::uint64_t>(av_rescale_q(src.st->duration, src.st->time_base, AVRational{1, m.rate}));
    else
        m.frames = countDecodedFrames(src, m.rate);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Streams and the library state

enum class State { Stopped, Playing, Paused };

struct Stream {
    TAudioHandle handle = 0;
    std::string path;
    int rate = 0;
    int channels = 0;
    std::uint64_t frames = 0;   // length in sample frames at `rate`

    // All below is guarded by the library mutex.
    State state = State::Stopped;
    bool silent = false;        // playing on the clock: no output device when it started
    std::uint64_t posBase = 0;  // frames at the last start, seek or stop
    Clock::time_point started;  // silent playback: when posBase was taken
    std::uint64_t consumed = 0; // device playback: device frames played since posBase

    // Decoder thread and its buffer of interleaved stereo float at the device rate.
    std::thread decoder;
    bool decoderStarted = false;
    std::condition_variable cv;
    std::vector<float> buf;
    std::size_t rd = 0;
    bool eof = false;           // the decoder has put the last samples of this seek in buf
    bool seekPending = false;
    std::uint64_t seekTarget = 0;
    std::uint64_t seekGen = 0;
    bool quit = false;

    std::size_t blockAlign() const { return static_cast<std::size_t>(channels) * 2; }
};

struct Library {
    std::mutex m;
    std::map<TAudioHandle, std::shared_ptr<Stream>> streams;
    std::uint32_t next = 1;      // handles are never reused; when it wraps no more streams open
    bool exhausted = false;
    SDL_AudioDeviceID dev = 0;
    int devRate = 44100;

    std::mutex initMutex;        // serialises AudioInit / AudioFree; never held by the callback
};

Library& lib()
{
    // Never destroyed: the output callback or a decoder may still run while the process exits.
    static Library* l = new Library;
    return *l;
}

std::shared_ptr<Stream> findLocked(TAudioHandle h)
{
    auto& L = lib();
    auto it = L.streams.find(h);
    return it == L.streams.end() ? nullptr : it->second;
}

std::size_t bufferedFrames(const Stream& s) { return (s.buf.size() - s.rd) / kOutChannels; }

// Current position in frames; finishes a silent playback that has reached its end.
std::uint64_t positionLocked(Stream& s, int devRate)
{
    if (s.silent) {
        if (s.state == State::Playing) {
            double el = std::chrono::duration<double>(Clock::now() - s.started).count();
            std::uint64_t pos = s.posBase + static_cast<std::uint64_t>(el * s.rate);
            if (pos >= s.frames) {
                s.state = State::Stopped;
                s.posBase = s.frames;
                return s.frames;
            }
            return pos;
        }
        return std::min(s.posBase, s.frames);
    }
    std::uint64_t pos = s.posBase + s.consumed * static_cast<std::uint64_t>(s.rate) / static_cast<std::uint64_t>(devRate);
    return std::min(pos, s.frames);
}

// Drops buffered samples and has the decoder continue from `frame` (device playback).
void requestSeekLocked(Stream& s, std::uint64_t frame)
{
    s.buf.clear();
    s.rd = 0;
    s.eof = false;
    s.seekPending = true;
    s.seekTarget = frame;
    ++s.seekGen;
    s.cv.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Decoder thread

struct Decoder {
    Stream& s;
    int devRate;
    Source src;
    bool opened = false;
    bool fresh = false;       // just opened: reading starts at frame 0 without a seek
    SwrPtr swr;
    int swrRate = 0, swrFormat = -1;
    AVChannelLayout swrLayout{};
    std::uint64_t skip = 0;   // frames to drop before the seek target
    std::uint64_t expect = 0; // the seek target, in frames
    bool needStart = false;   // the first frame after a seek tells where decoding landed
    bool inputDone = false;
    PacketPtr pkt{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};

    Decoder(Stream& st, int rate) : s(st), devRate(rate) {}
    ~Decoder() { av_channel_layout_uninit(&swrLayout); }

    bool reopen()
    {
        src = Source{};
        swr.reset();
        opened = openSource(s.path, src);
        fresh = opened;
        return opened;
    }

    void seek(std::uint64_t target)
    {
        inputDone = false;
        skip = 0;
        needStart = false;
        expect = target;
        if (target == 0) {
            if (!fresh)
                reopen();  // the exact start, with the decoder's own start-up trimming
        } else if (opened) {
            int64_t ts = av_rescale_q(static_cast<int64_t>(target), AVRational{1, s.rate}, src.st->time_base);
            if (src.st->start_time != AV_NOPTS_VALUE)
                ts += src.st->start_time;
            if (av_seek_frame(src.fmt.get(), src.index, ts, AVSEEK_FLAG_BACKWARD) < 0)
                av_seek_frame(src.fmt.get(), -1, 0, AVSEEK_FLAG_BACKWARD);
            avcodec_flush_buffers(src.codec.get());
            swr.reset();
            needStart = true;
        }
        fresh = false;
        if (!opened)
            inputDone = true;
    }

    bool ensureSwr(const AVFrame* f)
    {
        if (swr && f->sample_rate == swrRate && f->format == swrFormat
            && av_channel_layout_compare(&f->ch_layout, &swrLayout) == 0)
            return true;
        swr.reset();
        AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout in{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, f->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&in, &f->ch_layout);
        SwrContext* raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, devRate, &in,
                                     static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (rc < 0 || !raw)
            return false;
        swr.reset(raw);
        // The same bounded downmix as the disc's sound, so a full-scale piece does not clip.
        if (av_opt_set_double(raw, "rematrix_maxval", 1.0, 0) < 0 || swr_init(raw) < 0) {
            swr.reset();
            return false;
        }
        swrRate = f->sample_rate;
        swrFormat = f->format;
        av_channel_layout_uninit(&swrLayout);
        av_channel_layout_copy(&swrLayout, &f->ch_layout);
        return true;
    }

    // Resamples one decoded frame (or flushes with nullptr) and appends to out.
    void convert(const AVFrame* f, std::vector<float>& out)
    {
        if (!swr)
            return;
        int inCount = 0;
        const uint8_t** in = nullptr;
        std::uint64_t drop = 0;
        if (f) {
            inCount = f->nb_samples;
            in = const_cast<const uint8_t**>(f->extended_data);
            drop = std::min<std::uint64_t>(skip, static_cast<std::uint64_t>(inCount));
            skip -= drop;
        }
        int room = swr_get_out_samples(swr.get(), inCount) + 32;
        std::vector<float> tmp(static_cast<std::size_t>(room) * kOutChannels);
        uint8_t* outp = reinterpret_cast<uint8_t*>(tmp.data());
        int n;
        if (f && drop > 0) {
            if (drop == static_cast<std::uint64_t>(inCount))
                return;
            // Skip the frames before the seek target by pointing past them in each plane.
            const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
            const int bps = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format));
            const int planes = planar ? f->ch_layout.nb_channels : 1;
            const int step = planar ? bps : bps * f->ch_layout.nb_channels;
            std::vector<const uint8_t*> ptrs(static_cast<std::size_t>(planes));
            for (int p = 0; p < planes; ++p)
                ptrs[static_cast<std::size_t>(p)] = f->extended_data[p] + drop * static_cast<std::uint64_t>(step);
            n = swr_convert(swr.get(), &outp, room, ptrs.data(), inCount - static_cast<int>(drop));
        } else {
            n = swr_convert(swr.get(), &outp, room, in, inCount);
        }
        if (n > 0)
            out.insert(out.end(), tmp.begin(), tmp.begin() + static_cast<std::ptrdiff_t>(n) * kOutChannels);
    }

    void takeFrame(AVFrame* f, std::vector<float>& out)
    {
        if (f->sample_rate <= 0 || f->nb_samples <= 0 || !ensureSwr(f))
            return;
        if (needStart) {
            // Where did the seek land? Drop what lies before the target.
            needStart = false;
            int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
            if (pts != AV_NOPTS_VALUE) {
                if (src.st->start_time != AV_NOPTS_VALUE)
                    pts -= src.st->start_time;
                int64_t at = av_rescale_q(pts, src.st->time_base, AVRational{1, s.rate});
                if (at < 0)
                    at = 0;
                skip = static_cast<std::uint64_t>(at) < expect ? expect - static_cast<std::uint64_t>(at) : 0;
            }
        }
        convert(f, out);
    }

    // Decodes until some samples are ready or the file ends. Returns false at the end.
    bool decodeSome(std::vector<float>& out)
    {
        while (out.empty()) {
            int rc = avcodec_receive_frame(src.codec.get(), frame.get());
            if (rc >= 0) {
                takeFrame(frame.get(), out);
                av_frame_unref(frame.get());
                continue;
            }
            if (rc == AVERROR_EOF) {
                convert(nullptr, out);  // what the resampler still holds
                return false;
            }
            if (inputDone)
                return false;
            rc = av_read_frame(src.fmt.get(), pkt.get());
            if (rc < 0) {
                inputDone = true;
                avcodec_send_packet(src.codec.get(), nullptr);
                continue;
            }
            if (pkt->stream_index == src.index)
                avcodec_send_packet(src.codec.get(), pkt.get());  // damaged packets are skipped
            av_packet_unref(pkt.get());
        }
        return true;
    }

    void run()
    {
        auto& L = lib();
        const std::size_t cap = static_cast<std::size_t>(devRate) / 2;  // half a second ahead
        std::unique_lock<std::mutex> lk(L.m);
        std::uint64_t gen = 0;
        bool done = true;
        for (;;) {
            s.cv.wait(lk, [&] { return s.quit || s.seekPending || (!done && bufferedFrames(s) < cap); });
            if (s.quit)
                return;
            if (s.seekPending) {
                s.seekPending = false;
                gen = s.seekGen;
                std::uint64_t target = s.seekTarget;
                lk.unlock();
                seek(target);
                lk.lock();
                done = false;
                continue;
            }
            lk.unlock();
            std::vector<float> chunk;
            bool more = opened && decodeSome(chunk);
            lk.lock();
            if (gen != s.seekGen)
                continue;  // decoded for a position that is no longer wanted
            s.buf.insert(s.buf.end(), chunk.begin(), chunk.end());
            if (!more) {
                s.eof = true;
                done = true;
            }
        }
    }
};

void decoderMain(Stream* s, int devRate)
{
    Decoder d(*s, devRate);
    d.reopen();
    d.run();
}

// ---------------------------------------------------------------------------------------------
// Output

void mixCallback(void*, Uint8* stream, int len)
{
    auto& L = lib();
    float* out = reinterpret_cast<float*>(stream);
    const std::size_t n = static_cast<std::size_t>(len) / sizeof(float) / kOutChannels;
    std::fill(out, out + n * kOutChannels, 0.0f);
    std::lock_guard<std::mutex> lk(L.m);
    for (auto& [h, sp] : L.streams) {
        Stream& s = *sp;
        if (s.state != State::Playing || s.silent)
            continue;
        std::size_t take = std::min(n, bufferedFrames(s));
        const float* src = s.buf.data() + s.rd;
        for (std::size_t i = 0; i < take * kOutChannels; ++i)
            out[i] += src[i];
        s.rd += take * kOutChannels;
        s.consumed += take;
        if (s.rd == s.buf.size()) {
            s.buf.clear();
            s.rd = 0;
        } else if (s.rd > s.buf.size() / 2) {
            s.buf.erase(s.buf.begin(), s.buf.begin() + static_cast<std::ptrdiff_t>(s.rd));
            s.rd = 0;
        }
        if (s.eof && bufferedFrames(s) == 0) {
            s.state = State::Stopped;  // reached its end
            s.posBase = s.frames;
            s.consumed = 0;
        }
        s.cv.notify_all();
    }
    for (std::size_t i = 0; i < n * kOutChannels; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

void joinAndDrop(const std::shared_ptr<Stream>& sp)
{
    if (sp && sp->decoder.joinable())
        sp->decoder.join();
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool AudioInit(int device, int freq, std::uint32_t flags, std::uintptr_t window)
{
    auto& L = lib();
    std::lock_guard<std::mutex> ilk(L.initMutex);
    {
        std::lock_guard<std::mutex> lk(L.m);
        if (L.dev != 0)
            return true;
    }
    // SDL would otherwise take over SIGINT/SIGTERM and the program could not be stopped.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    SDL_AudioSpec want{};
    want.freq = freq > 0 ? freq : 44100;
    want.format = AUDIO_F32SYS;
    want.channels = kOutChannels;
    want.samples = 1024;
    want.callback = mixCallback;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to the device, our buffers stay in this format.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    {
        std::lock_guard<std::mutex> lk(L.m);
        L.dev = dev;
        L.devRate = want.freq;
    }
    SDL_PauseAudioDevice(dev, 0);
    return true;
}

void AudioFree()
{
    auto& L = lib();
    std::lock_guard<std::mutex> ilk(L.initMutex);
    SDL_AudioDeviceID dev;
    {
        std::lock_guard<std::mutex> lk(L.m);
        dev = L.dev;
    }
    if (dev != 0) {
        SDL_CloseAudioDevice(dev);  // waits for a running callback; it takes L.m, so not held here
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    std::map<TAudioHandle, std::shared_ptr<Stream>> gone;
    {
        std::lock_guard<std::mutex> lk(L.m);
        L.dev = 0;
        gone.swap(L.streams);
        for (auto& [h, sp] : gone) {
            sp->quit = true;
            sp->cv.notify_all();
        }
    }
    for (auto& [h, sp] : gone)
        joinAndDrop(sp);
}

bool AudioHasOutput()
{
    auto& L = lib();
    std::lock_guard<std::mutex> lk(L.m);
    return L.dev != 0;
}

TAudioHandle AudioStreamCreateFile(const std::string& path)
{
    Measure m;
    if (!measureFile(path, m))
        return 0;
    auto sp = std::make_shared<Stream>();
    sp->path = path;
    sp->rate = m.rate;
    sp->channels = m.channels;
    sp->frames = m.frames;
    auto& L = lib();
    std::lock_guard<std::mutex> lk(L.m);
    if (L.exhausted)
        return 0;
    sp->handle = L.next++;
    if (L.next == 0)
        L.exhausted = true;
    L.streams.emplace(sp->handle, sp);
    return sp->handle;
}

bool AudioStreamFree(TAudioHandle stream)
{
    if (stream == 0)
        return false;
    auto& L = lib();
    std::shared_ptr<Stream> sp;
    {
        std::lock_guard<std::mutex> lk(L.m);
        auto it = L.streams.find(stream);
        if (it == L.streams.end())
            return false;
        sp = it->second;
        L.streams.erase(it);
        sp->quit = true;
        sp->cv.notify_all();
    }
    joinAndDrop(sp);
    return true;
}

bool AudioChannelPlay(TAudioHandle stream, bool restart)
{
    auto& L = lib();
    std::lock_guard<std::mutex> lk(L.m);
    auto sp = findLocked(stream);
    if (!sp)
        return false;
    Stream& s = *sp;
    std::uint64_t pos = positionLocked(s, L.devRate);
    if (s.state == State::Playing && !restart)
        return true;
    if (restart || pos >= s.frames)
        pos = 0;
    const bool silent = L.dev == 0;
    s.silent = silent;
    s.posBase = pos;
    s.consumed = 0;
    if (silent) {
        s.started = Clock::now();
    } else {
        // After a pause or stop the buffer goes on exactly at the current position.
        bool contiguous = s.decoderStarted && !restart && pos == positionLocked(s, L.devRate);
        if (!contiguous)
            requestSeekLocked(s, pos);
        if (!s.decoderStarted) {
            s.decoderStarted = true;
            s.decoder = std::thread(decoderMain, sp.get(), L.devRate);
        }
    }
    s.state = State::Playing;
    return true;
}

namespace {

// Pause and Stop: the stream holds where it stands (a silent one keeps its clock in posBase).
// With onlyPlaying, a stream that is not playing (a silent one may just have reached its end)
// is left alone and the answer is false.
bool haltStream(TAudioHandle stream, State next, bool onlyPlaying)
{
    auto& L = lib();
    std::lock_guard<std::mutex> lk(L.m);
    auto sp = findLocked(stream);
    if (!sp)
        return false;
    Stream& s = *sp;
    std::uint64_t pos = positionLocked(s, L.devRate);
    if (onlyPlaying && s.state != State::Playing)
        return false;
    if (s.silent)
        s.posBase = pos;
    s.state = next;
    return true;
}

} // namespace

bool AudioChannelPause(TAudioHandle stream) { return haltStream(stream, State::Paused, true); }

bool AudioChannelStop(TAudioHandle stream) { return haltStream(stream, State::Stopped, false); }

int AudioChannelIsActive(TAudioHandle stream)
{
    auto& L = lib();
    std::lock_guard<std::mutex> lk(L.m);
    auto sp = findLocked(stream);
    if (!sp)
        return kAudioStopped;
    positionLocked(*sp, L.devRate);  // a silent playback may just have ended
    switch (sp->state) {
    case State::Playing: return kAudioPlaying;
    case State::Paused: return kAudioPaused;
    default: return kAudioStopped;
    }
}

std::uint64_t AudioChannelGetLength(TAudioHandle stream)
{
    auto& L = lib();
    std::lock_guard<std::mutex> lk(L.m);
    auto sp = findLocked(stream);
    return sp ? sp->frames * sp->blockAlign() : 0;
}

std::uint64_t AudioChannelGetPosition(TAudioHandle stream)
{
    auto& L = lib();
    std::lock_guard<std::mutex> lk(L.m);
    auto sp = findLocked(stream);
    return sp ? positionLocked(*sp, L.devRate) * sp->blockAlign() : 0;
}

bool AudioChannelSetPosition(TAudioHandle stream, std::uint64_t bytes)
{
    auto& L = lib();
    std::lock_guard<std::mutex> lk(L.m);
    auto sp = findLocked(stream);
    if (!sp)
        return false;
    Stream& s = *sp;
    positionLocked(s, L.devRate);
    std::uint64_t frame = std::min<std::uint64_t>(bytes / s.blockAlign(), s.frames);
    s.posBase = frame;
    s.consumed = 0;
    s.started = Clock::now();
    if (!s.silent && s.decoderStarted)
        requestSeekLocked(s, frame);  // otherwise the decoder starts at posBase when played
    if (frame >= s.frames && s.state == State::Playing)
        s.state = State::Stopped;  // moved to the end: nothing left to play
    return true;
}

double AudioChannelBytes2Seconds(TAudioHandle stream, std::uint64_t bytes)
{
    auto& L = lib();
    std::lock_guard<std::mutex> lk(L.m);
    auto sp = findLocked(stream);
    if (!sp)
        return 0;
    return static_cast<double>(bytes) / (static_cast<double>(sp->rate) * static_cast<double>(sp->blockAlign()));
}

std::uint64_t AudioChannelSeconds2Bytes(TAudioHandle stream, float seconds)
{
    auto& L = lib();
    std::lock_guard<std::mutex> lk(L.m);
    auto sp = findLocked(stream);
    if (!sp || !(seconds > 0))
        return 0;
    // Capped far beyond any real file so the conversion to an integer stays defined.
    double frames = std::min(std::floor(static_cast<double>(seconds) * sp->rate), 1e15);
    return static_cast<std::uint64_t>(frames) * sp->blockAlign();
}

std::int64_t RoundHalfEven(double seconds)
{
    return static_cast<std::int64_t>(std::nearbyint(seconds));  // default rounding: to nearest, ties to even
}

std::int64_t AudioChannelSeconds(TAudioHandle stream)
{
    return RoundHalfEven(AudioChannelBytes2Seconds(stream, AudioChannelGetLength(stream)));
}

std::int64_t AudioFileSeconds(const std::string& path)
{
    TAudioHandle h = AudioStreamCreateFile(path);
    if (h == 0)
        return -1;
    std::int64_t sec = AudioChannelSeconds(h);
    AudioStreamFree(h);
    return sec;
}

double AudioFileExactSeconds(const std::string& path)
{
    Measure m;
    if (!measureFile(path, m, true) || m.rate <= 0)
        return -1;
    return static_cast<double>(m.frames) / m.rate;
}
