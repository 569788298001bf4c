// Build-time helper: writes the application icon at the sizes that desktop icon themes look for.
//
//   icon-sizes SOURCE.png OUTDIR NAME SIZE...
//
// writes OUTDIR/<size>x<size>/apps/NAME.png for each SIZE, the layout of share/icons/hicolor.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    // Five counts the program name, the three fixed arguments and at least one size.
    if (argc < 5) {
        std::fputs("usage: icon-sizes SOURCE.png OUTDIR NAME SIZE...\n", stderr);
        return 2;
    }
    const QString sourcePath = QString::fromLocal8Bit(argv[1]);
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);

    const QImage source(sourcePath);
    if (source.isNull()) {
        std::fprintf(stderr, "icon-sizes: cannot read %s\n", argv[1]);
        return 1;
    }
    for (int i = 4; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        // toInt clears ok for text such as "48px". Sizes are checked one by one, so those before a
        // bad one have already been written when the program stops.
        if (!ok || size <= 0 || size > 1024) {
            std::fprintf(stderr, "icon-sizes: bad size %s\n", argv[i]);
            return 2;
        }
        // Both %2 marks take the same number, so size 48 gives OUTDIR/48x48/apps.
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
        if (!QDir().mkpath(dir)) {
            std::fprintf(stderr, "icon-sizes: cannot create %s\n", qPrintable(dir));
            return 1;
        }
        // Each size is scaled from the source, not from the previous result, so losses do not add
        // up. The aspect ratio is kept: a 200x100 source at size 48 becomes 48x24.
        const QImage scaled =
            source.convertToFormat(QImage::Format_ARGB32)
                .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QString path = dir + "/" + name + ".png";
        if (!scaled.save(path, "PNG")) {
            std::fprintf(stderr, "icon-sizes: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
