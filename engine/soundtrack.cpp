/*
 * Builds the ordered list of music files that makes an album video's soundtrack. The general form
 * receives the existence test and the length measure as functions and caches each distinct file's
 * answers in a map, so a short clip repeated over many passes is asked about once; the short form
 * binds them to the file system and to the audio layer's exact length. With looping off it lists
 * each existing file once. With looping on it repeats passes until the summed length reaches the
 * target or the entry cap.
 */
#include "engine/soundtrack.h"

#include "platform/audio_stream.h"

#include <filesystem>
#include <map>
#include <system_error>

std::vector<std::string> BuildSoundtrack(const std::vector<std::string>& audios, bool loop,
                                         std::int64_t targetSeconds, const std::string& blankPath,
                                         const std::function<bool(const std::string&)>& exists,
                                         const std::function<double(const std::string&)>& seconds)
{
    std::vector<std::string> list;
    if (!loop) {
        for (const std::string& file : audios)
            if (exists(file))
                list.push_back(file);
        // No existing file at all: the silent track alone keeps the list from being empty.
        if (list.empty())
            list.push_back(blankPath);
        return list;
    }
    // Each file once: a short clip under a long album is listed thousands of times.
    struct Piece {
        bool exists;
        double seconds;
    };
    std::map<std::string, Piece> known;
    // The returned reference points into the std::map; later emplaces never move existing map
    // nodes, so the reference stays valid while more files are cached.
    auto piece = [&](const std::string& file) -> const Piece& {
        auto it = known.find(file);
        if (it == known.end()) {
            Piece p{exists(file), 0.0};
            if (p.exists) {
                // Unmeasurable files count nothing; the "sum = 0" rule below still ends the passes.
                const double s = seconds(file);
                p.seconds = s > 0 ? s : 0.0;
            }
            it = known.emplace(file, p).first;
        }
        return it->second;
    };
    const double target = static_cast<double>(targetSeconds);
    double sum = 0;
    for (;;) {
        for (const std::string& file : audios) {
            const Piece& p = piece(file);
            if (p.exists) {
                list.push_back(file);
                sum += p.seconds;
            }
            // Example: target 10 s with files of 4 s and 4 s. The first pass sums 8 and goes on.
            // In the second pass the first file brings the sum to 12, over 10, so the list ends
            // with three entries.
            if (sum > target || list.size() >= kMaxSoundtrackEntries)
                break;
        }
        // A sum still 0 after a whole pass means no listed file has a length. More passes would
        // add nothing, so the blank track ends the list.
        if (sum == 0) {
            list.push_back(blankPath);
            break;
        }
        // Each pass adds the same positive length, so the passes end.
        if (sum >= target || list.size() >= kMaxSoundtrackEntries)
            break;
    }
    return list;
}

bool MusicFileExists(const std::string& path)
{
    std::error_code ec;
    // The error_code overload keeps an unreadable path from throwing; it then just counts as
    // missing.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::vector<std::string> BuildSoundtrack(const std::vector<std::string>& audios, bool loop,
                                         std::int64_t targetSeconds, const std::string& blankPath)
{
    return BuildSoundtrack(audios, loop, targetSeconds, blankPath, MusicFileExists,
                           [](const std::string& file) { return AudioFileExactSeconds(file); });
}
