// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the tone recordings hoch.wav and tief.wav into the folder given.
#include "tones.h"
#include "wavefile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

// Renders every tone in ToneDesigns to a WAVE file in the given folder, replacing a file of that
// name. It returns 2 for wrong usage and 1 at the first file that cannot be written, leaving the
// earlier ones in place.
int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (const ToneDesign& tone : ToneDesigns) {
        const auto path = std::filesystem::path(argv[1]) / (std::string(tone.name) + ".wav");
        const std::vector<std::uint8_t> bytes = waveFile(tone.frequency);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // A failed open or write leaves the stream in a failed state, so this one check after the
        // flush covers all three steps.
        if (!out.flush()) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    return 0;
}
