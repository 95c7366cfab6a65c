#pragma once

// The messages of screens that cannot show their data: the yellow warning box, the banner of a
// missing connection, and the failed-to-load message.

#include "kiosk/api/ServerApi.h"

#include <QFrame>
#include <QString>
#include <QWidget>

class QLabel;

namespace kiosk {

// A warning icon and a wrapping text in a yellow box.
class YellowErrorMessage : public QFrame {
public:
    explicit YellowErrorMessage(const QString& text, QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* m_text;
};

// The yellow box with the client text when the kiosk does not reach the daemon, else with the
// server text.
class NoConnectionMessage : public YellowErrorMessage {
public:
    explicit NoConnectionMessage(ConnectionStatus status, QWidget* parent = nullptr);
};

// Centred: an icon, "Failed to load data" and, unless the kiosk does not reach the daemon, the
// two lines on the server connection.
class FailedToLoadData : public QWidget {
public:
    explicit FailedToLoadData(ConnectionStatus status, QWidget* parent = nullptr);

    QString title() const;
    // The two lines, empty when they are not shown.
    QStringList detailLines() const;

private:
    QLabel* m_title;
    QList<QLabel*> m_lines;
};

} // namespace kiosk
