// SPDX-License-Identifier: GPL-3.0-or-later
#include "tones/tones.h"
#include "tones/wavefile.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace
{

// 12 bytes of RIFF and WAVE, 24 of the format chunk and 8 of the data chunk's own header.
constexpr int SamplesAt = 44;
// The samples end at 44 + 1764 = 1808; the list's header (8), its INFO tag (4) and the ISFT header
// (8) come before the text.
constexpr int SoftwareTextAt = 1828;
constexpr int SoftwareTextSize = 54;

QByteArray committed(const QString& name)
{
    QFile file(QStringLiteral(MORVEND_RESOURCES "/%1.wav").arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds the bytes in the file's order whatever the host's, so they can be compared directly with
// a slice of the file.
QByteArray le16(quint16 value)
{
    QByteArray bytes(2, 0);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, 0);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Reads through a bare pointer with no check of the length: the file must hold all the samples,
// which the size comparison in init() makes sure of before a test runs.
std::vector<qint16> samplesOf(const QByteArray& file)
{
    std::vector<qint16> samples(ToneSampleCount);
    for (int k = 0; k < ToneSampleCount; ++k)
        samples[k] = qFromLittleEndian<qint16>(file.constData() + SamplesAt + 2 * k);
    return samples;
}

} // namespace

class TestWaveFile : public QObject
{
    Q_OBJECT

    QByteArray file;

private slots:
    // Every test runs for both tones.
    void initTestCase_data()
    {
        // The cycles follow from the frequency: 2000 Hz × 0.08 s = 160 and 1800 Hz × 0.08 s = 144.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<int>("cycles"); // in the 80 ms
        QTest::newRow("hoch") << "hoch" << 2000 << 160;
        QTest::newRow("tief") << "tief" << 1800 << 144;
    }

    // Qt Test calls this before each test function and each of its data rows, so `file` always
    // belongs to the current global row. A failure here skips the test function.
    void init()
    {
        QFETCH_GLOBAL(QString, name);
        file = committed(name);
        QCOMPARE(file.size(), 1882);
    }

    void designsNameTheFiles()
    {
        QFETCH_GLOBAL(QString, name);
        QFETCH_GLOBAL(int, frequency);
        const auto design = std::ranges::find(ToneDesigns, name.toStdString(), &ToneDesign::name);
        // Must hold before the next line dereferences the iterator.
        QVERIFY(design != ToneDesigns.end());
        QCOMPARE(design->frequency, frequency);
    }

    void generatorWritesTheCommittedFile()
    {
        QFETCH_GLOBAL(QString, name);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // execute() waits for the generator to end and gives a negative value if it cannot start
        // or crashes, so comparing with 0 covers those cases too.
        QCOMPARE(QProcess::execute(MORVEND_TONEGEN, {folder.path()}), 0);
        QFile generated(folder.filePath(name + ".wav"));
        QVERIFY(generated.open(QIODevice::ReadOnly));
        QVERIFY2(generated.readAll() == file,
                 "the committed file is not what the generator writes");
    }

    void header_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("RIFF") << 0 << QByteArray("RIFF");
        // The size leaves out the RIFF tag and itself: 1882 - 8 = 1874.
        QTest::newRow("rest of the file") << 4 << le32(1874);
        QTest::newRow("WAVE") << 8 << QByteArray("WAVE");
        QTest::newRow("fmt") << 12 << QByteArray("fmt ");
        QTest::newRow("fmt size") << 16 << le32(16);
        QTest::newRow("PCM") << 20 << le16(1);
        QTest::newRow("mono") << 22 << le16(1);
        QTest::newRow("samples per second") << 24 << le32(11025);
        // 11025 samples of two bytes each; this must change along with the rate, the channels or
        // the sample size.
        QTest::newRow("bytes per second") << 28 << le32(22050);
        QTest::newRow("block alignment") << 32 << le16(2);
        QTest::newRow("bits per sample") << 34 << le16(16);
        QTest::newRow("data") << 36 << QByteArray("data");
        QTest::newRow("data size") << 40 << le32(1764);
        QTest::newRow("LIST") << 1808 << QByteArray("LIST");
        // What follows this field: the INFO tag (4), the ISFT header (8) and the text (54).
        QTest::newRow("list size") << 1812 << le32(66);
        QTest::newRow("INFO") << 1816 << QByteArray("INFO");
        QTest::newRow("ISFT") << 1820 << QByteArray("ISFT");
        QTest::newRow("ISFT size") << 1824 << le32(SoftwareTextSize);
    }

    void header()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, expected);
        // A file that ends early gives a shorter slice and so fails; hex makes the differing bytes
        // readable in the message.
        QCOMPARE(file.mid(offset, expected.size()).toHex(' '), expected.toHex(' '));
    }

    void softwareNamesTheGenerator()
    {
        const QByteArray text = file.mid(SoftwareTextAt, SoftwareTextSize);
        // The text has to be the very end of the file, with nothing after it.
        QCOMPARE(SoftwareTextAt + SoftwareTextSize, file.size());
        const qsizetype end = text.indexOf('\0');
        // Rules out both a missing terminator (-1) and an empty text (0), and so keeps first() and
        // sliced() below within bounds.
        QVERIFY2(end > 0, "the text is not zero-terminated");
        QVERIFY(text.first(end).startsWith("morvend_tonegen"));
        QCOMPARE(text.sliced(end).count('\0'), SoftwareTextSize - end); // padded with zeros
    }

    void samplesFollowTheRule()
    {
        QFETCH_GLOBAL(int, frequency);
        const std::vector<qint16> samples = samplesOf(file);
        QCOMPARE(samples.front(), qint16(0));
        for (int k = 0; k < ToneSampleCount; ++k) {
            // A tolerance of one accepts rounding as well as truncation: for 2000 Hz, sample 1 is
            // exactly about 29770.7, so 29770 and 29771 both pass.
            const double exact = 32767 * std::sin(2 * std::numbers::pi * frequency * k / 11025);
            QVERIFY2(
                std::abs(samples[k] - exact) <= 1,
                qPrintable(QString("sample %1 is %2, not %3").arg(k).arg(samples[k]).arg(exact)));
        }
    }

    void wholeCycles()
    {
        QFETCH_GLOBAL(int, cycles);
        const std::vector<qint16> samples = samplesOf(file);
        // A cycle begins where the wave rises through zero; the first one at sample 0.
        int rising = 1;
        int falling = 0;
        for (int k = 1; k < ToneSampleCount; ++k) {
            // Zero counts as the far side of a crossing, so a sample of exactly zero is counted
            // once: in -5, 0, 5 only the step to 0 rises. The step away from the zero at sample 0
            // is not counted, hence the start at 1.
            rising += samples[k - 1] < 0 && samples[k] >= 0;
            falling += samples[k - 1] > 0 && samples[k] <= 0;
        }
        // The next rise would fall on sample 882, just past the end, so a tone cut at whole cycles
        // gives equal counts.
        QCOMPARE(rising, cycles);
        QCOMPARE(falling, cycles);
        // The last sample lies in the last half-wave below zero: no cycle is left open.
        QVERIFY(samples.back() < 0);
    }
};

QTEST_GUILESS_MAIN(TestWaveFile)
#include "tst_wavefile.moc"
