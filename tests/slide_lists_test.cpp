/*
 * Checks that a new slide-list record starts with empty lists, index 0 and no video or thumb text,
 * that it cannot be copied, and how an album's video file is named.
 */
#include "engine/slide_lists.h"
#include <gtest/gtest.h>
#include <type_traits>

// Copying is refused at compile time, so this fails to build, not to run, if a copy constructor or
// copy assignment is ever added.
static_assert(!std::is_copy_constructible_v<TSlideLists> && !std::is_copy_assignable_v<TSlideLists>);

TEST(SlideLists, FreshRecordIsEmpty)
{
    TSlideLists album;
    EXPECT_TRUE(album.Photos.empty());
    EXPECT_TRUE(album.Effects.empty());
    EXPECT_TRUE(album.Audios.empty());
    EXPECT_EQ(album.Adjusts.Count(), 0);
    EXPECT_EQ(album.Index, 0);
    EXPECT_TRUE(album.VideoFile.empty());
    EXPECT_TRUE(album.ThumbText.empty());
}

TEST(SlideLists, VideoFileInTheWorkFolder)
{
    EXPECT_EQ(VideoFileFor("/home/u/Slidedisc", 4), "/home/u/Slidedisc/album4.mpg");
    EXPECT_EQ(VideoFileFor("/home/u/Slidedisc", 0), "/home/u/Slidedisc/album0.mpg");
}
