// SPDX-License-Identifier: GPL-3.0-or-later
// Checks what the soak run left behind against the message:
//   soak_check heard RECORDING.wav     bits heard right, from the first 1679 tones
//   soak_check drawn SCREENSHOT.png    cells drawn right, read at their device pixels

#include "support/heardtones.h"
#include "tones/tonelibrary.h"
#include "transmission/message.h"

#include <QColor>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <cstring>

using namespace listening;

namespace
{

// The 16-bit samples of a WAVE file; a recorder stopped by a signal may leave sizes unwritten.
std::vector<std::int16_t> samplesOf(const QByteArray& file)
{
    const QByteArray data = waveDataChunk(file);
    std::vector<std::int16_t> samples(std::size_t(data.size() / 2));
    std::memcpy(samples.data(), data.constData(), samples.size() * 2);
    return samples;
}

int heard(const char* path, int rate)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::fprintf(stderr, "cannot read %s\n", path), 2;
    const std::vector<HeardTone> tones = findTones(samplesOf(file.readAll()), rate);
    int right = 0;
    for (int p = 1; p <= MessageLength && p <= int(tones.size()); ++p)
        right += bitOf(tones[p - 1]) == MessageBits[p - 1];
    std::printf("tones heard: %zu\n", tones.size());
    std::printf("bits heard right: %d/%d\n", right, MessageLength);
    return right == MessageLength ? 0 : 1;
}

int drawn(const char* path, QPoint offset)
{
    const QImage image(path);
    if (image.isNull())
        return std::fprintf(stderr, "cannot read %s\n", path), 2;
    int right = 0;
    for (int p = 1; p <= MessageLength; ++p) {
        const GridPlace place = gridPlaceOf(p);
        const QPoint corner = QPoint(380 + 8 * place.column, 64 + 8 * place.row) + offset;
        const QRgb expected = MessageBits[p - 1] == '1' ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        bool whole = true;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x)
                whole = whole &&
                        (image.pixel(corner + QPoint(x, y)) & 0xffffff) == (expected & 0xffffff);
        right += whole;
    }
    std::printf("cells drawn right: %d/%d\n", right, MessageLength);
    return right == MessageLength ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "heard") == 0)
        return heard(argv[2], 11025);
    if (argc == 3 && std::strcmp(argv[1], "drawn") == 0)
        return drawn(argv[2], QPoint(48, 16)); // the screen is finer than 96 pixels per inch
    std::fprintf(stderr, "usage: soak_check heard RECORDING.wav | drawn SCREENSHOT.png\n");
    return 2;
}
