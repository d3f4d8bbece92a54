// The data files the module carries, read from the program's resources by the paths the screens
// and the back end use: each sound's format, length and chunk layout (read by a RIFF walk of our
// own), the read-me and help texts line by line, the icon font's face and glyph, the logo's PNG
// header, and the built-in aircraft list's shape.

#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRawFont>
#include <QtEndian>
#include <QtTest>

#include "PilotUiResources.h"

namespace
{
// Reads a file by its path below the module's root. A file that cannot be opened gives the same
// empty array as an empty file, so callers have to check the contents.
QByteArray resource(const QString &path)
{
    QFile file(QString::fromLatin1(PilotUiResources::ModulePath) + path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The tag is four bytes, blanks included ("fmt "). The body leaves out the eight header bytes and
// the padding byte after an odd length.
struct Chunk
{
    QByteArray tag;
    QByteArray body;
};

// The chunks of a RIFF/WAVE file in file order; empty when the file is not one or a chunk runs
// past the end.
QList<Chunk> riffChunks(const QByteArray &bytes)
{
    // The length is tested first, so the reads at offsets 4 and 8 stay inside the array.
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return {};
    // The size field counts what follows its own end: a file of 108 bytes must say 100. Cut files
    // and files with bytes appended are refused here.
    if (qFromLittleEndian<quint32>(bytes.constData() + 4) != quint32(bytes.size() - 8))
        return {};
    QList<Chunk> chunks;
    qsizetype position = 12;
    while (position + 8 <= bytes.size()) {
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + position + 4);
        // The sum is formed in qsizetype, so a huge declared size cannot wrap round and pass as a
        // small one.
        if (position + 8 + qsizetype(size) > bytes.size())
            return {};
        chunks.append({bytes.mid(position, 4), bytes.mid(position + 8, size)});
        // Chunks start at even offsets: a body of 5 bytes in a chunk at 12 puts the next chunk at
        // 12 + 8 + 5 + 1 = 26. The padding is not part of the declared size.
        position += 8 + size + (size & 1);
    }
    // The walk has to end exactly at the end of the file. One to seven bytes left over, or a
    // missing padding byte after an odd last chunk (position one past the end), give an empty
    // list.
    return position == bytes.size() ? chunks : QList<Chunk>{};
}
} // namespace

class ModuleResourcesTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs this with sounds() by name and runs that test once for each row. A new sound
    // file needs a row here and a new count in soundChunkLayouts().
    void sounds_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        QTest::addColumn<double>("seconds");
        const struct
        {
            const char *file;
            int channels, rate, bits;
            double seconds;
        } table[] = {
            {"connect.wav", 2, 44100, 16, 2.99},          {"disconnect.wav", 2, 44100, 16, 1.15},
            {"freq.wav", 2, 44100, 16, 0.10},             {"freqme.wav", 2, 44100, 16, 0.38},
            {"private.wav", 2, 44100, 16, 1.15},          {"wallop.wav", 2, 44100, 16, 0.39},
            {"forceact.wav", 2, 44100, 16, 1.50},         {"broadcast.wav", 2, 44100, 16, 1.88},
            {"error.wav", 1, 8000, 8, 0.09},              {"selcal_buzzer.wav", 1, 11025, 16, 1.50},
            {"tcas_traffic.wav", 1, 11025, 16, 1.15},     {"tcas_climb.wav", 1, 11025, 16, 1.15},
            {"tcas_descend.wav", 1, 11025, 16, 1.47},     {"tcas_climb_incr.wav", 1, 11025, 8, 2.49},
            {"tcas_descend_incr.wav", 1, 11025, 8, 2.72}, {"tcas_climb_now.wav", 1, 11025, 16, 2.82},
            {"tcas_descend_now.wav", 1, 11025, 16, 3.48}, {"tcas_climb_x.wav", 1, 11025, 16, 3.74},
            {"tcas_descend_x.wav", 1, 11025, 16, 3.96},   {"tcas_monitor_vs.wav", 1, 11025, 8, 1.36},
            {"tcas_clear.wav", 1, 11025, 8, 0.98},
        };
        // Qt Test stores a C string in a row as a QString, which is why the column "file" is
        // declared with that type. The values must follow the order and the types of the columns.
        for (const auto &row : table)
            QTest::newRow(row.file) << row.file << row.channels << row.rate << row.bits << row.seconds;
    }

    void sounds()
    {
        QFETCH(QString, file);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bits);
        QFETCH(double, seconds);
        const QList<Chunk> chunks = riffChunks(resource("sounds/" + file));
        QVERIFY(!chunks.isEmpty());
        const auto fmt = std::find_if(chunks.begin(), chunks.end(), [](const Chunk &c) { return c.tag == "fmt "; });
        const auto data = std::find_if(chunks.begin(), chunks.end(), [](const Chunk &c) { return c.tag == "data"; });
        // Both iterators are dereferenced below, so a file without either chunk must stop here.
        QVERIFY(fmt != chunks.end() && data != chunks.end());
        // A reader that goes through the file once needs the format before it meets the samples.
        QVERIFY(fmt < data);
        // Plain PCM has 16 bytes; the longer form adds a two-byte extension size.
        QVERIFY(fmt->body.size() == 16 || fmt->body.size() == 18);
        const char *f = fmt->body.constData();
        // Format tag 1 is uncompressed PCM, the only coding for which the frame arithmetic below
        // holds.
        QCOMPARE(qFromLittleEndian<quint16>(f), quint16(1));
        QCOMPARE(int(qFromLittleEndian<quint16>(f + 2)), channels);
        QCOMPARE(int(qFromLittleEndian<quint32>(f + 4)), rate);
        const int align = qFromLittleEndian<quint16>(f + 12);
        QCOMPARE(int(qFromLittleEndian<quint16>(f + 14)), bits);
        // Bytes per frame: two channels of 16 bits give 4, and at 44100 Hz 176400 bytes a second.
        // This check comes before the remainder and the division below, so an align of zero fails
        // here.
        QCOMPARE(align, channels * bits / 8);
        QCOMPARE(int(qFromLittleEndian<quint32>(f + 8)), rate * align);
        QCOMPARE(data->body.size() % align, 0);
        // Frames divided by rate: 131859 frames at 44100 Hz last 2.99 s. The tolerance is half of
        // the table's last decimal.
        const double length = double(data->body.size() / align) / rate;
        QVERIFY2(qAbs(length - seconds) < 0.005, qPrintable(QString::number(length)));

        // Not silent: the samples swing well away from the midpoint.
        int peak = 0;
        // Steps by whole frames and reads the first channel alone. Eight-bit samples are unsigned
        // around 128 and are scaled to the 16-bit range, so 200 becomes (200 - 128) * 256 = 18432;
        // 16-bit samples are signed already.
        for (qsizetype i = 0; i + align <= data->body.size(); i += align) {
            const int value = bits == 8 ? (int(quint8(data->body[i])) - 128) * 256
                                        : int(qFromLittleEndian<qint16>(data->body.constData() + i));
            peak = qMax(peak, qAbs(value));
        }
        QVERIFY2(peak > 8000, qPrintable(QString::number(peak)));
    }

    void soundChunkLayouts()
    {
        // Readers must skip chunks other than the format and the data chunk: the files carry cue
        // points, metadata lists and a broadcast-extension chunk after the data, an 18-byte format
        // chunk, and a metadata list before the data.
        QSet<QByteArray> after;
        int longFormats = 0, listsBefore = 0;
        // Lists the folder instead of using the table, so a file without a row is looked at too. A
        // file that riffChunks() refuses adds nothing to the counts.
        for (const QString &name : QDir(QString::fromLatin1(PilotUiResources::ModulePath) + "sounds")
                                       .entryList({"*.wav"}, QDir::Files)) {
            const QList<Chunk> chunks = riffChunks(resource("sounds/" + name));
            bool seenData = false;
            for (const Chunk &chunk : chunks) {
                // The order of the branches matters: a LIST counts as before the data only until
                // the data chunk is seen, and later ones fall through to the set.
                if (chunk.tag == "data")
                    seenData = true;
                else if (chunk.tag == "fmt " && chunk.body.size() == 18)
                    ++longFormats;
                else if (chunk.tag == "LIST" && !seenData)
                    ++listsBefore;
                else if (seenData)
                    after.insert(chunk.tag);
            }
        }
        // The sets must be equal, so a new kind of chunk after the data fails as well as a missing
        // one.
        QCOMPARE(after, (QSet<QByteArray>{"cue ", "LIST", "bext"}));
        QCOMPARE(longFormats, 1);
        QCOMPARE(listsBefore, 1);
        QCOMPARE(QDir(QString::fromLatin1(PilotUiResources::ModulePath) + "sounds").entryList({"*.wav"}).size(), 21);
    }

    void soundReadme()
    {
        const QString text = QString::fromUtf8(resource("sounds/Readme.txt"));
        const QStringList lines = text.split('\n');
        // The last of the ten lines holds text, so the file has no final line break; one would add
        // an empty eleventh entry.
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines.first(), QStringLiteral("To customize UI Sounds, put .wav file with following name"));
        QCOMPARE(lines.at(5), QStringLiteral("- private.wav: private messsage"));
        QCOMPARE(lines.last(), QStringLiteral("- error.wav: error sound"));
        QVERIFY(!text.contains('\r'));
    }

    void helpText()
    {
        const QStringList lines = QString::fromUtf8(resource("data/Help.txt")).split('\n');
        QCOMPARE(lines.size(), 21);
        // An empty entry equals a null QString. With the three positions below, this count shows
        // that no other line is empty.
        QCOMPARE(lines.count(QString()), 3);
        QVERIFY(lines.at(1).isEmpty() && lines.at(13).isEmpty() && lines.at(18).isEmpty());
        QCOMPARE(lines.at(0), QStringLiteral("Wecome to the XELT Pilot Software onboard Help:"));
        QCOMPARE(lines.at(3), QStringLiteral(".x <Mode_A_Code>: sets your transponder Mode A code to the specified value"));
        QCOMPARE(lines.at(9),
                 QStringLiteral(".wallop <Request help message>: Request help in XELT network from supervisors. "));
        QCOMPARE(lines.at(15), QStringLiteral("Use the command:  .wallop <Request help message>"));
        QVERIFY(lines.at(16).endsWith(QStringLiteral("people involved ")));
        QCOMPARE(lines.at(19), QStringLiteral("Documentation available on:"));
        QVERIFY(lines.at(20).startsWith(QStringLiteral("https://")));
    }

    void iconFont()
    {
        const QString path = QString::fromLatin1(PilotUiResources::ModulePath) + "fonts/Font Awesome 5 Free-Solid-900.otf";
        const QByteArray bytes = resource("fonts/Font Awesome 5 Free-Solid-900.otf");
        // An OpenType font with CFF outlines.
        QVERIFY(bytes.startsWith("OTTO"));
        QVERIFY(resource("fonts/LICENSE.txt").contains("SIL OFL 1.1"));

        // Loads the face through the font database, which makes it available by family name; -1
        // means that it was refused.
        const int id = QFontDatabase::addApplicationFont(path);
        QVERIFY(id >= 0);
        QVERIFY(QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Font Awesome 5 Free")));
        // Built from the bytes alone, so these checks do not depend on the database or on fonts
        // installed on the system.
        const QRawFont font(bytes, 16);
        QVERIFY(font.isValid());
        QCOMPARE(font.familyName(), QStringLiteral("Font Awesome 5 Free"));
        QCOMPARE(font.styleName(), QStringLiteral("Solid"));
        QVERIFY(font.supportsCharacter(QChar(0xF08D))); // the thumbtack of the pin switch
    }

    void logo()
    {
        const QByteArray bytes = resource("images/xelt_logo.png");
        QVERIFY(bytes.startsWith("\x89PNG\r\n\x1a\n"));
        QCOMPARE(bytes.mid(12, 4), QByteArray("IHDR"));
        // Eight signature bytes, a four-byte length and the tag come before the header's fields.
        // Width and height are big-endian, unlike the numbers in the sound files.
        const char *header = bytes.constData() + 16;
        QCOMPARE(qFromBigEndian<quint32>(header), 250u);
        QCOMPARE(qFromBigEndian<quint32>(header + 4), 235u);
        QCOMPARE(int(header[8]), 8);  // bit depth
        QCOMPARE(int(header[9]), 6);  // colour type: RGBA
        QCOMPARE(int(header[12]), 0); // not interlaced
        const QImage image = QImage::fromData(bytes);
        QCOMPARE(image.size(), QSize(250, 235));
        QVERIFY(image.hasAlphaChannel());
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }

    void builtInAircraftList()
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(resource("data/mtlList.json"), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonArray aircraft = document.array();
        QCOMPARE(aircraft.size(), 92);
        QString previous;
        int liveries = 0, inactive = 0, fewest = INT_MAX, most = 0;
        QSet<QString> codes;
        for (const QJsonValue &value : aircraft) {
            const QJsonObject type = value.toObject();
            const QString code = type.value("icaoCode").toString();
            // Strictly ascending codes rule out duplicates as well as disorder. Since the first
            // comparison is with an empty string, an empty code fails too.
            QVERIFY2(code > previous, qPrintable(code));
            previous = code;
            QVERIFY(!type.value("model").toString().isEmpty());
            QVERIFY(!type.value("manufacture").toObject().value("name").toString().isEmpty());
            const QJsonArray textures = type.value("aircraftTextures").toArray();
            fewest = qMin(fewest, int(textures.size()));
            most = qMax(most, int(textures.size()));
            for (const QJsonValue &texture : textures) {
                const QString mtl = texture.toObject().value("mtlId").toString();
                QVERIFY2(mtl.startsWith(code), qPrintable(mtl));
                // The set is shared by all aircraft, so an identifier may not be repeated under
                // another type either.
                QVERIFY2(!codes.contains(mtl), qPrintable(mtl));
                codes.insert(mtl);
                QVERIFY(!texture.toObject().value("name").toString().isEmpty());
                // A livery without the "active" field counts as active.
                inactive += texture.toObject().value("active").toBool(true) ? 0 : 1;
                ++liveries;
            }
        }
        QCOMPARE(liveries, 1694);
        // No aircraft has an empty livery list.
        QCOMPARE(fewest, 1);
        QCOMPARE(most, 244);
        QCOMPARE(inactive, 3);
        QVERIFY(!codes.contains(QStringLiteral("ZZZC")));
    }
};

// Starts a GUI application object, which the font database needs.
QTEST_MAIN(ModuleResourcesTest)
#include "ModuleResources_test.moc"
