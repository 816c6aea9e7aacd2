// The hand-over message of a later copy, as the primary reads it once a connection's bytes are
// in. A message that is taken must be exactly the bytes a sender makes of its text, so nothing
// dropped or changed can reach the project opener, and the text must be one it can be given.
#include "platform/single_instance.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView message(reinterpret_cast<const char*>(data), qsizetype(size));
    QString text;
    if (!TSingleInstance::ParseMessage(message, text))
        return 0;
    const QByteArray utf8 = text.toUtf8();
    QByteArray again("FLH1");
    char length[4];
    qToBigEndian<quint32>(quint32(utf8.size()), length);
    again.append(length, 4).append(utf8);
    if (text.isEmpty() || text.contains(QChar(0)) || utf8.size() > TSingleInstance::kMaxText || again != message) {
        std::fprintf(stderr, "taken message of %zu bytes is not the text's own encoding\n", size);
        std::abort();
    }
    (void)ProjectPathFromCommandLine(text);
    return 0;
}
