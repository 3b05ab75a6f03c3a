// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The samples of a RIFF WAVE file's data chunk, as far as the file holds them; empty if none.
QByteArray waveDataChunk(const QByteArray& file);

// The recordings built into the program, found by name without regard to case.
class ToneLibrary
{
public:
    ToneLibrary();

    // The whole WAVE file; empty for a name that is no tone.
    QByteArray file(std::string_view name) const;
    // The 16-bit mono samples of the file's data chunk, for as long as the library lives;
    // empty for a name that is no tone.
    std::span<const std::int16_t> samples(std::string_view name) const;

private:
    struct Recording {
        QByteArray file;
        std::vector<std::int16_t> samples;
    };

    const Recording* find(std::string_view name) const;

    std::map<std::string, Recording, std::less<>> byName; // lower-case names
};
