/*
 * Names an album's MPEG file: index 2 gives <work>/album2.mpg.
 */
#include "engine/slide_lists.h"

std::string VideoFileFor(const std::string& workFolder, int albumIndex)
{
    return workFolder + "/album" + std::to_string(albumIndex) + ".mpg";
}
