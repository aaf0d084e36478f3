// The smallest Qt Widgets program with a window: one window, one label. The
// start-up benchmark measures Velcadi against it.

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello"));
    label.setWindowTitle(QStringLiteral("minimal"));
    label.show();
    return app.exec();
}
