#include "gui/TallowStyle.h"

#include "gui/StyledTreeView.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Screenshot.h"
#include "tests/support/XvfbServer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

using kit::CheckState;
using kit::ColorRole;
using kit::FocusState;
using kit::MouseState;
using kit::Status;

// A style of its own for each test, on a light system unless the test says otherwise.
class TallowStyleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ColorSchemeSource::instance().setColorScheme(ColorScheme::Light);
        BVNativeWindowTools::clearRecordedAppearances();
    }
    void TearDown() override
    {
        TallowStyle::setThemeFileOverride(TallowStyle::Dark, {});
        TallowStyle::setThemeFileOverride(TallowStyle::Light, {});
    }
    QColor key(const TallowStyle& style, const char* name) { return style.theme().color(QLatin1String(name)); }
};

TEST_F(TallowStyleTest, AutomaticModeFollowsTheSystemScheme)
{
    ColorSchemeSource::instance().setColorScheme(ColorScheme::Dark);
    TallowStyle style;
    EXPECT_EQ(style.mode(), TallowStyle::Automatic);
    EXPECT_EQ(style.actualMode(), TallowStyle::Dark);
    EXPECT_EQ(key(style, "backgroundColorMain1"), QColor(0x20, 0x20, 0x23));
    QSignalSpy changed(&style, &TallowStyle::actualModeChanged);

    ColorSchemeSource::instance().setColorScheme(ColorScheme::Light);
    ColorSchemeSource::instance().setColorScheme(ColorScheme::Light);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<TallowStyle::Mode>(), TallowStyle::Light);
    EXPECT_EQ(key(style, "backgroundColorMain1"), QColor(0xff, 0xff, 0xff));
    // An undetermined scheme counts as light.
    ColorSchemeSource::instance().setColorScheme(ColorScheme::Unknown);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(TallowStyleTest, ARequestedModeWinsOverTheSystemAndIsAppliedOnce)
{
    TallowStyle style;
    ASSERT_EQ(style.actualMode(), TallowStyle::Light);
    QSignalSpy requested(&style, &TallowStyle::_modeChanged);
    QSignalSpy actual(&style, &TallowStyle::actualModeChanged);

    style.setMode(TallowStyle::Dark);
    EXPECT_EQ(style.actualMode(), TallowStyle::Dark);
    EXPECT_EQ(BVNativeWindowTools::recordedAppearances(), QStringList{QStringLiteral("NSAppearanceNameDarkAqua")});
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).value<TallowStyle::Mode>(), TallowStyle::Dark);
    EXPECT_EQ(actual.count(), 1);

    style.setMode(TallowStyle::Dark);
    ColorSchemeSource::instance().setColorScheme(ColorScheme::Dark);
    ColorSchemeSource::instance().setColorScheme(ColorScheme::Light);
    EXPECT_EQ(requested.count(), 1);
    EXPECT_EQ(actual.count(), 1);
    EXPECT_EQ(BVNativeWindowTools::recordedAppearances().size(), 1);

    style.setMode(TallowStyle::Automatic);
    EXPECT_EQ(style.actualMode(), TallowStyle::Light);
    EXPECT_EQ(BVNativeWindowTools::recordedAppearances().last(), QString());
}

TEST_F(TallowStyleTest, BothThemesLoadWithEveryKey)
{
    for (const char* file : {":/themes/light.json", ":/themes/dark.json"}) {
        initGuiLibResources();
        QString error;
        const std::optional<kit::Theme> theme = kit::Theme::fromFile(QLatin1String(file), &error);
        ASSERT_TRUE(theme.has_value()) << file << " " << error.toStdString();
        EXPECT_EQ(theme->version, QStringLiteral("16.0.0"));
        EXPECT_FALSE(theme->author.isEmpty());
        for (const QString& name : kit::Theme::colorKeys())
            EXPECT_TRUE(theme->color(name).isValid()) << file << " " << name.toStdString();
    }
    EXPECT_EQ(kit::Theme::colorKeys().size(), 65);
}

TEST_F(TallowStyleTest, AMissingOrBrokenThemeKeepsThePreviousOne)
{
    QTemporaryDir dir;
    auto write = [&](const char* name, const QByteArray& content) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    };
    // One colour only, not JSON, and too large.
    const QString broken = write("broken.json", "{\"meta\": {}, \"backgroundColorMain1\": \"#000000\"}");
    const QString notJson = write("text.json", "not json");
    const QString big = write("big.json", QByteArray(kit::Theme::kMaxFileSize + 1, ' '));

    for (const QString& path : {dir.filePath(QStringLiteral("missing.json")), broken, notJson, big, dir.path()}) {
        TallowStyle style;
        const QColor before = key(style, "backgroundColorMain1");
        QSignalSpy actual(&style, &TallowStyle::actualModeChanged);
        TallowStyle::setThemeFileOverride(TallowStyle::Dark, path);
        bvtest::LogCapture log(FATAL);
        style.setMode(TallowStyle::Dark);
        EXPECT_EQ(style.actualMode(), TallowStyle::Dark);
        EXPECT_EQ(key(style, "backgroundColorMain1"), before) << path.toStdString();
        EXPECT_EQ(actual.count(), 0);
        EXPECT_TRUE(log.text().contains(("Reading the JSON theme " + path).toUtf8())) << path.toStdString();
    }
}

TEST_F(TallowStyleTest, LabelsByTheStartOfTheirName)
{
    auto* style = new TallowStyle;
    QApplication::setStyle(style);
    QLabel warning;
    warning.setObjectName(QStringLiteral("lWarningDisk"));
    QLabel inner;
    inner.setObjectName(QStringLiteral("xlWarning"));
    QLabel tip;
    tip.setObjectName(QStringLiteral("lTipText"));
    for (QLabel* label : {&warning, &inner, &tip})
        style->polish(label);
    const QColor error = key(*style, "statusColorError");
    EXPECT_EQ(warning.palette().color(warning.foregroundRole()), error);
    EXPECT_NE(inner.palette().color(inner.foregroundRole()), error);
    EXPECT_EQ(tip.foregroundRole(), QPalette::BrightText);
    EXPECT_EQ(inner.foregroundRole(), QPalette::WindowText);
}

TEST_F(TallowStyleTest, SwitchToolTips)
{
    TallowStyle style;
    struct Case {
        bool tristate;
        QString own;
        QString unchecked;
        QString unset;
        QString checked;
    };
    const Case cases[] = {
        {true, QString(), QStringLiteral("Disabled"), QStringLiteral("Not set"), QStringLiteral("Enabled")},
        {true, QStringLiteral("Share usage data"), QStringLiteral("Share usage data"),
         QStringLiteral("Share usage data"), QStringLiteral("Share usage data")},
        {false, QString(), QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        kit::Switch toggle;
        toggle.setTristate(c.tristate);
        toggle.setToolTip(c.own);
        toggle.setStyle(&style);
        style.polish(&toggle);
        EXPECT_TRUE(toggle.useAccessibilitySymbols());
        EXPECT_EQ(toggle.toolTip(), c.unchecked);
        toggle.setCheckState(Qt::PartiallyChecked);
        EXPECT_EQ(toggle.toolTip(), c.unset);
        toggle.setCheckState(Qt::Checked);
        EXPECT_EQ(toggle.toolTip(), c.checked);
        // Polishing again adds no second rule.
        style.polish(&toggle);
        toggle.setCheckState(Qt::Unchecked);
        EXPECT_EQ(toggle.toolTip(), c.unchecked);
    }
}

TEST_F(TallowStyleTest, SizesAndMetrics)
{
    TallowStyle style;
    struct Case {
        QSize contents;
        QSize result;
    };
    for (const Case& c : {Case{QSize(100, 18), QSize(100, 24)}, Case{QSize(100, 30), QSize(100, 30)}})
        EXPECT_EQ(style.sizeFromContents(QStyle::CT_ItemViewItem, nullptr, c.contents), c.result);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_SplitterWidth), 8);
    EXPECT_EQ(style.styleHint(QStyle::SH_LineEdit_PasswordMaskDelay), 0);
    EXPECT_EQ(style.styleHint(QStyle::SH_FormLayoutLabelAlignment), int(Qt::AlignRight));
    EXPECT_EQ(style.styleHint(QStyle::SH_ProgressDialog_TextLabelAlignment), int(Qt::AlignCenter));
}

TEST_F(TallowStyleTest, ColourHooks)
{
    TallowStyle style;
    const TallowStyle::ModeInfo light = TallowStyle::styleModeMap().value(TallowStyle::Light);
    QWidget plain;
    QWidget highlighted;
    highlighted.setProperty("searchHighlight", true);
    QWidget selected;
    selected.setProperty("selected", true);
    QWidget failing;
    failing.setProperty("status", QStringLiteral("4"));
    struct Case {
        const char* hook;
        std::function<QColor()> call;
        QColor expected;
    };
    auto k = [&](const char* name) { return key(style, name); };
    const Case cases[] = {
        {"textField success", [&] { return style.textFieldBackgroundColor(MouseState::Normal, Status::Success); },
         k("statusColorSuccess")},
        {"textField warning", [&] { return style.textFieldBackgroundColor(MouseState::Normal, Status::Warning); },
         k("statusColorWarning")},
        {"textField error", [&] { return style.textFieldBackgroundColor(MouseState::Normal, Status::Error); },
         light.errorFieldBackground},
        {"toolButton primary hovered",
         [&] { return style.toolButtonBackgroundColor(MouseState::Hovered, ColorRole::Primary); },
         k("primaryColorHovered")},
        {"toolButton primary transparent",
         [&] { return style.toolButtonBackgroundColor(MouseState::Transparent, ColorRole::Primary); },
         k("primaryColorDisabled")},
        {"toolButton primary normal",
         [&] { return style.toolButtonBackgroundColor(MouseState::Normal, ColorRole::Primary); }, k("primaryColor")},
        {"toolButton secondary hovered",
         [&] { return style.toolButtonBackgroundColor(MouseState::Hovered, ColorRole::Secondary); },
         k("neutralColor")},
        {"toolButton secondary normal",
         [&] { return style.toolButtonBackgroundColor(MouseState::Normal, ColorRole::Secondary); },
         k("neutralColorHovered")},
        {"toolButton secondary disabled",
         [&] { return style.toolButtonBackgroundColor(MouseState::Disabled, ColorRole::Secondary); },
         k("neutralColorTransparent")},
        {"label search highlight", [&] { return style.labelForegroundColor(MouseState::Normal, &highlighted); },
         light.searchHighlight},
        {"label selected", [&] { return style.labelForegroundColor(MouseState::Normal, &selected); },
         k("primaryColorForeground")},
        {"comboBox search highlight",
         [&] { return style.comboBoxTextColor(MouseState::Normal, Status::Default, &highlighted); },
         light.searchHighlight},
        {"groupBox", [&] { return style.groupBoxBackgroundColor(MouseState::Normal); }, light.groupBackground},
        {"groupBox disabled", [&] { return style.groupBoxBackgroundColor(MouseState::Disabled); },
         k("neutralColorTransparent")},
        {"button error normal", [&] { return style.buttonBackgroundColor(MouseState::Normal, ColorRole::Primary, &failing); },
         k("statusColorError")},
        {"button error hovered",
         [&] { return style.buttonBackgroundColor(MouseState::Hovered, ColorRole::Primary, &failing); },
         k("statusColorErrorHovered")},
        {"button error pressed",
         [&] { return style.buttonBackgroundColor(MouseState::Pressed, ColorRole::Primary, &failing); },
         k("statusColorErrorPressed")},
        {"button error disabled",
         [&] { return style.buttonBackgroundColor(MouseState::Disabled, ColorRole::Primary, &failing); },
         k("statusColorErrorDisabled")},
        {"button without status",
         [&] { return style.buttonBackgroundColor(MouseState::Normal, ColorRole::Primary, &plain); },
         k("primaryColor")},
        {"frame border", [&] { return style.frameBorderColor(); }, k("borderColor")},
        {"groove disabled", [&] { return style.switchGrooveColor(MouseState::Disabled, CheckState::Checked); },
         k("backgroundColorMain1")},
        {"groove checked", [&] { return style.switchGrooveColor(MouseState::Normal, CheckState::Checked); },
         k("primaryColor")},
        {"groove unset pressed", [&] { return style.switchGrooveColor(MouseState::Pressed, CheckState::Indeterminate); },
         k("backgroundColorMain3")},
        {"groove unset", [&] { return style.switchGrooveColor(MouseState::Normal, CheckState::Indeterminate); },
         k("backgroundColorMain1")},
        {"groove off", [&] { return style.switchGrooveColor(MouseState::Normal, CheckState::NotChecked); },
         light.switchOffGroove},
        {"groove border focused",
         [&] { return style.switchGrooveBorderColor(MouseState::Hovered, FocusState::Focused, CheckState::Checked); },
         k("primaryColor")},
        {"groove border hovered",
         [&] { return style.switchGrooveBorderColor(MouseState::Hovered, FocusState::NotFocused, CheckState::Checked); },
         k("borderColorHovered")},
        {"groove border disabled",
         [&] { return style.switchGrooveBorderColor(MouseState::Disabled, FocusState::NotFocused, CheckState::Checked); },
         k("borderColorDisabled")},
        {"handle unset pressed", [&] { return style.switchHandleColor(MouseState::Pressed, CheckState::Indeterminate); },
         k("secondaryColorPressed")},
        {"handle unset", [&] { return style.switchHandleColor(MouseState::Normal, CheckState::Indeterminate); },
         k("secondaryColor")},
        {"handle checked hovered", [&] { return style.switchHandleColor(MouseState::Hovered, CheckState::Checked); },
         k("primaryColorForegroundHovered")},
        {"handle off disabled", [&] { return style.switchHandleColor(MouseState::Disabled, CheckState::NotChecked); },
         k("primaryColorForegroundDisabled")},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.expected.isValid()) << c.hook;
        EXPECT_EQ(c.call(), c.expected) << c.hook;
    }
    EXPECT_EQ(style.widgetStatus(&failing), Status::Error);
    EXPECT_EQ(style.widgetStatus(&plain), Status::Default);
    EXPECT_EQ(style.widgetStatus(nullptr), Status::Default);
}

TEST_F(TallowStyleTest, AModelBackgroundShowsUnlessHoveredOrSelected)
{
    TallowStyle style;
    QStandardItemModel model;
    model.appendRow(new QStandardItem(QStringLiteral("coloured")));
    model.appendRow(new QStandardItem(QStringLiteral("plain")));
    model.item(0)->setBackground(QColor(1, 2, 3));
    const QModelIndex coloured = model.index(0, 0);
    const QModelIndex plain = model.index(1, 0);
    auto colour = [&](MouseState mouse, kit::SelectionState selection, const QModelIndex& index) {
        return style.listItemBackgroundColor(mouse, selection, FocusState::NotFocused, kit::ActiveState::Active, index,
                                             nullptr);
    };
    EXPECT_EQ(colour(MouseState::Normal, kit::SelectionState::NotSelected, coloured), QColor(1, 2, 3));
    EXPECT_NE(colour(MouseState::Hovered, kit::SelectionState::NotSelected, coloured), QColor(1, 2, 3));
    EXPECT_EQ(colour(MouseState::Normal, kit::SelectionState::Selected, coloured), key(style, "primaryColor"));
    EXPECT_EQ(colour(MouseState::Normal, kit::SelectionState::NotSelected, plain), key(style, "neutralColorTransparent"));
}

TEST_F(TallowStyleTest, TheCapsLockPictureShowsOnlyWithFocusAndCapsLock)
{
    auto* style = new TallowStyle;
    QApplication::setStyle(style);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* password = new QLineEdit(&window);
    password->setEchoMode(QLineEdit::Password);
    auto* other = new QLineEdit(&window);
    layout->addWidget(password);
    layout->addWidget(other);
    window.resize(240, 80);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::Paint;
            return false;
        }
    } paints;
    password->installEventFilter(&paints);

    auto picture = [&] { return password->grab().toImage(); };
    other->setFocus();
    KeyboardState::setCapsLockForTests(true);
    const QImage unfocused = picture();
    password->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(password->hasFocus());
    KeyboardState::setCapsLockForTests(false);
    const QImage off = picture();

    paints.count = 0;
    KeyboardState::setCapsLockForTests(true);
    QApplication::processEvents();
    EXPECT_GE(paints.count, 1);
    const QImage on = picture();
    // Where the picture goes: the right end of the field, away from the text.
    const int side = TallowStyle::kCapsLockPictureSize;
    const QRect area(off.width() - off.height() / 2 - side, (off.height() - side) / 2, side, side);
    EXPECT_NE(on.copy(area), off.copy(area));
    EXPECT_EQ(unfocused.copy(area), off.copy(area));

    // A Caps Lock key repaints the field at once.
    paints.count = 0;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier);
    QApplication::sendEvent(password, &press);
    QApplication::processEvents();
    EXPECT_GE(paints.count, 1);
    KeyboardState::setCapsLockForTests(std::nullopt);
}

TEST_F(TallowStyleTest, TheBundleIconComesFromInfoPlist)
{
    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("Agent.app"));
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents/Resources")));
    QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIconFile</key><string>Agent</string></dict></plist>\n");
    plist.close();
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor(0x10, 0x6e, 0xf9));
    ASSERT_TRUE(image.save(bundle + QStringLiteral("/Contents/Resources/Agent.icns"), "ICNS"));

    const QIcon icon = ImageTools::IconForApplication(bundle + QStringLiteral("/Contents/MacOS"));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixmap(64, 64).toImage().pixelColor(10, 10), QColor(0x10, 0x6e, 0xf9));
    EXPECT_TRUE(ImageTools::IconForApplication(dir.path()).isNull());
}

// A window of every kind of widget the style changes.
struct SampleWindow {
    QStandardItemModel model;
    QWidget window;

    SampleWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        auto* view = new StyledTreeView(&window);
        for (const char* name : {"Mail", "Notes", "Editor"})
            model.appendRow(new QStandardItem(QLatin1String(name)));
        model.setHorizontalHeaderLabels({QStringLiteral("Application")});
        view->setModel(&model);
        layout->addWidget(view);
        for (Qt::CheckState state : {Qt::Unchecked, Qt::PartiallyChecked, Qt::Checked}) {
            auto* toggle = new kit::Switch(&window);
            toggle->setTristate(true);
            toggle->setCheckState(state);
            toggle->setText(QStringLiteral("Switch %1").arg(int(state)));
            layout->addWidget(toggle);
        }
        auto* warning = new QLabel(QStringLiteral("The disk is nearly full"), &window);
        warning->setObjectName(QStringLiteral("lWarningDisk"));
        layout->addWidget(warning);
        auto* password = new QLineEdit(&window);
        password->setEchoMode(QLineEdit::Password);
        password->setText(QStringLiteral("secret"));
        layout->addWidget(password);
        window.resize(360, 360);
    }
};

TEST_F(TallowStyleTest, ScreenshotsInLightAndDarkUnderXvfb)
{
    // This test process runs on the offscreen platform; the screenshots are taken in a child
    // process of the same program on the X server.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        QString error;
        EXPECT_TRUE(bvtest::rerunTestUnderXvfb(error)) << error.toStdString();
        return;
    }
    auto* style = new TallowStyle;
    QApplication::setStyle(style);
    SampleWindow sample;
    sample.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sample.window));
    QImage pictures[2];
    int i = 0;
    for (TallowStyle::Mode mode : {TallowStyle::Light, TallowStyle::Dark}) {
        style->setMode(mode);
        QApplication::processEvents();
        const QString name = QStringLiteral("tallow-style-%1").arg(TallowStyle::styleModeMap().value(mode).name);
        const QSize size = bvtest::saveScreenshot(sample.window, name);
        EXPECT_EQ(size, sample.window.size() * sample.window.devicePixelRatio());
        pictures[i] = QImage(QDir(bvtest::screenshotFolder()).filePath(name + QStringLiteral(".png")));
        EXPECT_EQ(pictures[i].size(), size);
        ++i;
    }
    EXPECT_NE(pictures[0], pictures[1]);
}

} // namespace
