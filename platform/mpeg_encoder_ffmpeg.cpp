// MPEG encoder over FFmpeg: MPEG-2 video (libavcodec), AC-3 audio, the `dvd` program-stream
// muxer (libavformat), libswscale for the picture and libswresample for the music.
#include "platform/mpeg_encoder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

std::string AvError(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// The DVD picture and timing of one TV standard.
struct TvFormat {
    int width, height;
    AVRational frameDuration;  // seconds per frame
    AVRational sampleAspect;   // 4:3 display on the stored picture
    int gop;                   // longest closed GOP the DVD allows
};

const TvFormat kNtsc{720, 480, {1001, 30000}, {8, 9}, 18};
const TvFormat kPal{720, 576, {1, 25}, {16, 15}, 15};

constexpr int kSampleRate = 48000;
constexpr int kAudioBitRate = 192000;
constexpr int kMaxVideoRate = 9000000;     // DVD preset value; video + audio stay under 10.08 Mbit/s
constexpr int kVbvBufferBits = 1835008;    // 224 KiB
constexpr int kMuxRate = 10080000;
constexpr int kPackSize = 2048;
// The disc-usage estimate counts 0.02 MB (20,000 bytes) a frame. The video's average leaves room
// for the sound (800-960 bytes a frame), the pack, PES and navigation-pack overhead (about 2 %),
// and the burst the rate control spends from the VBV buffer at the start of a short, busy video.
// That is 3.6 Mbit/s NTSC, 3.0 Mbit/s PAL.
constexpr double kVideoBytesPerFrame = 15000.0;
// Pictures between the caller and the encoder: copied, being converted, or converted and waiting.
constexpr size_t kFramesInFlight = 4;

// ---------------------------------------------------------------------------------------------
// Output file, written through our own descriptor: no protocol or name interpretation by FFmpeg.

struct OutputFile {
    int fd = -1;
    int error = 0;  // first write error (errno)

    static int Write(void* opaque, uint8_t* buf, int size)
    {
        auto* self = static_cast<OutputFile*>(opaque);
        int left = size;
        while (left > 0) {
            ssize_t n = ::write(self->fd, buf, static_cast<size_t>(left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                self->error = errno;
                return AVERROR(errno);
            }
            buf += n;
            left -= static_cast<int>(n);
        }
        return size;
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<OutputFile*>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat st {};
            return fstat(self->fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
        }
        off_t r = lseek(self->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return r < 0 ? AVERROR(errno) : static_cast<int64_t>(r);
    }
};

// ---------------------------------------------------------------------------------------------
// The soundtrack: the music files decoded one after another, as 48 kHz stereo float planes.
// A short piece that comes again (a looped clip is listed thousands of times) is played from its
// samples kept from the first time: opening a file costs more than playing a clip of it. Each
// piece has a resampler of its own, so the kept samples are the ones decoding would give again.

class MusicSource {
public:
    explicit MusicSource(std::vector<std::string> files) : files_(std::move(files))
    {
        fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, kSampleRate);
    }
    ~MusicSource()
    {
        CloseFile();
        av_audio_fifo_free(fifo_);
        av_channel_layout_uninit(&inLayout_);
    }
    MusicSource(const MusicSource&) = delete;
    MusicSource& operator=(const MusicSource&) = delete;

    bool ok() const { return fifo_ != nullptr; }

    // Up to n samples into the two planes; fewer only when every file has been played.
    int Read(float* left, float* right, int n)
    {
        while (av_audio_fifo_size(fifo_) < n && !exhausted_) {
            if (!fmt_) {
                if (!StartNext()) {
                    exhausted_ = true;
                    break;
                }
                if (!fmt_)
                    continue;  // played from kept samples
            }
            DecodeStep();
        }
        void* planes[2] = {left, right};
        int got = av_audio_fifo_read(fifo_, planes, n);
        return std::max(got, 0);
    }

private:
    static void Log(const std::string& msg) { std::fprintf(stderr, "MPEG encoder: %s\n", msg.c_str()); }

    // Starts the next piece that plays: opened for decoding, or its kept samples put in the fifo.
    bool StartNext()
    {
        while (next_ < files_.size()) {
            const std::string& name = files_[next_++];
            if (auto kept = kept_.find(name); kept != kept_.end()) {
                if (kept->second.left.empty())
                    continue;
                void* planes[2] = {kept->second.left.data(), kept->second.right.data()};
                av_audio_fifo_write(fifo_, planes, static_cast<int>(kept->second.left.size()));
                return true;
            }
            if (OpenFile(name)) {
                recording_ = true;
                recordName_ = name;
                record_ = Kept{};
                return true;
            }
            CloseFile();
            kept_.emplace(name, Kept{});  // left out again without another try (or log line)
        }
        return false;
    }

    bool OpenFile(const std::string& name)
    {
        struct stat st {};
        if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            Log("music file left out (no regular file): " + name);
            return false;
        }
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "protocol_whitelist", "file", 0);
        // "file:" keeps a name with a colon from being read as another protocol.
        int r = avformat_open_input(&fmt_, ("file:" + name).c_str(), nullptr, &opts);
        av_dict_free(&opts);
        if (r < 0) {
            Log("music file left out (" + AvError(r) + "): " + name);
            return false;
        }
        if ((r = avformat_find_stream_info(fmt_, nullptr)) < 0) {
            Log("music file left out (" + AvError(r) + "): " + name);
            return false;
        }
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec) {
            Log("music file left out (no audio): " + name);
            return false;
        }
        dec_ = avcodec_alloc_context3(codec);
        if (!dec_ || avcodec_parameters_to_context(dec_, fmt_->streams[stream_]->codecpar) < 0
            || (r = avcodec_open2(dec_, codec, nullptr)) < 0) {
            Log("music file left out (cannot decode): " + name);
            return false;
        }
        if (!pkt_)
            pkt_ = av_packet_alloc();
        if (!frame_)
            frame_ = av_frame_alloc();
        return pkt_ && frame_;
    }

    void CloseFile()
    {
        swr_free(&swr_);
        avcodec_free_context(&dec_);
        avformat_close_input(&fmt_);
        av_packet_free(&pkt_);
        av_frame_free(&frame_);
        stream_ = -1;
    }

    // Reads one packet and decodes it; at the end of the file drains the decoder and the
    // resampler (so nothing of the file's tail is lost) and closes it.
    void DecodeStep()
    {
        int r = av_read_frame(fmt_, pkt_);
        if (r < 0) {
            avcodec_send_packet(dec_, nullptr);
            ReceiveFrames();
            Resample(nullptr);
            CloseFile();
            if (recording_ && keptSamples_ + record_.left.size() <= kMaxKeptSamples) {
                keptSamples_ += record_.left.size();
                kept_.emplace(recordName_, std::move(record_));
            }
            recording_ = false;
            return;
        }
        if (pkt_->stream_index == stream_ && avcodec_send_packet(dec_, pkt_) >= 0)
            ReceiveFrames();
        av_packet_unref(pkt_);
    }

    void ReceiveFrames()
    {
        while (avcodec_receive_frame(dec_, frame_) >= 0) {
            Resample(frame_);
            av_frame_unref(frame_);
        }
    }

    // Compared with the layout the frame itself carries: a frame without one (plain WAV, WMA)
    // never equals the default put in its place, and a resampler rebuilt for every frame
    // stretches music that is not at 48 kHz.
    bool SameInput(const AVFrame* f) const
    {
        return swr_ && f->format == inFormat_ && f->sample_rate == inRate_
            && av_channel_layout_compare(&f->ch_layout, &inLayout_) == 0;
    }

    // Converts one decoded frame (or drains the resampler when f is null) into the fifo.
    void Resample(const AVFrame* f)
    {
        if (f && !SameInput(f)) {
            Resample(nullptr);  // flush what the old set-up still holds
            swr_free(&swr_);
            av_channel_layout_uninit(&inLayout_);
            av_channel_layout_copy(&inLayout_, &f->ch_layout);
            inFormat_ = f->format;
            inRate_ = f->sample_rate;
            AVChannelLayout in {};
            if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0)
                av_channel_layout_default(&in, std::max(f->ch_layout.nb_channels, 1));
            else
                av_channel_layout_copy(&in, &f->ch_layout);
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            int rc = swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLTP, kSampleRate, &in,
                                         static_cast<AVSampleFormat>(inFormat_), inRate_, 0, nullptr);
            av_channel_layout_uninit(&in);
            // A downmix of more channels to two is bounded, so a piece within full scale stays
            // within it: decoders of the disc's sound clip what goes past.
            if (rc < 0 || av_opt_set_double(swr_, "rematrix_maxval", 1.0, 0) < 0 || swr_init(swr_) < 0) {
                swr_free(&swr_);
                Log("music piece with an unusable sample format left out");
                return;
            }
        }
        if (!swr_)
            return;
        int inSamples = f ? f->nb_samples : 0;
        for (;;) {
            int room = swr_get_out_samples(swr_, inSamples);
            if (room <= 0)
                return;
            left_.resize(static_cast<size_t>(room));
            right_.resize(static_cast<size_t>(room));
            uint8_t* out[2] = {reinterpret_cast<uint8_t*>(left_.data()), reinterpret_cast<uint8_t*>(right_.data())};
            int got = swr_convert(swr_, out, room, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr, inSamples);
            if (got <= 0)
                return;
            void* planes[2] = {left_.data(), right_.data()};
            av_audio_fifo_write(fifo_, planes, got);
            if (recording_) {
                if (record_.left.size() + static_cast<size_t>(got) > kMaxKeptPiece) {
                    recording_ = false;
                    record_ = Kept{};
                } else {
                    record_.left.insert(record_.left.end(), left_.begin(), left_.begin() + got);
                    record_.right.insert(record_.right.end(), right_.begin(), right_.begin() + got);
                }
            }
            if (f)
                return;  // a drain loops until the resampler is empty
        }
    }

    // Samples of whole pieces up to 10 s, at most 60 s of them in all (23 MB).
    static constexpr size_t kMaxKeptPiece = 10 * kSampleRate;
    static constexpr size_t kMaxKeptSamples = 60 * kSampleRate;
    struct Kept {
        std::vector<float> left, right;
    };

    std::vector<std::string> files_;
    size_t next_ = 0;
    std::map<std::string, Kept> kept_;
    size_t keptSamples_ = 0;
    bool recording_ = false;  // the piece being decoded is short enough, so far, to be kept
    std::string recordName_;
    Kept record_;
    bool exhausted_ = false;
    AVAudioFifo* fifo_ = nullptr;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* dec_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    SwrContext* swr_ = nullptr;
    int inFormat_ = -1;
    int inRate_ = 0;
    AVChannelLayout inLayout_ {};
    std::vector<float> left_, right_;
};

// A copy of one pushed picture, waiting for a converter thread.
struct FrameCopy {
    std::vector<uint8_t> pixels;  // RGB32 rows, 4 * width bytes each
    int width = 0;
    int height = 0;
    long long number = 0;  // pushing order
};

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// FFmpeg marks a progressive encoding as a progressive sequence, which DVD-Video does not allow.
// The pictures stay progressive frames (frame pictures, frame prediction, progressive_frame set);
// in the headers ahead of the first slice the sequence is marked interlaced and each picture says
// its top field comes first. Both are single bits of fixed place, so nothing else moves.
void MarkDvdSequence(uint8_t* data, int size)
{
    for (int i = 0; i + 3 < size;) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            ++i;
            continue;
        }
        const uint8_t code = data[i + 3];
        if (code >= 0x01 && code <= 0xAF)
            return;  // the first slice: the picture's headers are done
        if (code == 0xB5 && i + 8 < size) {
            uint8_t* ext = data + i + 4;
            if ((ext[0] >> 4) == 1)
                ext[1] &= static_cast<uint8_t>(~0x08);  // sequence extension: progressive_sequence
            else if ((ext[0] >> 4) == 8)
                ext[3] |= 0x80;  // picture coding extension: top_field_first
        }
        i += 4;
    }
}

constexpr uint8_t kSequenceEndCode[4] = {0x00, 0x00, 0x01, 0xB7};

// Threads that convert pictures to the DVD's YUV: each frame takes about as long as encoding
// it, so this runs beside the encoder; two converters keep up with it.
int ConverterCount() { return std::thread::hardware_concurrency() >= 4 ? 2 : 1; }

} // namespace

// ---------------------------------------------------------------------------------------------

class TMpegEncoder::Impl {
public:
    enum class Phase { Idle, Audio, Video };

    VideoCallback videoCallback;
    AudioCallback audioCallback;
    std::string outputPath;
    bool ntsc = true;

    // State of one run (caller's thread).
    Phase phase = Phase::Idle;
    bool running = false;
    bool ended = false;
    bool aborted = false;
    int pushesThisCall = 0;
    std::string callerError;  // misuse seen inside a callback
    std::vector<std::string> music;
    long long framesQueued = 0;

    // Shared with the converter and pipeline threads, under mutex.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<FrameCopy>> queue;  // waiting for a converter, in pushing order
    std::vector<std::unique_ptr<FrameCopy>> spare;
    int converting = 0;                            // pictures a converter is working on
    std::map<long long, FramePtr> converted;       // by number, waiting for the encoder
    long long nextToEncode = 0;
    bool finishRequested = false;  // no more frames: complete the file
    bool cancelRequested = false;  // stop without completing
    bool pipelineFailed = false;
    std::string pipelineError;

    // FFmpeg state, used by Setup on the caller's thread and then only by the pipeline thread.
    const TvFormat* tv = &kNtsc;
    OutputFile out;
    AVIOContext* avio = nullptr;
    AVFormatContext* mux = nullptr;
    AVCodecContext* venc = nullptr;
    AVCodecContext* aenc = nullptr;
    AVStream* vstream = nullptr;
    AVStream* astream = nullptr;
    std::vector<SwsContext*> sws;  // one per converter thread, used only by it
    AVFrame* aframe = nullptr;
    AVPacket* pkt = nullptr;
    // The last picture so far, written when the next one comes, so that the stream's end code
    // can follow the very last.
    AVPacket* heldVideo = nullptr;
    std::unique_ptr<MusicSource> source;
    long long framesEncoded = 0;
    long long audioSamplesSent = 0;
    bool headerWritten = false;

    std::string Setup();
    void Teardown();
    void PipelineMain();
    void ConverterMain(size_t index);
    std::string Convert(size_t index, const FrameCopy& copy, FramePtr& picture);
    std::string EncodeFrame(AVFrame* picture);
    size_t FramesInFlight() const { return queue.size() + static_cast<size_t>(converting) + converted.size(); }
    std::string SendVideo(const AVFrame* frame);
    std::string SendAudioUpTo(long long samples, long long cut);
    std::string DrainAudioEncoder();
    std::string WritePackets(AVCodecContext* enc, AVStream* st);
    std::string WriteHeldVideo();
    std::string Finish();

    void Fail(const std::string& why)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!pipelineFailed) {
            pipelineFailed = true;
            pipelineError = why;
        }
        changed.notify_all();
    }
};

std::string TMpegEncoder::Impl::Setup()
{
    tv = ntsc ? &kNtsc : &kPal;
    framesEncoded = 0;
    audioSamplesSent = 0;
    headerWritten = false;

    // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging the run.
    out.error = 0;
    out.fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (out.fd < 0)
        return "cannot write " + outputPath + ": " + std::strerror(errno);
    struct stat st {};
    if (fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(out.fd);
        out.fd = -1;
        return "cannot write " + outputPath + ": not a regular file";
    }
    fcntl(out.fd, F_SETFL, fcntl(out.fd, F_GETFL) & ~O_NONBLOCK);

    constexpr int kAvioBuffer = 64 * 1024;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kAvioBuffer));
    if (!buffer)
        return "out of memory";
    avio = avio_alloc_context(buffer, kAvioBuffer, 1, &out, nullptr, &OutputFile::Write, &OutputFile::Seek);
    if (!avio) {
        av_free(buffer);
        return "out of memory";
    }

    int r = avformat_alloc_output_context2(&mux, nullptr, "dvd", nullptr);
    if (r < 0 || !mux)
        return "no DVD muxer: " + AvError(r);
    mux->pb = avio;
    mux->packet_size = kPackSize;

    // Video: MPEG-2 main profile at main level, closed GOPs.
    const AVCodec* vcodec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_AC3);
    if (!vcodec || !acodec)
        return "FFmpeg lacks the MPEG-2 video or AC-3 encoder";
    venc = avcodec_alloc_context3(vcodec);
    aenc = avcodec_alloc_context3(acodec);
    if (!venc || !aenc)
        return "out of memory";
    const double fps = av_q2d(av_inv_q(tv->frameDuration));
    venc->width = tv->width;
    venc->height = tv->height;
    venc->time_base = tv->frameDuration;
    venc->framerate = av_inv_q(tv->frameDuration);
    venc->sample_aspect_ratio = tv->sampleAspect;
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    venc->gop_size = tv->gop;
    venc->max_b_frames = 2;
    venc->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    venc->bit_rate = static_cast<int64_t>(kVideoBytesPerFrame * 8.0 * fps);
    venc->rc_max_rate = kMaxVideoRate;
    venc->rc_min_rate = 0;
    venc->rc_buffer_size = kVbvBufferBits;
    venc->thread_type = FF_THREAD_SLICE;
    // Half the cores: every slice thread must finish before a picture is done, so more threads
    // than free cores (the renderer and the converters work at the same time) only wait longer.
    venc->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u));
    // Scene-cut I-frames would break the closed GOP structure.
    av_opt_set_int(venc->priv_data, "sc_threshold", 1000000000, 0);
    // No extra search round for the two-way vectors of B-frames: about a tenth of the encoding
    // work for less than 0.1 dB.
    av_opt_set_int(venc, "bidir_refine", 0, AV_OPT_SEARCH_CHILDREN);
    if (mux->oformat->flags & AVFMT_GLOBALHEADER)
        venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(venc, vcodec, nullptr)) < 0)
        return "cannot open the MPEG-2 encoder: " + AvError(r);

    aenc->sample_rate = kSampleRate;
    aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&aenc->ch_layout, &stereo);
    aenc->bit_rate = kAudioBitRate;
    aenc->time_base = AVRational{1, kSampleRate};
    if (mux->oformat->flags & AVFMT_GLOBALHEADER)
        aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(aenc, acodec, nullptr)) < 0)
        return "cannot open the AC-3 encoder: " + AvError(r);

    vstream = avformat_new_stream(mux, nullptr);
    astream = avformat_new_stream(mux, nullptr);
    if (!vstream || !astream)
        return "out of memory";
    avcodec_parameters_from_context(vstream->codecpar, venc);
    // The muxer sizes the decoder buffer in the pack headers from the encoder's VBV figures.
    for (int i = 0; i < venc->nb_coded_side_data; ++i) {
        const AVPacketSideData& sd = venc->coded_side_data[i];
        uint8_t* copy = av_stream_new_side_data(vstream, sd.type, sd.size);
        if (!copy)
            return "out of memory";
        std::memcpy(copy, sd.data, sd.size);
    }
    vstream->time_base = venc->time_base;
    vstream->sample_aspect_ratio = venc->sample_aspect_ratio;
    vstream->avg_frame_rate = venc->framerate;
    avcodec_parameters_from_context(astream->codecpar, aenc);
    astream->time_base = aenc->time_base;

    aframe = av_frame_alloc();
    pkt = av_packet_alloc();
    heldVideo = av_packet_alloc();
    if (!aframe || !pkt || !heldVideo)
        return "out of memory";
    aframe->format = AV_SAMPLE_FMT_FLTP;
    aframe->sample_rate = kSampleRate;
    av_channel_layout_copy(&aframe->ch_layout, &stereo);
    aframe->nb_samples = aenc->frame_size;
    if (av_frame_get_buffer(aframe, 0) < 0)
        return "out of memory";

    source = std::make_unique<MusicSource>(music);
    if (!source->ok())
        return "out of memory";

    AVDictionary* opts = nullptr;
    av_dict_set_int(&opts, "muxrate", kMuxRate, 0);
    r = avformat_write_header(mux, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return "cannot start " + outputPath + ": " + AvError(r);
    headerWritten = true;
    return {};
}

void TMpegEncoder::Impl::Teardown()
{
    source.reset();
    for (SwsContext*& c : sws)
        sws_freeContext(c);
    sws.clear();
    av_frame_free(&aframe);
    av_packet_free(&pkt);
    av_packet_free(&heldVideo);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    if (mux) {
        mux->pb = nullptr;
        avformat_free_context(mux);
        mux = nullptr;
    }
    vstream = astream = nullptr;
    if (avio) {
        av_freep(&avio->buffer);
        avio_context_free(&avio);
    }
}

std::string TMpegEncoder::Impl::WritePackets(AVCodecContext* enc, AVStream* st)
{
    for (;;) {
        int r = avcodec_receive_packet(enc, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return {};
        if (r < 0)
            return "encoding failed: " + AvError(r);
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        if (enc == venc) {
            if ((r = av_packet_make_writable(pkt)) < 0)
                return "out of memory";
            MarkDvdSequence(pkt->data, pkt->size);
            std::string err = WriteHeldVideo();
            if (!err.empty())
                return err;
            av_packet_move_ref(heldVideo, pkt);
            continue;
        }
        r = av_interleaved_write_frame(mux, pkt);
        if (r < 0)
            return "cannot write " + outputPath + ": "
                + (out.error ? std::string(std::strerror(out.error)) : AvError(r));
    }
}

std::string TMpegEncoder::Impl::WriteHeldVideo()
{
    if (!heldVideo->data)
        return {};
    int r = av_interleaved_write_frame(mux, heldVideo);
    if (r < 0)
        return "cannot write " + outputPath + ": "
            + (out.error ? std::string(std::strerror(out.error)) : AvError(r));
    return {};
}

std::string TMpegEncoder::Impl::SendVideo(const AVFrame* frame)
{
    int r = avcodec_send_frame(venc, frame);
    if (r < 0)
        return "video encoding failed: " + AvError(r);
    return WritePackets(venc, vstream);
}

// Sends whole AC-3 frames while they fit into the first `samples` samples of the soundtrack;
// samples from `cut` on are silence.
std::string TMpegEncoder::Impl::SendAudioUpTo(long long samples, long long cut)
{
    const int n = aenc->frame_size;
    while (audioSamplesSent + n <= samples) {
        int r = av_frame_make_writable(aframe);
        if (r < 0)
            return "out of memory";
        auto* left = reinterpret_cast<float*>(aframe->data[0]);
        auto* right = reinterpret_cast<float*>(aframe->data[1]);
        long long want = std::clamp<long long>(cut - audioSamplesSent, 0, n);
        int got = want > 0 ? source->Read(left, right, static_cast<int>(want)) : 0;
        std::fill(left + got, left + n, 0.0f);
        std::fill(right + got, right + n, 0.0f);
        aframe->pts = audioSamplesSent;
        audioSamplesSent += n;
        r = avcodec_send_frame(aenc, aframe);
        if (r < 0)
            return "audio encoding failed: " + AvError(r);
        std::string err = WritePackets(aenc, astream);
        if (!err.empty())
            return err;
    }
    return {};
}

std::string TMpegEncoder::Impl::DrainAudioEncoder()
{
    int r = avcodec_send_frame(aenc, nullptr);
    if (r < 0 && r != AVERROR_EOF)
        return "audio encoding failed: " + AvError(r);
    return WritePackets(aenc, astream);
}

// Samples of soundtrack that `frames` video frames last (rounded to the nearest sample).
static long long SamplesForFrames(long long frames, AVRational frameDuration)
{
    return av_rescale_rnd(frames, static_cast<int64_t>(kSampleRate) * frameDuration.num, frameDuration.den,
                          AV_ROUND_NEAR_INF);
}

// Converts one picture on converter thread `index` into a new YUV frame of the DVD's size.
std::string TMpegEncoder::Impl::Convert(size_t index, const FrameCopy& copy, FramePtr& picture)
{
    SwsContext*& ctx = sws[index];
    ctx = sws_getCachedContext(ctx, copy.width, copy.height, AV_PIX_FMT_RGB32, tv->width, tv->height,
                               AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP,
                               nullptr, nullptr, nullptr);
    if (!ctx)
        return "cannot scale a " + std::to_string(copy.width) + "x" + std::to_string(copy.height) + " picture";
    // A fresh buffer each time: the encoder may still hold earlier ones (B-frames).
    picture.reset(av_frame_alloc());
    if (!picture)
        return "out of memory";
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = tv->width;
    picture->height = tv->height;
    if (av_frame_get_buffer(picture.get(), 0) < 0)
        return "out of memory";
    const uint8_t* src[1] = {copy.pixels.data()};
    const int srcStride[1] = {copy.width * 4};
    sws_scale(ctx, src, srcStride, 0, copy.height, picture->data, picture->linesize);
    picture->sample_aspect_ratio = tv->sampleAspect;
    return {};
}

std::string TMpegEncoder::Impl::EncodeFrame(AVFrame* picture)
{
    picture->pts = framesEncoded;
    std::string err = SendVideo(picture);
    if (!err.empty())
        return err;
    ++framesEncoded;
    // Keep the soundtrack level with the pictures so the muxer can interleave them closely.
    long long upTo = SamplesForFrames(framesEncoded, tv->frameDuration);
    return SendAudioUpTo(upTo, upTo);
}

std::string TMpegEncoder::Impl::Finish()
{
    if (framesEncoded == 0)
        return "no video frame was given";
    std::string err = SendVideo(nullptr);
    if (!err.empty())
        return err;
    // A sequence end code after the last picture: a player's decoder then shows that picture
    // for as long as the disc holds it (the menu's still) instead of waiting for another.
    if (!heldVideo->data)
        return "the encoder gave no picture";
    const int size = heldVideo->size;
    if (av_grow_packet(heldVideo, sizeof kSequenceEndCode) < 0)
        return "out of memory";
    std::memcpy(heldVideo->data + size, kSequenceEndCode, sizeof kSequenceEndCode);
    if ((err = WriteHeldVideo()).size())
        return err;
    // The soundtrack ends with the video: the whole AC-3 frames that end with the last picture
    // or before it, music past the end cut off and missing music made up with silence. Sound
    // that outlasted the picture would make dvdauthor end the cell's last VOBU after the
    // sequence end code, and a player would take that VOBU for a still and flush its decoder
    // halfway through a picture. The encoder's priming samples put every AC-3 frame that much
    // earlier than the samples it was given.
    const long long total = SamplesForFrames(framesEncoded, tv->frameDuration);
    const long long n = aenc->frame_size;
    const long long audioFrames = std::max<long long>(1, (total + aenc->initial_padding) / n);
    if ((err = SendAudioUpTo(audioFrames * n, total)).size())
        return err;
    if ((err = DrainAudioEncoder()).size())
        return err;
    int r = av_write_trailer(mux);
    if (r < 0 || out.error)
        return "cannot finish " + outputPath + ": " + (out.error ? std::strerror(out.error) : AvError(r));
    avio_flush(avio);
    if (out.error)
        return "cannot write " + outputPath + ": " + std::strerror(out.error);
    return {};
}

// Takes pictures in pushing order and converts them; several converters work side by side,
// each on a picture of its own.
void TMpegEncoder::Impl::ConverterMain(size_t index)
{
    for (;;) {
        std::unique_ptr<FrameCopy> copy;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return cancelRequested || pipelineFailed || !queue.empty() || finishRequested; });
            if (cancelRequested || pipelineFailed || queue.empty())
                return;
            copy = std::move(queue.front());
            queue.pop_front();
            ++converting;
        }
        FramePtr picture;
        std::string err = Convert(index, *copy, picture);
        {
            std::lock_guard<std::mutex> lock(mutex);
            --converting;
            if (err.empty())
                converted.emplace(copy->number, std::move(picture));
            spare.push_back(std::move(copy));
        }
        changed.notify_all();
        if (!err.empty()) {
            Fail(err);
            return;
        }
    }
}

// Encodes the converted pictures in pushing order, then completes the file.
void TMpegEncoder::Impl::PipelineMain()
{
    for (;;) {
        FramePtr picture;
        {
            std::unique_lock<std::mutex> lock(mutex);
            auto next = converted.end();
            changed.wait(lock, [&] {
                next = converted.find(nextToEncode);
                return cancelRequested || pipelineFailed || next != converted.end()
                    || (finishRequested && FramesInFlight() == 0);
            });
            if (cancelRequested || pipelineFailed)
                return;
            if (next != converted.end()) {
                picture = std::move(next->second);
                converted.erase(next);
                ++nextToEncode;
            }
        }
        changed.notify_all();  // room for the next picture
        if (!picture) {
            std::string err = Finish();
            if (!err.empty())
                Fail(err);
            return;
        }
        std::string err = EncodeFrame(picture.get());
        if (!err.empty()) {
            Fail(err);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------

TMpegEncoder::TMpegEncoder() : impl_(std::make_unique<Impl>()) {}
TMpegEncoder::~TMpegEncoder() = default;

void TMpegEncoder::SetVideoCallback(VideoCallback callback) { impl_->videoCallback = std::move(callback); }
void TMpegEncoder::SetAudioCallback(AudioCallback callback) { impl_->audioCallback = std::move(callback); }
void TMpegEncoder::SetOutputFile(const std::string& path) { impl_->outputPath = path; }
void TMpegEncoder::SetTvStandard(int ntsc) { impl_->ntsc = (ntsc == 1); }

void TMpegEncoder::PushVideoFrame(const QImage& frame)
{
    Impl& d = *impl_;
    if (d.phase != Impl::Phase::Video || d.ended || d.aborted) {
        if (d.callerError.empty())
            d.callerError = "a video frame was pushed outside the video callback or after the end";
        return;
    }
    ++d.pushesThisCall;
    if (frame.isNull()) {
        if (d.callerError.empty())
            d.callerError = "an empty picture was pushed";
        return;
    }
    QImage converted;
    const QImage* img = &frame;
    if (frame.format() != QImage::Format_RGB32 && frame.format() != QImage::Format_ARGB32) {
        converted = frame.convertToFormat(QImage::Format_RGB32);
        img = &converted;
    }
    const int w = img->width(), h = img->height();
    const size_t row = static_cast<size_t>(w) * 4;

    std::unique_ptr<FrameCopy> copy;
    {
        std::unique_lock<std::mutex> lock(d.mutex);
        d.changed.wait(lock, [&] { return d.FramesInFlight() < kFramesInFlight || d.pipelineFailed; });
        if (d.pipelineFailed)
            return;
        if (!d.spare.empty()) {
            copy = std::move(d.spare.back());
            d.spare.pop_back();
        }
    }
    if (!copy)
        copy = std::make_unique<FrameCopy>();
    copy->width = w;
    copy->height = h;
    copy->number = d.framesQueued;
    copy->pixels.resize(row * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        std::memcpy(copy->pixels.data() + row * static_cast<size_t>(y), img->constScanLine(y), row);
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.queue.push_back(std::move(copy));
    }
    d.changed.notify_all();
    ++d.framesQueued;
}

void TMpegEncoder::PushAudioFile(const std::string& fileName)
{
    Impl& d = *impl_;
    if (d.phase != Impl::Phase::Audio || d.ended || d.aborted) {
        if (d.callerError.empty())
            d.callerError = "a music file was pushed outside the audio callback or after the end";
        return;
    }
    ++d.pushesThisCall;
    d.music.push_back(fileName);
}

void TMpegEncoder::EndOfStream()
{
    Impl& d = *impl_;
    if (d.phase == Impl::Phase::Idle) {
        if (d.callerError.empty())
            d.callerError = "end of stream outside a callback";
        return;
    }
    d.ended = true;
}

void TMpegEncoder::Abort()
{
    if (impl_->phase != Impl::Phase::Idle)
        impl_->aborted = true;
}

bool TMpegEncoder::Run(std::string* error)
{
    Impl& d = *impl_;
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "MPEG encoder: %s\n", why.c_str());
        if (error)
            *error = why;
        return false;
    };
    if (d.running)
        return fail("the encoder is already running");
    if (d.outputPath.empty())
        return fail("no output file");
    if (!d.videoCallback)
        return fail("no video callback");

    d.running = true;
    d.music.clear();
    d.callerError.clear();
    d.aborted = false;
    d.framesQueued = 0;
    d.queue.clear();
    d.converted.clear();
    d.converting = 0;
    d.nextToEncode = 0;
    d.finishRequested = d.cancelRequested = d.pipelineFailed = false;
    d.pipelineError.clear();
    struct RunGuard {
        Impl& d;
        ~RunGuard()
        {
            d.phase = Impl::Phase::Idle;
            d.running = false;
        }
    } guard{d};

    // Calls one callback; false with the reason when it threw or misused the encoder.
    auto call = [&](auto&& fn, std::string& why) {
        d.pushesThisCall = 0;
        try {
            fn();
        } catch (const std::exception& e) {
            why = std::string("a callback failed: ") + e.what();
            return false;
        } catch (...) {
            why = "a callback failed with an unknown exception";
            return false;
        }
        if (!d.callerError.empty()) {
            why = d.callerError;
            return false;
        }
        return true;
    };

    // The soundtrack list comes first: it is known before the first picture.
    std::string why;
    if (d.audioCallback) {
        d.phase = Impl::Phase::Audio;
        d.ended = false;
        for (int index = 0;; ++index) {
            if (!call([&] { d.audioCallback(*this, index); }, why))
                return fail(why);
            if (d.aborted)
                return fail("aborted");
            if (d.ended)
                break;
            if (d.pushesThisCall == 0)
                return fail("the audio callback gave neither a file nor the end");
            if (index == 1000000)
                return fail("the music list does not end");
        }
    }

    std::string setupError = d.Setup();
    auto removeOutput = [&] {
        if (d.out.fd >= 0) {
            ::close(d.out.fd);
            d.out.fd = -1;
            ::unlink(d.outputPath.c_str());
        }
    };
    if (!setupError.empty()) {
        d.Teardown();
        removeOutput();
        return fail(setupError);
    }

    // The encoder thread and the converters; without them nothing can be encoded.
    std::vector<std::thread> threads;
    auto stopThreads = [&] {
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            d.cancelRequested = true;
        }
        d.changed.notify_all();
        for (std::thread& t : threads)
            t.join();
    };
    try {
        d.sws.assign(static_cast<size_t>(ConverterCount()), nullptr);
        threads.emplace_back([&d] { d.PipelineMain(); });
        for (size_t i = 0; i < d.sws.size(); ++i)
            threads.emplace_back([&d, i] { d.ConverterMain(i); });
    } catch (const std::system_error& e) {
        stopThreads();
        d.Teardown();
        removeOutput();
        return fail(std::string("cannot start the encoding threads: ") + e.what());
    }

    d.phase = Impl::Phase::Video;
    d.ended = false;
    while (why.empty()) {
        if (!call([&] { d.videoCallback(*this); }, why))
            break;
        if (d.aborted) {
            why = "aborted";
            break;
        }
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            if (d.pipelineFailed)
                break;
        }
        if (d.ended)
            break;
        if (d.pushesThisCall == 0)
            why = "the video callback gave neither a frame nor the end";
    }
    d.phase = Impl::Phase::Idle;

    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (why.empty())
            d.finishRequested = true;
        else
            d.cancelRequested = true;
    }
    d.changed.notify_all();
    for (std::thread& t : threads)
        t.join();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (why.empty() && d.pipelineFailed)
            why = d.pipelineError;
        d.queue.clear();
        d.converted.clear();
    }
    d.Teardown();
    if (why.empty()) {
        int fd = d.out.fd;
        d.out.fd = -1;
        if (::close(fd) != 0)
            why = "cannot write " + d.outputPath + ": " + std::strerror(errno);
        else
            return true;
        ::unlink(d.outputPath.c_str());
        return fail(why);
    }
    removeOutput();
    return fail(why);
}
