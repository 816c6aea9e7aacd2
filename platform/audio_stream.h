#pragma once
// Music playback and measuring: files are decoded with FFmpeg and played through SDL2.
//
// Every file type FFmpeg decodes opens the same way (MP3, WMA, WAV, OGG, ...): there is no
// separate path for ".wma" files.
//
// Handles are 32-bit, never 0 for a live stream, and never reused within a run: a stale handle
// can never reach another stream. Every call is thread-safe; calls with 0, a freed handle or a
// made-up handle do nothing and return the failure value.
//
// Byte scale: lengths and positions count bytes of 16-bit PCM at the file's own sample rate and
// channel count (bytes per second = rate x channels x 2). Use the conversion calls below rather
// than this formula.
//
// Opening and measuring do not need the output device: they work before AudioInit, after a
// failed AudioInit (machine without sound) and after AudioFree. Playing without an output
// device runs silently on the clock, so position, pause, stop and the end of a file behave as
// with sound.
#include <cstdint>
#include <string>

using TAudioHandle = std::uint32_t;

// Results of AudioChannelIsActive.
enum : int {
    kAudioStopped = 0,  // never played, stopped, reached its end, or no such stream
    kAudioPlaying = 1,
    kAudioPaused = 3,
};

// Starts the output device. device -1 is the default device (other values are taken the same
// way); freq is the mixing rate; flags and window are accepted and ignored. True when the device
// is open (also when it was open already). On false the program can go on without sound.
bool AudioInit(int device = -1, int freq = 44100, std::uint32_t flags = 0, std::uintptr_t window = 0);
// Frees every stream and closes the device. AudioInit may be called again afterwards.
void AudioFree();
// True while an output device is open.
bool AudioHasOutput();

// Opens a file (UTF-8 path) and measures it. 0 when it does not exist or holds no decodable
// audio. The stream starts stopped at position 0.
TAudioHandle AudioStreamCreateFile(const std::string& path);
// Stops and frees a stream. Harmless for 0, a freed or an unknown handle. True when it freed one.
bool AudioStreamFree(TAudioHandle stream);

// Starts or resumes playback at the current position (from 0 with restart, or when the stream
// has reached its end). True when playback started.
bool AudioChannelPlay(TAudioHandle stream, bool restart = false);
// Holds playback at the current position; AudioChannelPlay resumes it. True when it was playing.
bool AudioChannelPause(TAudioHandle stream);
// Stops playback and keeps the position. True for a live stream.
bool AudioChannelStop(TAudioHandle stream);
// kAudioPlaying, kAudioPaused or kAudioStopped (see above).
int AudioChannelIsActive(TAudioHandle stream);

// Length in bytes; 0 for no such stream.
std::uint64_t AudioChannelGetLength(TAudioHandle stream);
// Playing position in bytes, 0..length; 0 for no such stream.
std::uint64_t AudioChannelGetPosition(TAudioHandle stream);
// Moves the playing position (clamped to the length); a playing stream goes on from there.
bool AudioChannelSetPosition(TAudioHandle stream, std::uint64_t bytes);
// Conversions on the stream's byte scale; 0 for no such stream. Seconds to bytes rounds down to
// a whole sample frame; negative seconds give 0.
double AudioChannelBytes2Seconds(TAudioHandle stream, std::uint64_t bytes);
std::uint64_t AudioChannelSeconds2Bytes(TAudioHandle stream, float seconds);

// Whole seconds, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
std::int64_t RoundHalfEven(double seconds);
// The one way a music length in whole seconds is made: length, to seconds, RoundHalfEven.
// 0 for no such stream.
std::int64_t AudioChannelSeconds(TAudioHandle stream);
// Opens the file, takes AudioChannelSeconds and frees the stream. -1 when it cannot be opened.
std::int64_t AudioFileSeconds(const std::string& path);
// The file's length in seconds, not rounded: its decoded sample frames over its rate, which is
// what the MPEG encoder plays of it. -1 when it cannot be opened.
double AudioFileExactSeconds(const std::string& path);
