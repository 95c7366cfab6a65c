// A top-level window in a process of its own, for the window-list tests: "--above" keeps it
// above the others. It stays until it is terminated.

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("window of a test"));
    if (app.arguments().contains(QStringLiteral("--above")))
        window.setWindowFlag(Qt::WindowStaysOnTopHint);
    window.resize(200, 100);
    window.show();
    return app.exec();
}
