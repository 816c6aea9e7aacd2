#pragma once
// What the fuzz programs share: the input written to a file of its own, since every parser
// under test reads a file by its name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace flfuzz {

// A property the input broke: the fuzzer records the input as a crash.
inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// A folder of this process under the temporary folder, made once and removed as the process
// ends normally (a crash leaves it, with the input that caused it).
inline const std::string& WorkFolder()
{
    static const struct Folder {
        std::string path;
        Folder()
        {
            const char* tmp = std::getenv("TMPDIR");
            path = std::string(tmp && *tmp ? tmp : "/tmp") + "/frameloom-fuzz-XXXXXX";
            if (!::mkdtemp(path.data()))
                std::abort();
        }
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } folder;
    return folder.path;
}

// Writes the input to name inside the work folder and returns the file's path.
inline std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    const std::string path = WorkFolder() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        std::abort();
    return path;
}

} // namespace flfuzz
