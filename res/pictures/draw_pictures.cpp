// velmora-draw-pictures: draws every numbered picture and icon of the program into a folder, one
// "<number>.png" each. Run at build time, so a picture is changed here and rebuilt, never edited
// as pixels. Usage: velmora-draw-pictures <output folder>
//
// Sizes and kinds, by number:
//   129, 202        banners of the pages (620 x 80) and of the About dialog (395 x 85), 24-bit
//   132..185        button pictures, 24 x 24 with alpha (184 and 185: 25 x 25); a normal and a hot one
//   149, 150, 161, 162  title-bar icons, 25 x 18 with alpha ("out" and "in")
//   190             the source list's row image, 16 x 16, 24-bit, black is the transparent colour
// and the program's icon for the desktop's icon theme, at every size the theme lists, into
// "icons/<n>x<n>/apps/velmora-msg2pst.png".
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Colours of the black scheme: charcoal surfaces, a warm orange for what is hot.
const QColor kInk(0x1c, 0x1c, 0x1c);
const QColor kPaper(0xf4, 0xf4, 0xf0);
const QColor kOrange(0xff, 0xa2, 0x2c);
const QColor kGreen(0x3f, 0xa8, 0x45);
const QColor kRed(0xd8, 0x3b, 0x2e);
const QColor kBlue(0x3a, 0x7b, 0xd5);
const QColor kGold(0xe8, 0xb8, 0x3a);

QColor Hot(const QColor& c) { return c.lighter(135); }

void Antialias(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
}

// A disc with a soft top light, the base of the round button pictures.
void Disc(QPainter& p, const QRectF& r, const QColor& c) {
  QRadialGradient g(r.center() - QPointF(r.width() / 5, r.height() / 4), r.width() * 0.75);
  g.setColorAt(0, c.lighter(150));
  g.setColorAt(1, c.darker(120));
  p.setPen(QPen(c.darker(170), 1));
  p.setBrush(g);
  p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
}

// A page with a folded corner.
void Document(QPainter& p, const QRectF& r, const QColor& paper) {
  const qreal fold = r.width() * 0.32;
  QPainterPath path;
  path.moveTo(r.topLeft());
  path.lineTo(r.right() - fold, r.top());
  path.lineTo(r.right(), r.top() + fold);
  path.lineTo(r.bottomRight());
  path.lineTo(r.bottomLeft());
  path.closeSubpath();
  p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
  p.setBrush(paper);
  p.drawPath(path);
  p.setBrush(paper.darker(115));
  QPainterPath ear;
  ear.moveTo(r.right() - fold, r.top());
  ear.lineTo(r.right() - fold, r.top() + fold);
  ear.lineTo(r.right(), r.top() + fold);
  ear.closeSubpath();
  p.drawPath(ear);
  p.setPen(QPen(QColor(0xa0, 0xa0, 0xa0), 1));
  for (qreal y = r.top() + fold + 2; y < r.bottom() - 2; y += 3)
    p.drawLine(QPointF(r.left() + 2.5, y), QPointF(r.right() - 3, y));
}

// A closed envelope: the message file.
void Envelope(QPainter& p, const QRectF& r, const QColor& paper, const QColor& line) {
  p.setPen(QPen(line, 1.2));
  p.setBrush(paper);
  p.drawRoundedRect(r, 1.5, 1.5);
  QPainterPath flap;
  flap.moveTo(r.topLeft());
  flap.lineTo(r.center().x(), r.top() + r.height() * 0.58);
  flap.lineTo(r.topRight());
  p.setBrush(Qt::NoBrush);
  p.drawPath(flap);
}

// A small round badge in the lower right of a picture, holding a plus, a minus or a cross.
enum class Mark { Plus, Minus, Cross };
void Badge(QPainter& p, const QRectF& r, const QColor& c, Mark mark) {
  Disc(p, r, c);
  p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
  const QPointF m = r.center();
  const qreal a = r.width() * 0.24;
  if (mark == Mark::Cross) {
    p.drawLine(m + QPointF(-a, -a), m + QPointF(a, a));
    p.drawLine(m + QPointF(-a, a), m + QPointF(a, -a));
    return;
  }
  p.drawLine(m + QPointF(-a * 1.3, 0), m + QPointF(a * 1.3, 0));
  if (mark == Mark::Plus) p.drawLine(m + QPointF(0, -a * 1.3), m + QPointF(0, a * 1.3));
}

// An arrow pointing right (or left) across a disc.
void ArrowDisc(QPainter& p, const QRectF& r, const QColor& c, bool right) {
  Disc(p, r, c);
  const QPointF m = r.center();
  const qreal s = r.width() * 0.22;
  const qreal dir = right ? 1 : -1;
  QPainterPath arrow;
  arrow.moveTo(m + QPointF(-1.6 * s * dir, -0.55 * s));
  arrow.lineTo(m + QPointF(0.1 * s * dir, -0.55 * s));
  arrow.lineTo(m + QPointF(0.1 * s * dir, -1.5 * s));
  arrow.lineTo(m + QPointF(1.8 * s * dir, 0));
  arrow.lineTo(m + QPointF(0.1 * s * dir, 1.5 * s));
  arrow.lineTo(m + QPointF(0.1 * s * dir, 0.55 * s));
  arrow.lineTo(m + QPointF(-1.6 * s * dir, 0.55 * s));
  arrow.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(arrow);
}

QImage Transparent(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

using Drawing = std::function<void(QPainter&, bool hot)>;

QImage Button(int size, bool hot, const Drawing& draw) {
  QImage image = Transparent(size, size);
  QPainter p(&image);
  Antialias(p);
  draw(p, hot);
  return image;
}

void AddFiles(QPainter& p, bool hot) {
  Document(p, QRectF(3, 1.5, 14, 18), hot ? Qt::white : kPaper);
  Badge(p, QRectF(11, 11, 12, 12), hot ? Hot(kGreen) : kGreen, Mark::Plus);
}
void RemoveFile(QPainter& p, bool hot) {
  Document(p, QRectF(3, 1.5, 14, 18), hot ? Qt::white : kPaper);
  Badge(p, QRectF(11, 11, 12, 12), hot ? Hot(kRed) : kRed, Mark::Minus);
}
void RemoveAll(QPainter& p, bool hot) {
  Document(p, QRectF(6, 0.5, 12, 15), (hot ? Qt::white : kPaper).darker(108));
  Document(p, QRectF(2.5, 4, 12, 16), hot ? Qt::white : kPaper);
  Badge(p, QRectF(11, 11, 12, 12), hot ? Hot(kRed) : kRed, Mark::Cross);
}
void SearchFiles(QPainter& p, bool hot) {
  const QColor rim = hot ? kOrange : QColor(0xc8, 0xc8, 0xc8);
  p.setPen(QPen(rim.darker(130), 3.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(14.5, 14.5), QPointF(21.5, 21.5));
  QRadialGradient glass(QPointF(8, 7), 9);
  glass.setColorAt(0, QColor(0xe6, 0xf2, 0xff));
  glass.setColorAt(1, hot ? QColor(0x8c, 0xc4, 0xff) : QColor(0x7a, 0xa6, 0xd8));
  p.setBrush(glass);
  p.setPen(QPen(rim, 2.2));
  p.drawEllipse(QRectF(2, 2, 14, 14));
}
void HelpPicture(QPainter& p, bool hot) {
  Disc(p, QRectF(1, 1, 22, 22), hot ? Hot(kBlue) : kBlue);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(16);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(1, 1, 22, 22), Qt::AlignCenter, QStringLiteral("?"));
}
void ClosePicture(QPainter& p, bool hot) {
  Disc(p, QRectF(1, 1, 22, 22), hot ? Hot(kRed) : kRed);
  p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(8, 8), QPointF(16, 16));
  p.drawLine(QPointF(8, 16), QPointF(16, 8));
}
void NextPicture(QPainter& p, bool hot) { ArrowDisc(p, QRectF(1, 1, 22, 22), hot ? Hot(kGreen) : kGreen, true); }
void BackPicture(QPainter& p, bool hot) { ArrowDisc(p, QRectF(1, 1, 22, 22), hot ? Hot(kGreen) : kGreen, false); }
void StopPicture(QPainter& p, bool hot) {
  QPainterPath octagon;
  const QPointF m(12, 12);
  for (int i = 0; i < 8; ++i) {
    const qreal angle = (22.5 + 45.0 * i) * 3.14159265358979 / 180.0;
    const QPointF corner = m + QPointF(std::cos(angle) * 11, std::sin(angle) * 11);
    if (i == 0) octagon.moveTo(corner); else octagon.lineTo(corner);
  }
  octagon.closeSubpath();
  QLinearGradient g(0, 1, 0, 23);
  const QColor c = hot ? Hot(kRed) : kRed;
  g.setColorAt(0, c.lighter(130));
  g.setColorAt(1, c.darker(115));
  p.setPen(QPen(c.darker(170), 1));
  p.setBrush(g);
  p.drawPath(octagon);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(7, 10.5, 10, 3));
}
// Convert files: a message goes into the store.
void ConvertPicture(QPainter& p, bool hot) {
  // The store: a small gold cylinder at the right.
  const QColor gold = hot ? Hot(kGold) : kGold;
  QLinearGradient body(14, 0, 24, 0);
  body.setColorAt(0, gold.darker(125));
  body.setColorAt(0.5, gold.lighter(125));
  body.setColorAt(1, gold.darker(125));
  p.setPen(QPen(gold.darker(180), 1));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(14, 9, 10, 14), 2, 2);
  p.setBrush(gold.lighter(140));
  p.drawEllipse(QRectF(14, 7, 10, 4.5));
  // The message, tilted on its way in.
  p.save();
  p.translate(8, 8);
  p.rotate(-12);
  Envelope(p, QRectF(-7, -5, 14, 10), hot ? Qt::white : kPaper, QColor(0x60, 0x60, 0x60));
  p.restore();
  // The arrow between them.
  p.setPen(QPen(hot ? kOrange : kGreen, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(5, 19), QPointF(12, 19));
  p.drawLine(QPointF(9.5, 16.5), QPointF(12, 19));
  p.drawLine(QPointF(9.5, 21.5), QPointF(12, 19));
}

// Title-bar icons: a glyph, and for "in" a lit plate behind it.
QImage TitleIcon(bool in, bool close) {
  QImage image = Transparent(25, 18);
  QPainter p(&image);
  Antialias(p);
  if (in) {
    QLinearGradient plate(0, 0, 0, 18);
    const QColor c = close ? kRed : QColor(0x6a, 0x6a, 0x6a);
    plate.setColorAt(0, c.lighter(140));
    plate.setColorAt(1, c.darker(110));
    p.setPen(QPen(c.darker(160), 1));
    p.setBrush(plate);
    p.drawRoundedRect(QRectF(0.5, 0.5, 24, 17), 3, 3);
  }
  p.setPen(QPen(in ? Qt::white : QColor(0xd0, 0xd0, 0xd0), 2, Qt::SolidLine, Qt::SquareCap));
  if (close) {
    p.drawLine(QPointF(8.5, 5), QPointF(16.5, 13));
    p.drawLine(QPointF(8.5, 13), QPointF(16.5, 5));
  } else {
    p.drawLine(QPointF(8, 12.5), QPointF(17, 12.5));
  }
  return image;
}

// The row image of the source list: a small envelope on black, black being its transparent colour.
QImage ListImage() {
  QImage image(16, 16, QImage::Format_RGB888);
  image.fill(Qt::black);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);
  Envelope(p, QRectF(1, 3, 13, 10), QColor(0xfa, 0xe7, 0xa5), QColor(0x8a, 0x6a, 0x20));
  return image;
}

// The banners: a charcoal band, a message flowing into a store on the left, the product's name.
void BannerBackground(QPainter& p, const QSize& size) {
  QLinearGradient band(0, 0, 0, size.height());
  band.setColorAt(0, QColor(0x4a, 0x4a, 0x4a));
  band.setColorAt(0.45, QColor(0x2a, 0x2a, 0x2a));
  band.setColorAt(1, QColor(0x12, 0x12, 0x12));
  p.fillRect(QRect(QPoint(0, 0), size), band);
  // A faint sheen and an orange rule along the bottom edge.
  QLinearGradient sheen(0, 0, size.width(), 0);
  sheen.setColorAt(0, QColor(255, 255, 255, 28));
  sheen.setColorAt(0.6, QColor(255, 255, 255, 0));
  p.fillRect(QRect(0, 0, size.width(), size.height() / 2), sheen);
  p.fillRect(QRect(0, size.height() - 3, size.width(), 3), kOrange.darker(115));
}

void BannerEmblem(QPainter& p, const QPointF& at, qreal scale) {
  p.save();
  p.translate(at);
  p.scale(scale, scale);
  Envelope(p, QRectF(0, 8, 26, 18), kPaper, QColor(0x50, 0x50, 0x50));
  p.setPen(QPen(kOrange, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(31, 17), QPointF(41, 17));
  p.drawLine(QPointF(37, 12.5), QPointF(41.5, 17));
  p.drawLine(QPointF(37, 21.5), QPointF(41.5, 17));
  QLinearGradient body(46, 0, 64, 0);
  body.setColorAt(0, kGold.darker(125));
  body.setColorAt(0.5, kGold.lighter(125));
  body.setColorAt(1, kGold.darker(125));
  p.setPen(QPen(kGold.darker(180), 1));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(46, 6, 18, 24), 3, 3);
  p.setBrush(kGold.lighter(140));
  p.drawEllipse(QRectF(46, 3, 18, 7));
  p.restore();
}

// `emblemHeight` is the emblem's height in pixels, `titlePixels` the title's type size.
QImage Banner(int w, int h, const QString& title, const QString& line, qreal emblemHeight,
              int titlePixels) {
  QImage image(w, h, QImage::Format_RGB888);
  QPainter p(&image);
  Antialias(p);
  BannerBackground(p, image.size());
  const qreal scale = emblemHeight / 34.0;
  BannerEmblem(p, QPointF(14, (h - 3 - emblemHeight) / 2), scale);
  const qreal textLeft = 14 + 66 * scale + 12;
  QFont name(QStringLiteral("DejaVu Sans"));
  name.setPixelSize(titlePixels);
  name.setBold(true);
  p.setFont(name);
  p.setPen(Qt::white);
  p.drawText(QRectF(textLeft, h * 0.12, w - textLeft - 8, h * 0.48), Qt::AlignLeft | Qt::AlignBottom,
             title);
  QFont small(QStringLiteral("DejaVu Sans"));
  small.setPixelSize(12);
  p.setFont(small);
  p.setPen(kOrange.lighter(115));
  p.drawText(QRectF(textLeft, h * 0.62, w - textLeft - 8, h * 0.3), Qt::AlignLeft | Qt::AlignTop,
             line);
  return image;
}

// The program's icon: the banner's emblem (envelope, arrow, store) on a dark rounded plate.
QImage AppIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  Antialias(p);
  const qreal margin = size / 16.0;
  const QRectF plate(margin, margin, size - 2 * margin, size - 2 * margin);
  QLinearGradient band(0, plate.top(), 0, plate.bottom());
  band.setColorAt(0, QColor(0x4a, 0x4a, 0x4a));
  band.setColorAt(1, QColor(0x16, 0x16, 0x16));
  p.setPen(QPen(kOrange.darker(115), std::max(1.0, size / 32.0)));
  p.setBrush(band);
  p.drawRoundedRect(plate, size / 7.0, size / 7.0);
  // The emblem is 64 x 34 units; it fills most of the plate's width.
  const qreal scale = plate.width() * 0.84 / 64.0;
  BannerEmblem(p, QPointF(plate.center().x() - 32 * scale, plate.center().y() - 18 * scale), scale);
  return image;
}

struct Picture {
  int number;
  std::function<QImage()> draw;
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora-draw-pictures <output folder>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(out.path())) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  auto pair = [](int normal, int hot, int size, Drawing d) {
    return std::vector<Picture>{{normal, [=] { return Button(size, false, d); }},
                                {hot, [=] { return Button(size, true, d); }}};
  };
  std::vector<Picture> pictures = {
      {129, [] { return Banner(620, 80, QStringLiteral("Velmora MSG to PST Converter"),
                               QStringLiteral("Outlook message files into one personal folder store"),
                               56, 24); }},
      {202, [] { return Banner(395, 85, QStringLiteral("Velmora"),
                               QStringLiteral("MSG to PST Converter  \u00b7  version 1.0"), 50, 30); }},
      {161, [] { return TitleIcon(false, false); }},
      {162, [] { return TitleIcon(true, false); }},
      {149, [] { return TitleIcon(false, true); }},
      {150, [] { return TitleIcon(true, true); }},
      {190, [] { return ListImage(); }},
  };
  for (auto group : {pair(180, 181, 24, AddFiles), pair(176, 177, 24, RemoveFile),
                     pair(132, 133, 24, RemoveAll), pair(183, 182, 24, SearchFiles),
                     pair(154, 156, 24, HelpPicture), pair(151, 152, 24, ClosePicture),
                     pair(163, 164, 24, NextPicture), pair(136, 137, 24, StopPicture),
                     pair(143, 144, 24, BackPicture), pair(185, 184, 25, ConvertPicture)})
    pictures.insert(pictures.end(), group.begin(), group.end());

  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString folder = out.filePath(QStringLiteral("icons/%1x%1/apps").arg(size));
    const QString path = folder + QStringLiteral("/velmora-msg2pst.png");
    if (!QDir().mkpath(folder) || !AppIcon(size).save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  for (const Picture& picture : pictures) {
    const QString path = out.filePath(QString::number(picture.number) + QStringLiteral(".png"));
    if (!picture.draw().save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
