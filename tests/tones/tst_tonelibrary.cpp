// SPDX-License-Identifier: GPL-3.0-or-later
#include "tones/tonelibrary.h"

#include <QFile>
#include <QTest>

namespace
{

// Yields an empty array when the file cannot be opened, so callers compare the size before they
// rely on the contents.
QByteArray committed(const QString& name)
{
    QFile file(QStringLiteral(MORVEND_RESOURCES "/%1.wav").arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestToneLibrary : public QObject
{
    Q_OBJECT

    ToneLibrary library;

private slots:
    void findsByNameWithoutCase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tone"); // empty: no tone
        QTest::newRow("hoch") << "hoch"
                              << "hoch";
        QTest::newRow("HOCH") << "HOCH"
                              << "hoch";
        QTest::newRow("Hoch") << "Hoch"
                              << "hoch";
        QTest::newRow("tief") << "tief"
                              << "tief";
        QTest::newRow("TIEF") << "TIEF"
                              << "tief";
        QTest::newRow("tIeF") << "tIeF"
                              << "tief";
        QTest::newRow("empty") << ""
                               << "";
        // The near misses from here on must find nothing: a match takes the whole name, and only
        // its case may differ.
        QTest::newRow("prefix") << "hoc"
                                << "";
        QTest::newRow("longer") << "hochh"
                                << "";
        QTest::newRow("trailing space") << "tief "
                                        << "";
        QTest::newRow("file name") << "hoch.wav"
                                   << "";
    }

    void findsByNameWithoutCase()
    {
        QFETCH(QString, name);
        QFETCH(QString, tone);
        const std::string key = name.toStdString();
        // An unknown name has to come back empty from both lookups; the return keeps such rows
        // from looking for a committed file.
        if (tone.isEmpty()) {
            QVERIFY(library.file(key).isEmpty());
            QVERIFY(library.samples(key).empty());
            return;
        }
        const QByteArray file = committed(tone);
        // 44 bytes of header, 1764 of samples and 74 of trailing list make 1882. Checked first,
        // since an unreadable file would otherwise equal an empty answer from the library.
        QCOMPARE(file.size(), 1882);
        QVERIFY2(library.file(key) == file, "the built-in file differs from the committed one");
        const std::span<const std::int16_t> samples = library.samples(key);
        // Compares raw memory with the file, so the span must hold 882 samples of two bytes each,
        // laid out in the file's byte order.
        QVERIFY2(QByteArray(reinterpret_cast<const char*>(samples.data()),
                            qsizetype(samples.size_bytes())) == file.mid(44, 1764),
                 "not the data chunk's samples");
    }
};

QTEST_GUILESS_MAIN(TestToneLibrary)
#include "tst_tonelibrary.moc"
