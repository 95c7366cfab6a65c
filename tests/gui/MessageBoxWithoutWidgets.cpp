// Message boxes in a process without a widget application: each call of the list logs into the
// file given as the first argument and prints the button it returns.

#include "gui/BMessageBox.h"

#include "core/foundation/DLog.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    dlog_init(QString::fromLocal8Bit(argv[1]), INFO, false, "INSTALLER");
    const QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    const int results[] = {
        BMessageBox::question(nullptr, QStringLiteral("Question"), QStringLiteral("Quit now?"), buttons,
                              QMessageBox::Yes),
        BMessageBox::show(QMessageBox::Warning, nullptr, QStringLiteral("Warning"), QStringLiteral("Disk nearly full"),
                          QStringLiteral("informative"), QMessageBox::Ok, QMessageBox::Ok),
        BMessageBox::show(QMessageBox::Critical, nullptr, QStringLiteral("Critical"), QStringLiteral("Install failed"),
                          QString(), QMessageBox::Ok | QMessageBox::Retry, QMessageBox::Retry),
        BMessageBox::show(QMessageBox::Information, nullptr, QStringLiteral("Information"), QStringLiteral("Done"),
                          QString(), QMessageBox::Ok, QMessageBox::Ok),
        BMessageBox::show(QMessageBox::NoIcon, nullptr, QStringLiteral("Plain"), QStringLiteral("Text"), QString(),
                          QMessageBox::Close, QMessageBox::Close),
    };
    for (int result : results)
        std::printf("%d\n", result);
    return 0;
}
