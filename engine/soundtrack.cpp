#include "engine/soundtrack.h"

#include "platform/audio_stream.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

std::vector<std::string> BuildSoundtrack(const std::vector<std::string>& audios, bool loop,
                                         std::int64_t targetSeconds, const std::string& blankPath,
                                         const std::function<bool(const std::string&)>& exists,
                                         const std::function<std::int64_t(const std::string&)>& seconds)
{
    std::vector<std::string> list;
    if (!loop) {
        for (const std::string& file : audios)
            if (exists(file))
                list.push_back(file);
        if (list.empty())
            list.push_back(blankPath);
        return list;
    }
    std::int64_t sum = 0;
    for (;;) {
        const std::int64_t before = sum;
        for (const std::string& file : audios) {
            if (exists(file)) {
                list.push_back(file);
                // Unmeasurable files count nothing; the "sum = 0" rule below still ends the passes.
                sum += std::max<std::int64_t>(0, seconds(file));
            }
            if (sum > targetSeconds)
                break;
        }
        if (sum == 0) {
            list.push_back(blankPath);
            break;
        }
        // A pass that added nothing (the files went away meanwhile) would repeat for ever.
        if (sum >= targetSeconds || sum == before)
            break;
    }
    return list;
}

bool MusicFileExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::vector<std::string> BuildSoundtrack(const std::vector<std::string>& audios, bool loop,
                                         std::int64_t targetSeconds, const std::string& blankPath)
{
    return BuildSoundtrack(audios, loop, targetSeconds, blankPath, MusicFileExists,
                           [](const std::string& file) { return AudioFileSeconds(file); });
}
