// The yardstick for start-up time: a Qt Widgets window shaped like ours (a splitter with a
// 30-row tree on the left and a label on the right), built and shown the plain way.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSplitter>
#include <QTreeWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("startup-minimal");
    auto* split = new QSplitter(Qt::Horizontal);
    auto* tree = new QTreeWidget;
    tree->setHeaderHidden(true);
    for (int i = 0; i < 30; ++i) {
        tree->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("Row %1").arg(i)}));
    }
    split->addWidget(tree);
    split->addWidget(new QLabel("Content"));
    window.setCentralWidget(split);
    window.resize(1000, 800);
    window.show();
    return app.exec();
}
