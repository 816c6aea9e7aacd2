#pragma once
// MPEG encoder: turns pushed frames and a list of music files into a DVD-Video MPEG-2 program
// stream (MPEG-2 video, AC-3 audio, DVD packs) that dvdauthor and spumux accept.
//
// Flow of one encoding (everything on the caller's thread):
//
//   TMpegFileList music;                 // the soundtrack, in playing order
//   music.Add("/path/a1.mp3");
//   TMpegEncoder enc;
//   enc.SetVideoCallback([&](TMpegEncoder& e) {
//       if (stop) { e.Abort(); return; }
//       e.PushVideoFrame(frame);          // exactly one frame per call ...
//       if (last) e.EndOfStream();        // ... and after the last one, the end
//   });
//   enc.SetAudioCallback([&](TMpegEncoder& e, int index) {
//       std::string name;
//       if (music.Read(index, name)) e.PushAudioFile(name); else e.EndOfStream();
//   });
//   enc.SetOutputFile("/work/album0.mpg");
//   enc.SetTvStandard(1);                 // 1 NTSC, 0 PAL
//   std::string err;
//   bool ok = enc.Run(&err);
//
// Pictures: each pushed frame (the program's frame size, 640x480 NTSC or 720x540 PAL, any size
// is accepted) is scaled as a whole onto the whole DVD picture: 720x480 at 30000/1001 frames/s
// (NTSC) or 720x576 at 25 (PAL), display aspect 4:3. One pushed frame is one video frame.
// The video is flagged as DVD-Video requires: an interlaced sequence (progressive_sequence 0) of
// progressive frame pictures, top field first, ended by a sequence end code.
// Sound: the pushed music files are decoded one after another without gaps, resampled to
// 48 kHz stereo, and cut or padded with silence to the length of the video: whole AC-3 frames
// that end with the last picture or less than one frame before it, never after it. Files that
// cannot be read are left out (logged to stderr). No files: silence.
//
// Inside, colour conversion runs on converter threads and encoding on a pipeline thread with
// FFmpeg's own slice threads (a short bounded queue of frames, kept in pushing order), so the
// caller's rendering overlaps the encoding.
// None of these threads ever calls back into the caller.
#include <QImage>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// An ordered list of file names; the same name may appear several times. Names of any length.
class TMpegFileList {
public:
    void Add(const std::string& fileName) { names_.push_back(fileName); }
    // Entry index into name: true when it exists, false past the end (name is then untouched).
    bool Read(int index, std::string& name) const
    {
        if (index < 0 || static_cast<size_t>(index) >= names_.size())
            return false;
        name = names_[static_cast<size_t>(index)];
        return true;
    }
    int Count() const { return static_cast<int>(names_.size()); }
    void Clear() { names_.clear(); }
private:
    std::vector<std::string> names_;
};

class TMpegEncoder {
public:
    // Asked for the next picture. Each call pushes exactly one frame; after the last frame it
    // also calls EndOfStream(). Instead of a frame it may call Abort(). A call that does none
    // of these fails the run (it would otherwise never end).
    using VideoCallback = std::function<void(TMpegEncoder&)>;
    // Asked for the soundtrack piece number index (0, 1, 2, ...): it pushes one file with
    // PushAudioFile(), or calls EndOfStream() when there is no such piece (or Abort()).
    // Called before the first video callback, until it ends the stream.
    using AudioCallback = std::function<void(TMpegEncoder&, int index)>;

    TMpegEncoder();
    ~TMpegEncoder();
    TMpegEncoder(const TMpegEncoder&) = delete;
    TMpegEncoder& operator=(const TMpegEncoder&) = delete;

    void SetVideoCallback(VideoCallback callback);
    // Without an audio callback the video gets a silent soundtrack.
    void SetAudioCallback(AudioCallback callback);
    // The file to write (created or replaced). Empty, or a place that cannot be written, makes
    // Run() fail. On any failure or abort the file is removed again.
    void SetOutputFile(const std::string& path);
    // 1 = NTSC, 0 = PAL (any other value counts as PAL). NTSC is the default.
    void SetTvStandard(int ntsc);

    // Encodes; returns when the file is complete (true) or when the run failed or was aborted
    // (false, the reason in *error when given, also written to stderr). The callbacks run on
    // this thread, inside this call. An exception thrown by a callback ends the run as a
    // failure; it is not passed on. One Run at a time per encoder; an encoder may run again.
    bool Run(std::string* error = nullptr);

    // --- Only inside the callbacks of the running encoder ---

    // Takes the picture (any QImage; Format_RGB32 avoids a conversion). The picture has been
    // copied when the call returns: the caller may change, free or push the same image again.
    // May wait while the pipeline is full. A null image fails the run.
    void PushVideoFrame(const QImage& frame);
    // The next piece of the soundtrack (audio callback only).
    void PushAudioFile(const std::string& fileName);
    // No more frames (in the video callback) or no more files (in the audio callback).
    void EndOfStream();
    // Stops the run early: Run() returns false and no output file is left.
    void Abort();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
