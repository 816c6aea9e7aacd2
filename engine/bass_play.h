#pragma once
// The main window's music player: starts the audio output for the whole program and plays one
// music file at a time (the simulated DVD player's menu music). Main thread only.
#include "platform/audio_stream.h"
#include <QString>
#include <cstdint>
#include <string>

class TBassPlay {
public:
    // Starts the audio output (default device, 44100 Hz). When that fails it shows
    // "Error initializing audio!" once; the object is made all the same and the program goes on
    // without sound (music is still opened and measured).
    explicit TBassPlay(std::uintptr_t windowHandle = 0);
    // Stops and frees the stream. Leaves the audio output running: other streams (preview,
    // music window, measuring) rely on it until the program ends.
    ~TBassPlay();

    TBassPlay(const TBassPlay&) = delete;
    TBassPlay& operator=(const TBassPlay&) = delete;

    // Frees the previous stream, opens the file (UTF-8 path) and plays it from the start.
    // A file that cannot be opened or played is silently ignored (nothing plays).
    void Play(const std::string& fileName);
    void Play(const QString& fileName);
    // Stops and frees the stream; nothing happens when none is open.
    void Stop();

    // The stream of the file being played, for the whole program; 0 before the first Play and
    // after Stop.
    // A file that ends by itself keeps its handle until the next Play or Stop.
    static TAudioHandle Stream;
};
