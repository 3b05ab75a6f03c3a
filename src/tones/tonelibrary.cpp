// SPDX-License-Identifier: GPL-3.0-or-later
#include "tonelibrary.h"

#include "tones.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cctype>

namespace
{

// Loads the recordings from the program's resources once, in the constructor, and keeps each as
// the whole file and as samples in the machine's byte order. Both public lookups go through
// find(), which lowers the name's case just as the constructor did for the keys.
constexpr qsizetype ChunkHeaderSize = 8;
constexpr qsizetype FirstChunkAt = 12; // after "RIFF", its size and "WAVE"

std::string lowerCase(std::string_view name)
{
    std::string lower(name);
    // The unsigned char matters: tolower() is undefined for the negative values a plain char may
    // hold.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

} // namespace

QByteArray waveDataChunk(const QByteArray& file)
{
    for (qsizetype at = FirstChunkAt; at + ChunkHeaderSize <= file.size();) {
        const qsizetype size = qFromLittleEndian<quint32>(file.constData() + at + 4);
        // A size that runs past the file's end is cut by mid() to the bytes there are.
        if (file.sliced(at, 4) == "data")
            return file.mid(at + ChunkHeaderSize, size);
        // A chunk of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += ChunkHeaderSize + size + (size & 1); // chunks are padded to an even length
    }
    return {};
}

ToneLibrary::ToneLibrary()
{
    for (const ToneDesign& tone : ToneDesigns) {
        QFile resource(QStringLiteral(":/tones/%1.wav")
                           .arg(QLatin1StringView(tone.name.data(), qsizetype(tone.name.size()))));
        // A recording that does not open gets no entry, so its name is later answered like one
        // that is no tone.
        if (!resource.open(QIODevice::ReadOnly))
            continue;
        Recording recording{resource.readAll(), {}};
        const QByteArray data = waveDataChunk(recording.file);
        // An odd byte at the end is half a sample and is left out.
        for (qsizetype at = 0; at + 1 < data.size(); at += 2)
            recording.samples.push_back(qFromLittleEndian<qint16>(data.constData() + at));
        byName.emplace(lowerCase(tone.name), std::move(recording));
    }
}

const ToneLibrary::Recording* ToneLibrary::find(std::string_view name) const
{
    const auto it = byName.find(lowerCase(name));
    return it == byName.end() ? nullptr : &it->second;
}

QByteArray ToneLibrary::file(std::string_view name) const
{
    const Recording* recording = find(name);
    return recording ? recording->file : QByteArray();
}

std::span<const std::int16_t> ToneLibrary::samples(std::string_view name) const
{
    const Recording* recording = find(name);
    return recording ? std::span<const std::int16_t>(recording->samples)
                     : std::span<const std::int16_t>();
}
