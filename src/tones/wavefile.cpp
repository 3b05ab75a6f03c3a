// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavefile.h"

#include "tones.h"

#include <cmath>
#include <numbers>

namespace
{

// Builds a mono 16-bit PCM file in memory, chunk by chunk through Writer, which appends numbers
// low byte first as RIFF wants them. Every chunk's size stands before its content, so the sizes
// are worked out here at compile time and must change together with what waveFile() writes.
constexpr std::uint32_t FormatChunkSize = 16;
constexpr std::uint16_t PcmFormat = 1;
constexpr std::uint16_t Channels = 1;
constexpr std::uint16_t BitsPerSample = 16;
constexpr std::uint16_t BlockAlign = Channels * BitsPerSample / 8;
constexpr std::uint32_t DataSize = ToneSampleCount * BlockAlign;
constexpr std::uint32_t SoftwareTextSize = 54; // zero-terminated, padded with zeros
constexpr std::uint32_t ListSize = 4 + 8 + SoftwareTextSize;
// 4 + 24 + (8 + 1764) + (8 + 66) = 1874; the 8 bytes of "RIFF" and this size itself are not
// counted, so the file has 1882.
constexpr std::uint32_t RiffSize = 4 + (8 + FormatChunkSize) + (8 + DataSize) + (8 + ListSize);
constexpr double FullScale = 32767.0;

// Strictly less, so that at least one zero ends the text.
static_assert(WaveSoftware.size() < SoftwareTextSize);

class Writer
{
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out(out) {}

    void id(std::string_view fourCharacters)
    {
        out.insert(out.end(), fourCharacters.begin(), fourCharacters.end());
    }
    void u16(std::uint16_t value)
    {
        out.push_back(value & 0xff);
        out.push_back(value >> 8);
    }
    void u32(std::uint32_t value)
    {
        u16(value & 0xffff);
        u16(value >> 16);
    }

private:
    std::vector<std::uint8_t>& out;
};

} // namespace

std::vector<std::uint8_t> waveFile(int frequency)
{
    std::vector<std::uint8_t> file;
    file.reserve(8 + RiffSize);
    Writer w(file);
    w.id("RIFF");
    w.u32(RiffSize);
    w.id("WAVE");

    w.id("fmt ");
    w.u32(FormatChunkSize);
    w.u16(PcmFormat);
    w.u16(Channels);
    w.u32(ToneRate);
    w.u32(ToneRate * BlockAlign);
    w.u16(BlockAlign);
    w.u16(BitsPerSample);

    w.id("data");
    w.u32(DataSize);
    for (int k = 0; k < ToneSampleCount; ++k) {
        // Taken from k afresh, so no rounding error adds up. At 2000 Hz the 882 samples hold
        // exactly 160 cycles, at 1800 Hz 144, so the tone ends where a new cycle would begin.
        const double phase = 2 * std::numbers::pi * frequency * k / ToneRate;
        // By way of the signed type, a negative sample keeps its two's complement bits: -1 is
        // written as ff ff.
        w.u16(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(FullScale * std::sin(phase)))));
    }

    w.id("LIST");
    w.u32(ListSize);
    w.id("INFO");
    w.id("ISFT");
    w.u32(SoftwareTextSize);
    w.id(WaveSoftware);
    file.resize(file.size() + SoftwareTextSize - WaveSoftware.size(), 0);
    return file;
}
