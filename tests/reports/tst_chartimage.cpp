// Chart images: the format by extension, every format written and read back by a reader that
// shares no code with the writer (netpbm for the pictures, emf2svg and libwmf for the
// metafiles), and the save command's questions.
#include "ChartImage.h"
#include "Error.h"
#include "ScriptedPrompts.h"

#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFile>
#include <QLineSeries>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace vq;
using namespace vq::reports;

namespace {

// A small chart drawn by hand: a frame, three bars, a line and three texts.
ChartPicture HandChart()
{
    // The picture is drawn in a fixed 320 by 200 design space, and render's scale maps it onto any
    // target rectangle, so a 640 by 400 target doubles every coordinate.
    ChartPicture chart;
    chart.size = QSize(320, 200);
    chart.render = [](QPainter &p, const QRectF &target) {
        p.save();
        p.translate(target.topLeft());
        p.scale(target.width() / 320.0, target.height() / 200.0);
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(40, 170, 300, 170);
        p.drawLine(40, 20, 40, 170);
        const QColor bars[] = {QColor(200, 30, 30), QColor(30, 160, 30), QColor(30, 60, 200)};
        // Bar i starts at x 70 + 70i and grows 40(i + 1) up from the axis at y 170: red spans x 70
        // to 110 and y 130 to 170, green x 140 to 180 and y 90 to 170, blue x 210 to 250 and y 50
        // to 170. The colour checks sample inside the red and blue bars.
        for (int i = 0; i < 3; ++i) {
            p.setBrush(bars[i]);
            p.setPen(Qt::NoPen);
            p.drawRect(QRect(70 + 70 * i, 170 - 40 * (i + 1), 40, 40 * (i + 1)));
        }
        p.setPen(QPen(QColor(240, 160, 0), 3));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygon({QPoint(50, 150), QPoint(150, 60), QPoint(290, 100)}));
        p.setPen(Qt::black);
        p.setFont(QFont(QStringLiteral("Arial"), 12, QFont::Bold));
        p.drawText(QPointF(90, 16), QStringLiteral("Veloqua by hour"));
        p.setFont(QFont(QStringLiteral("Arial"), 8));
        p.drawText(QPointF(4, 174), QStringLiteral("0 KB/s"));
        p.drawText(QPointF(260, 190), QStringLiteral("Morning"));
        p.restore();
    };
    return chart;
}

// A decoded netpbm image held always as three bytes a pixel, so colour and grey files are compared
// the same way; error is empty on success.
struct Pnm {
    int width = 0;
    int height = 0;
    bool colour = false;
    QByteArray pixels; // RGB triples (grey repeated)
    QString error;
    QRgb at(int x, int y) const
    {
        // Row-major RGB offset: for a width of 320, pixel (90, 160) starts at byte 3 * (160 * 320
        // + 90) = 153870. There is no bounds check, so callers keep x and y inside width and
        // height.
        const qsizetype i = 3 * (qsizetype(y) * width + x);
        return qRgb(uchar(pixels[i]), uchar(pixels[i + 1]), uchar(pixels[i + 2]));
    }
};

// Decodes a file with a netpbm tool into a portable anymap.
Pnm ReadWithNetpbm(const QString &tool, const QString &path)
{
    Pnm pnm;
    QProcess process;
    process.start(tool, {path});
    // A timeout, a crash or a nonzero exit all give an error carrying the tool's standard error,
    // and the pixel fields stay empty.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        pnm.error = tool + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError());
        return pnm;
    }
    const QByteArray data = process.readAllStandardOutput();
    // Header: magic, width, height, maximum, each separated by white space.
    qsizetype pos = 0;
    QList<QByteArray> fields;
    // Reads at most four white-space separated tokens; a truncated output leaves fewer than four,
    // which the check below rejects.
    while (fields.size() < 4 && pos < data.size()) {
        while (pos < data.size() && std::isspace(uchar(data[pos])))
            ++pos;
        const qsizetype start = pos;
        while (pos < data.size() && !std::isspace(uchar(data[pos])))
            ++pos;
        fields.append(data.mid(start, pos - start));
    }
    // Skips the single white-space byte that ends the maximum value; the raster starts straight
    // after it.
    ++pos;
    // Only raw 8-bit files are accepted: P6 colour or P5 grey with a maximum of 255.
    if (fields.size() < 4 || (fields[0] != "P6" && fields[0] != "P5") || fields[3] != "255") {
        pnm.error = QStringLiteral("%1 gave no 8-bit anymap").arg(tool);
        return pnm;
    }
    pnm.colour = fields[0] == "P6";
    pnm.width = fields[1].toInt();
    pnm.height = fields[2].toInt();
    const QByteArray raw = data.mid(pos);
    if (pnm.colour) {
        pnm.pixels = raw;
    } else {
        // A grey byte becomes three equal bytes, so at() gives a grey RGB value.
        for (const char c : raw)
            pnm.pixels.append(3, c);
    }
    // For the 320 by 200 chart the raster must be 192000 bytes; any other length is reported,
    // using the count of raw bytes before grey expansion.
    if (pnm.pixels.size() != 3 * qsizetype(pnm.width) * pnm.height)
        pnm.error = QStringLiteral("%1 gave %2 bytes of pixels").arg(tool).arg(raw.size());
    return pnm;
}

// The largest difference of a channel between the decoded file and the rendered chart, and the
// mean over all channels.
std::pair<int, double> Difference(const Pnm &pnm, const QImage &image)
{
    int largest = 0;
    double sum = 0;
    // Walks the rendered image's size and reads the same pixel from the file, so the caller must
    // first check that the two sizes are equal.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb a = pnm.at(x, y);
            const QRgb b = image.pixel(x, y);
            for (const int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
                largest = std::max(largest, std::abs(d));
                sum += std::abs(d);
            }
        }
    // Each pixel gives three absolute channel differences, so the mean divides by 3 * width *
    // height.
    return {largest, sum / (3.0 * image.width() * image.height())};
}

// Returns the SVG text on success and an error message otherwise; callers tell the two apart by
// looking for "<svg" or for expected content.
QString ToSvg(const QString &tool, const QStringList &arguments, const QString &svgPath)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(tool, QString::fromLocal8Bit(process.readAllStandardError()));
    QFile svg(svgPath);
    if (!svg.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 wrote no %2").arg(tool, svgPath);
    return QString::fromUtf8(svg.readAll());
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Keep(const QString &path)
{
    // When VQ_REPORTS_KEEP names a folder, a copy of the file is left there under its own name for
    // inspection. Any older copy is removed first because QFile::copy does not overwrite an
    // existing file.
    if (const QByteArray keep = qgetenv("VQ_REPORTS_KEEP"); !keep.isEmpty()) {
        const QString target = QString::fromLocal8Bit(keep) + u'/' + QFileInfo(path).fileName();
        QFile::remove(target);
        QFile::copy(path, target);
    }
}

// The JPEG markers that show quality 100 and full colour resolution: every quantisation value
// is 1 and every component is sampled 1 x 1.
QString JpegQuality(const QByteArray &jpeg)
{
    // Starts past the two-byte start-of-image marker and walks the segments, each FF, a marker
    // byte and a big-endian length that counts its own two bytes.
    qsizetype pos = 2;
    int tables = 0, components = 0;
    while (pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xFF) {
        const uchar marker = uchar(jpeg[pos + 1]);
        const int length = (uchar(jpeg[pos + 2]) << 8) | uchar(jpeg[pos + 3]);
        const QByteArray segment = jpeg.mid(pos + 4, length - 2);
        if (marker == 0xDB) {
            // In an 8-bit quantisation segment each table is one precision/id byte and 64 values,
            // hence the step of 65; a nonzero high nibble means 16-bit values.
            for (qsizetype i = 0; i < segment.size(); i += 65) {
                if ((uchar(segment[i]) >> 4) != 0)
                    return QStringLiteral("16-bit quantisation table");
                for (int k = 1; k <= 64; ++k)
                    if (uchar(segment[i + k]) != 1)
                        return QStringLiteral("a quantisation value is %1").arg(uchar(segment[i + k]));
                ++tables;
            }
        } else if (marker >= 0xC0 && marker <= 0xC2) {
            // In a start-of-frame segment, byte 5 follows precision, height and width and gives
            // the component count. Each component then takes three bytes, with the sampling
            // factors in the middle one, where 0x11 means 1 x 1.
            components = uchar(segment[5]);
            for (int c = 0; c < components; ++c)
                if (uchar(segment[6 + 3 * c + 1]) != 0x11)
                    return QStringLiteral("component %1 is subsampled").arg(c);
        } else if (marker == 0xDA) {
            // Scan data follows the start-of-scan marker, so the walk stops there.
            break;
        }
        pos += 2 + length;
    }
    // An empty return means at least one table was found, every value was 1 and there were exactly
    // three components.
    if (tables == 0 || components != 3)
        return QStringLiteral("%1 tables, %2 components").arg(tables).arg(components);
    return {};
}

} // namespace

class TestChartImage : public QObject
{
    Q_OBJECT

private slots:
    void formatByExtension_data();
    void formatByExtension();
    void rasterFormatsReadBack_data();
    void rasterFormatsReadBack();
    void metafilesShowChart_data();
    void metafilesShowChart();
    void realChartAsMetafile();
    void saveCommand();
    void cancelAndNoKeepOldFile_data();
    void cancelAndNoKeepOldFile();
};

void TestChartImage::formatByExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    // Matching ignores case and looks only at the last extension of the file name: a dot in a
    // folder name, a trailing dot, ".jpeg" or a later ".bak" give None.
    QTest::newRow("bmp") << "chart.bmp" << int(ChartImageFormat::Bmp);
    QTest::newRow("capitals") << "/tmp/CHART.PNG" << int(ChartImageFormat::Png);
    QTest::newRow("mixed") << "a.b/c.JpG" << int(ChartImageFormat::Jpg);
    QTest::newRow("gif") << "c.gif" << int(ChartImageFormat::Gif);
    QTest::newRow("emf") << "c.Emf" << int(ChartImageFormat::Emf);
    QTest::newRow("wmf") << "c.WMF" << int(ChartImageFormat::Wmf);
    QTest::newRow("jpeg is not jpg") << "c.jpeg" << int(ChartImageFormat::None);
    QTest::newRow("no extension") << "chart" << int(ChartImageFormat::None);
    QTest::newRow("dot in folder only") << "/tmp/x.png/chart" << int(ChartImageFormat::None);
    QTest::newRow("last extension counts") << "chart.png.bak" << int(ChartImageFormat::None);
    QTest::newRow("trailing dot") << "chart." << int(ChartImageFormat::None);
}

void TestChartImage::formatByExtension()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QCOMPARE(int(ChartImageFormatFor(name)), format);
}

void TestChartImage::rasterFormatsReadBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QByteArray>("magic");
    QTest::addColumn<int>("largest"); // difference allowed per channel
    QTest::addColumn<double>("mean");
    // The tolerances are the largest per-channel difference and the mean difference: zero for the
    // lossless BMP and PNG, with room for JPEG compression and for GIF's 256-colour palette.
    QTest::newRow("bmp") << "chart.bmp" << "bmptopnm" << QByteArray("BM") << 0 << 0.0;
    QTest::newRow("png") << "chart.png" << "pngtopnm" << QByteArray("\x89PNG") << 0 << 0.0;
    QTest::newRow("jpg") << "chart.jpg" << "jpegtopnm" << QByteArray("\xFF\xD8\xFF") << 48 << 1.0;
    QTest::newRow("gif") << "chart.gif" << "giftopnm" << QByteArray("GIF8") << 64 << 2.0;
}

void TestChartImage::rasterFormatsReadBack()
{
    QFETCH(QString, name);
    QFETCH(QString, reader);
    QFETCH(QByteArray, magic);
    QFETCH(int, largest);
    QFETCH(double, mean);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // The scripted save dialog answers with the path, so SaveChartImage writes there without a
    // real dialog.
    test::ScriptedPrompts prompts;
    prompts.answerSave(path);
    const ChartPicture chart = HandChart();
    QVERIFY(SaveChartImage(prompts, chart));
    Keep(path);
    const QByteArray bytes = ReadAll(path);
    // The leading bytes show the file really is in the format its extension names.
    QVERIFY(bytes.startsWith(magic));

    const Pnm pnm = ReadWithNetpbm(reader, path);
    QVERIFY2(pnm.error.isEmpty(), qPrintable(pnm.error));
    QCOMPARE(QSize(pnm.width, pnm.height), chart.size);
    // Even GIF must come back as colour, not grey.
    QVERIFY(pnm.colour);
    const auto [worst, average] = Difference(pnm, RenderChart(chart));
    QVERIFY2(worst <= largest && average <= mean, qPrintable(QStringLiteral("largest %1, mean %2").arg(worst).arg(average)));
    // The bars keep their colours.
    QCOMPARE(QColor(pnm.at(90, 160)).red() > 150 && QColor(pnm.at(90, 160)).green() < 80, true);
    QCOMPARE(QColor(pnm.at(230, 100)).blue() > 150 && QColor(pnm.at(230, 100)).red() < 80, true);

    if (name.endsWith(QLatin1String(".bmp"))) {
        // The little-endian 16-bit field at bytes 28 and 29 must say 24.
        QCOMPARE(uchar(bytes[28]) | (uchar(bytes[29]) << 8), 24); // bits a pixel
    } else if (name.endsWith(QLatin1String(".jpg"))) {
        QCOMPARE(JpegQuality(bytes), QString());
    } else if (name.endsWith(QLatin1String(".gif"))) {
        // The mask keeps the global-table flag and the size bits; a size value of 7 gives 2 to the
        // power 8, that is 256 entries.
        QCOMPARE(uchar(bytes[10]) & 0x87, 0x87); // a global palette of 256 colours
    }
}

void TestChartImage::metafilesShowChart_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("emf") << "chart.emf";
    QTest::newRow("wmf") << "chart.wmf";
}

void TestChartImage::metafilesShowChart()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const QString svgPath = path + QStringLiteral(".svg");
    test::ScriptedPrompts prompts;
    prompts.answerSave(path);
    QVERIFY(SaveChartImage(prompts, HandChart()));
    Keep(path);
    const QByteArray bytes = ReadAll(path);
    QString svg;
    if (name.endsWith(QLatin1String(".emf"))) {
        // The EMF header carries its signature at offset 40.
        QCOMPARE(bytes.mid(40, 4), QByteArray(" EMF"));
        svg = ToSvg(QStringLiteral("emf2svg-conv"), {QStringLiteral("-i"), path, QStringLiteral("-o"), svgPath}, svgPath);
    } else {
        QCOMPARE(bytes.left(4), QByteArray("\xD7\xCD\xC6\x9A")); // the placeable header
        svg = ToSvg(QStringLiteral("wmf2svg"), {QStringLiteral("-o"), svgPath, path}, svgPath);
    }
    Keep(svgPath);
    QVERIFY2(svg.contains(QLatin1String("<svg")), qPrintable(svg.left(300)));
    // The texts, the three bar colours and the line's colour are all in the picture.
    for (const char *text : {"Veloqua by hour", "0 KB/s", "Morning"})
        QVERIFY2(svg.contains(QLatin1String(text)), text);
    // emf2svg writes colours as they are; libwmf names the nearest of the SVG colour names.
    const bool emf = name.endsWith(QLatin1String(".emf"));
    // The hex strings are the QColors of HandChart written in hex, for example 200, 30, 30 as c8
    // 1e 1e and 240, 160, 0 as f0 a0 00.
    const QStringList colours = emf ? QStringList{"c81e1e", "1ea01e", "1e3cc8", "f0a000"}
                                    : QStringList{"firebrick", "forestgreen", "royalblue", "orange"};
    for (const QString &colour : colours)
        QVERIFY2(svg.contains(colour, Qt::CaseInsensitive), qPrintable(colour));
    // At least one drawn shape must reach the SVG, not only text.
    QVERIFY(svg.contains(QRegularExpression(QStringLiteral("<(polyline|path|line|polygon|rect)"))));
}

void TestChartImage::realChartAsMetafile()
{
    // A chart of Qt Charts, rendered through its view, as the comparison pages draw theirs.
    auto *bars = new QBarSeries;
    auto *set = new QBarSet(QStringLiteral("Mornings"));
    *set << 120 << 340 << 210;
    // These are the blue and orange of HandChart, so the same hex strings and SVG colour names are
    // looked for below.
    set->setColor(QColor(30, 60, 200));
    bars->append(set);
    auto *line = new QLineSeries;
    line->setName(QStringLiteral("Everyone"));
    line->append(0, 100);
    line->append(1, 300);
    line->append(2, 250);
    line->setColor(QColor(240, 160, 0));
    // Animations are switched off so that rendering at once draws the final chart rather than a
    // frame part way through.
    QChart *chart = new QChart;
    chart->addSeries(bars);
    chart->addSeries(line);
    chart->createDefaultAxes();
    chart->setTitle(QStringLiteral("Period comparisons"));
    chart->setAnimationOptions(QChart::NoAnimation);
    QChartView view(chart);
    view.resize(480, 320);
    // The view is shown and exposed before rendering so that its layout is complete.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    ChartPicture picture;
    picture.size = view.size();
    // The lambda keeps a reference to the view, so the picture is used only while the view lives
    // in this function.
    picture.render = [&view](QPainter &painter, const QRectF &target) { view.render(&painter, target); };
    QTemporaryDir dir;
    // Each save gets its own scripted prompts, so each answers exactly one dialog.
    for (const QString &name : {QStringLiteral("real.emf"), QStringLiteral("real.wmf"), QStringLiteral("real.png")}) {
        test::ScriptedPrompts prompts;
        prompts.answerSave(dir.filePath(name));
        QVERIFY(SaveChartImage(prompts, picture));
        Keep(dir.filePath(name));
    }
    const QString emf = ToSvg(QStringLiteral("emf2svg-conv"),
                              {QStringLiteral("-i"), dir.filePath(QStringLiteral("real.emf")), QStringLiteral("-o"),
                               dir.filePath(QStringLiteral("real.emf.svg"))},
                              dir.filePath(QStringLiteral("real.emf.svg")));
    const QString wmf = ToSvg(QStringLiteral("wmf2svg"),
                              {QStringLiteral("-o"), dir.filePath(QStringLiteral("real.wmf.svg")), dir.filePath(QStringLiteral("real.wmf"))},
                              dir.filePath(QStringLiteral("real.wmf.svg")));
    Keep(dir.filePath(QStringLiteral("real.emf.svg")));
    Keep(dir.filePath(QStringLiteral("real.wmf.svg")));
    // Title, series names and an axis label must all reach both metafiles as text.
    for (const QString &svg : {emf, wmf}) {
        for (const char *text : {"Period comparisons", "Mornings", "Everyone", "340.0"})
            QVERIFY2(svg.contains(QLatin1String(text)), text);
    }
    QVERIFY2(emf.contains(QLatin1String("1e3cc8"), Qt::CaseInsensitive), "the bars");
    QVERIFY2(emf.contains(QLatin1String("f0a000"), Qt::CaseInsensitive), "the line");
    QVERIFY2(wmf.contains(QLatin1String("fill:royalblue")), "the bars");
    QVERIFY2(wmf.contains(QLatin1String("stroke:orange")), "the line");
}

void TestChartImage::saveCommand()
{
    QTemporaryDir dir;
    test::ScriptedPrompts prompts;
    // An unknown extension writes nothing and says nothing.
    for (const QString &name : {QStringLiteral("chart.jpeg"), QStringLiteral("chart")}) {
        prompts.answerSave(dir.filePath(name));
        // Both names have no accepted extension, so the save returns false and the folder stays
        // empty.
        QVERIFY(!SaveChartImage(prompts, HandChart()));
    }
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    // Two entries match the two save dialogs, so the refused names asked no further question.
    QCOMPARE(prompts.asked().size(), 2);
    // Six filters, as many as the extensions the first test accepts.
    QCOMPARE(ChartSaveRequest().filters.size(), 6);

    // A write that fails names the file.
    prompts.answerSave(dir.filePath(QStringLiteral("none/chart.png")));
    try {
        SaveChartImage(prompts, HandChart());
        QFAIL("the write should fail");
    } catch (const Error &e) {
        // The thrown Error must name the path that could not be written.
        QVERIFY2(e.message().contains(dir.filePath(QStringLiteral("none/chart.png"))), qPrintable(e.message()));
    }
    // The run must end without asking a question that had no scripted answer.
    QCOMPARE(prompts.unexpectedCount(), 0);
}

void TestChartImage::cancelAndNoKeepOldFile_data()
{
    QTest::addColumn<bool>("cancelDialog");
    QTest::newRow("cancel") << true;
    QTest::newRow("no") << false;
}

void TestChartImage::cancelAndNoKeepOldFile()
{
    QFETCH(bool, cancelDialog);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.PNG"));
    // The explicit length keeps the bytes after the embedded zero: 13 letters, the zero and FF
    // make 15.
    const QByteArray old("not a picture\0\xff", 15);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    test::ScriptedPrompts prompts;
    // An empty answer stands for cancelling the dialog; otherwise the existing path is chosen and
    // the overwrite question is answered No.
    prompts.answerSave(cancelDialog ? QString() : path);
    if (!cancelDialog)
        prompts.answerButton(MsgButton::No);
    QVERIFY(!SaveChartImage(prompts, HandChart()));
    // Either way the old file keeps its bytes and no other file appears beside it.
    QCOMPARE(ReadAll(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);

    // Yes replaces it with a PNG, the extension's capitals notwithstanding.
    prompts.answerSave(path);
    prompts.answerButton(MsgButton::Yes);
    QVERIFY(SaveChartImage(prompts, HandChart()));
    QVERIFY(ReadAll(path).startsWith("\x89PNG"));
    // The last question asked is the overwrite question, shown before the file was replaced.
    QCOMPARE(prompts.asked().last().text, QStringLiteral("File already exists. Overwrite?"));
}

QTEST_MAIN(TestChartImage)
#include "tst_chartimage.moc"
