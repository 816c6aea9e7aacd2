/*
 * Wraps the platform audio calls around the one static stream that every TBassPlay shares.
 */
#include "engine/bass_play.h"
#include "platform/message_box.h"

TAudioHandle TBassPlay::Stream = 0;

TBassPlay::TBassPlay(std::uintptr_t windowHandle)
{
    if (!AudioInit(-1, 44100, 0, windowHandle))
        ShowMessage(QStringLiteral("Error initializing audio!"));
}

TBassPlay::~TBassPlay()
{
    Stop();
}

void TBassPlay::Play(const std::string& fileName)
{
    // The previous stream is freed first, so Stream only ever holds the newest file.
    AudioStreamFree(Stream);
    Stream = AudioStreamCreateFile(fileName);
    AudioChannelPlay(Stream, false);
}

void TBassPlay::Play(const QString& fileName)
{
    Play(fileName.toStdString());
}

void TBassPlay::Stop()
{
    AudioChannelStop(Stream);
    AudioStreamFree(Stream);
    Stream = 0;
}
