#pragma once

// The action button with further entries: a main button (disabled without a main action) and a
// menu button that opens the entries. Every action passes the connection check first.

#include "kiosk/models/FilesetActionModel.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QPushButton;
class QToolButton;

namespace kiosk {

struct KioskTheme;

class SplitButton : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QList<SplitButtonModel> entries;
        QString label;
        std::optional<QString> icon;
        // Light: white background, dark text.
        bool secondaryStyle = false;
        std::function<void()> mainAction;
    };

    explicit SplitButton(Options options, QWidget* parent = nullptr);

    // The enabled main button's face, and its label's and icons' colours, in a style.
    struct Colors {
        QColor face;
        QColor text;
        QColor icon;
    };
    static Colors colors(const KioskTheme& theme, bool secondaryStyle);

    QPushButton* mainButton() const { return m_main; }
    QToolButton* menuButton() const { return m_menuButton; }
    // The entries' menu, made when it opens; null before.
    QMenu* menu() const { return m_menu; }

    // Opens the menu 36 pixels below the button.
    void openMenu();

signals:
    void menuOpened(QMenu* menu);

private:
    Options m_options;
    QPushButton* m_main;
    QToolButton* m_menuButton;
    QMenu* m_menu = nullptr;
};

// Whether the list is there and holds at least one element.
template <typename T>
bool isNotEmptyOrNull(const std::optional<QList<T>>& list)
{
    return list && !list->isEmpty();
}

} // namespace kiosk
