#pragma once
// The list of music files that makes an album video's soundtrack.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A list never grows past this many entries: a piece of a few milliseconds under a long album
// would otherwise make millions of them (the music then ends early).
constexpr std::size_t kMaxSoundtrackEntries = 100000;

// Soundtrack of an album lasting targetSeconds.
//  loop on:  passes over `audios` in order, each existing file listed and its length added, a
//            pass ending as soon as the sum passes the target; passes repeat while the sum is
//            below the target. The music is thus repeated until it lasts longer than the album
//            (cut after the first file that passes it) or exactly as long.
//  loop off: every existing file once, in order.
// When nothing was listed (no existing file) or, with loop on, no file had a positive length,
// the silent track blankPath ends the list. Files whose length cannot be measured (seconds()
// not above 0) are listed but count 0, so the passes always end.
// `exists` tells whether a music file is there, `seconds` its length as the encoder plays it (not
// rounded: a piece counted longer than it plays leaves the album's end silent). Each distinct
// file is asked about once per call.
std::vector<std::string> BuildSoundtrack(const std::vector<std::string>& audios, bool loop,
                                         std::int64_t targetSeconds, const std::string& blankPath,
                                         const std::function<bool(const std::string&)>& exists,
                                         const std::function<double(const std::string&)>& seconds);

// The same with the real file system and music lengths measured by the audio layer.
std::vector<std::string> BuildSoundtrack(const std::vector<std::string>& audios, bool loop,
                                         std::int64_t targetSeconds, const std::string& blankPath);

// True when path names an existing regular file (a folder is no music file).
bool MusicFileExists(const std::string& path);
