// Draws the application icon and writes it as PNG files and as a Windows icon file holding
// 16, 24, 32 and 48 pixels at 4, 8 and 32 bits per pixel, and 256 pixels at 32 bits.
//   kestrel-mkicon OUTDIR
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <vector>

namespace {

// Coordinates are fractions of the size, so a size is drawn afresh instead of scaled from another:
// at 16 pixels the lens has its centre at 8 and a radius of 5.44.
QImage Draw(int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A dark tile with a camera lens and a play mark: a recording that plays.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x3a, 0x5f));
    p.drawRoundedRect(QRectF(0.03 * s, 0.03 * s, 0.94 * s, 0.94 * s), 0.18 * s, 0.18 * s);
    p.setBrush(QColor(0xe8, 0xee, 0xf4));
    p.drawEllipse(QPointF(0.5 * s, 0.5 * s), 0.34 * s, 0.34 * s);
    p.setBrush(QColor(0xf0, 0x8a, 0x24));
    QPainterPath play;
    play.moveTo(0.40 * s, 0.32 * s);
    play.lineTo(0.70 * s, 0.50 * s);
    play.lineTo(0.40 * s, 0.68 * s);
    play.closeSubpath();
    p.drawPath(play);
    p.end();
    return img;
}

// Low byte first, as icon files need: 0x1234 becomes 34 12. Bits above the lower 16 are dropped.
void Put16(QByteArray& b, int v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}
void Put32(QByteArray& b, quint32 v)
{
    Put16(b, int(v & 0xffff));
    Put16(b, int(v >> 16));
}

// The 16 colours of the Windows palette, for the 4-bit images.
QList<QRgb> VgaPalette()
{
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// A DIB as icon files hold it: header with doubled height, palette, bottom-up colour rows, AND mask.
QByteArray Dib(const QImage& argb, int bpp)
{
    const int w = argb.width(), h = argb.height();
    QImage indexed;
    // The 4- and 8-bit images have no alpha, so edges are blended onto black. Black also suits the
    // masked pixels, whose colour is combined with the screen by XOR.
    if (bpp != 32) {
        QImage opaque(w, h, QImage::Format_RGB32);
        opaque.fill(Qt::black);
        // The temporary painter ends with this statement, before the image is converted.
        QPainter(&opaque).drawImage(0, 0, argb);
        // The 4-bit case also uses one byte per pixel here, with indices 0 to 15 into the fixed
        // palette; the row loop packs them in pairs.
        indexed = bpp == 4 ? opaque.convertToFormat(QImage::Format_Indexed8, VgaPalette(), Qt::ThresholdDither)
                           : opaque.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    }
    const int colours = bpp == 32 ? 0 : (1 << bpp);
    // Rows are padded to whole 32-bit words: 24 pixels at 4 bits are 96 bits, so 12 bytes, and
    // their mask row is padded from 3 bytes to 4.
    const int rowBytes = ((w * bpp + 31) / 32) * 4;
    const int maskBytes = ((w + 31) / 32) * 4;
    QByteArray b;
    Put32(b, 40);
    Put32(b, quint32(w));
    // Twice the height because the colour rows and the mask rows are counted together.
    Put32(b, quint32(2 * h));
    Put16(b, 1);
    Put16(b, bpp);
    Put32(b, 0);
    Put32(b, quint32((rowBytes + maskBytes) * h));
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, quint32(colours));
    Put32(b, 0);
    for (int i = 0; i < colours; ++i) {
        // Qt may return fewer than 256 colours. The table is filled up to the declared count,
        // since the pixel rows are expected right behind it.
        const QRgb c = i < indexed.colorCount() ? indexed.color(i) : qRgb(0, 0, 0);
        b.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append(char(0));
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(rowBytes, 0);
        for (int x = 0; x < w; ++x) {
            if (bpp == 32) {
                const QRgb c = argb.pixel(x, y);
                row[4 * x] = char(qBlue(c));
                row[4 * x + 1] = char(qGreen(c));
                row[4 * x + 2] = char(qRed(c));
                row[4 * x + 3] = char(qAlpha(c));
            } else if (bpp == 8) {
                row[x] = char(indexed.pixelIndex(x, y));
            } else {
                // The even pixel takes the high half of the byte: indices 3 and 10 give 0x3A.
                row[x / 2] = char(row[x / 2] | (indexed.pixelIndex(x, y) << ((x % 2) ? 0 : 4)));
            }
        }
        b.append(row);
    }
    // A set bit marks a transparent pixel, the leftmost in the top bit: pixel 9 is 0x40 in byte 1.
    // The alpha comes from the original drawing, as the flattened copy has lost it.
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskBytes, 0);
        for (int x = 0; x < w; ++x)
            if (qAlpha(argb.pixel(x, y)) < 128) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        b.append(row);
    }
    return b;
}

QByteArray Png(const QImage& img)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrel-mkicon OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    struct Entry {
        int size, bpp;
        QByteArray data;
    };
    std::vector<Entry> entries;
    for (int size : {16, 24, 32, 48}) {
        const QImage img = Draw(size);
        for (int bpp : {4, 8, 32}) entries.push_back({size, bpp, Dib(img, bpp)});
    }
    // Icon files may hold a PNG in place of a DIB; as a DIB the colour rows alone would take 256 *
    // 256 * 4 = 262144 bytes.
    entries.push_back({256, 32, Png(Draw(256))});
    for (int size : {16, 24, 32, 48, 256}) {
        QFile f(out.filePath(QStringLiteral("kestrel-%1.png").arg(size)));
        if (!f.open(QIODevice::WriteOnly) || f.write(Png(Draw(size))) < 0) return 1;
    }

    QByteArray ico;
    Put16(ico, 0);
    Put16(ico, 1);
    Put16(ico, int(entries.size()));
    // The image data starts behind the 6-byte header and the 16-byte directory entries: with 13
    // entries, at 214.
    quint32 offset = 6 + 16 * quint32(entries.size());
    for (const Entry& e : entries) {
        // The size fields are single bytes, in which 0 stands for 256.
        ico.append(char(e.size >= 256 ? 0 : e.size)).append(char(e.size >= 256 ? 0 : e.size));
        ico.append(char(e.bpp == 4 ? 16 : 0)).append(char(0));
        Put16(ico, 1);
        Put16(ico, e.bpp);
        Put32(ico, quint32(e.data.size()));
        Put32(ico, offset);
        offset += quint32(e.data.size());
    }
    // Has to follow the order of the directory loop, which worked out the offsets by adding up the
    // sizes.
    for (const Entry& e : entries) ico.append(e.data);
    QFile f(out.filePath(QStringLiteral("kestrel.ico")));
    if (!f.open(QIODevice::WriteOnly) || f.write(ico) != ico.size()) return 1;
    return 0;
}
