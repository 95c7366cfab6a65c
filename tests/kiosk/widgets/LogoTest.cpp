#include "kiosk/widgets/Logo.h"
#include "tests/kiosk/widgets/WidgetFixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

using namespace kiosk;

namespace {

const QByteArray kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#0465DA"/></svg>)";
const QByteArray kBrokenSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=";

class LogoTest : public kiosktest::WidgetFixture {
protected:
    void SetUp() override
    {
        WidgetFixture::SetUp();
        custom = bvtest::testPath(QStringLiteral("custom"));
        QDir().mkpath(custom);
        setenv(kKioskCustomDirVariable, QFile::encodeName(custom).constData(), 1);
    }

    void writeLogo(const QByteArray& bytes)
    {
        QFile file(custom + QStringLiteral("/logo_image"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    static UiSettingsModel named(const QString& fileName)
    {
        UiSettingsModel settings = defaultUiSettingsData();
        settings.kioskAppLogoFilename = fileName;
        return settings;
    }

    qsizetype refusals() const
    {
        qsizetype count = 0;
        for (const QString& line : log->lines())
            count += line.startsWith(QLatin1String("SEVERE [Logo] Cannot get logo: ")) ? 1 : 0;
        return count;
    }

    QString custom;
};

TEST_F(LogoTest, TheFileNamesExtensionDecidesSvgOrRaster)
{
    writeLogo(kSvg);
    Logo upper(named(QStringLiteral("Brand.SVG")), 42, home);
    EXPECT_EQ(upper.kind(), Logo::Kind::svg);
    EXPECT_EQ(upper.sizeHint(), QSize(84, 42));

    writeLogo(kiosktest::pngBytes());
    Logo png(named(QStringLiteral("brand.png")), 42, home);
    EXPECT_EQ(png.kind(), Logo::Kind::raster);
    EXPECT_EQ(png.sizeHint(), QSize(84, 42));

    // Not raster despite its name: drawn as SVG.
    writeLogo(kSvg);
    Logo misnamed(named(QStringLiteral("brand.png")), 42, home);
    EXPECT_EQ(misnamed.kind(), Logo::Kind::svg);
    EXPECT_EQ(refusals(), 0);
}

TEST_F(LogoTest, ABrokenSvgIsLoggedAndLeftEmpty)
{
    writeLogo(kBrokenSvg);
    Logo logo(named(QStringLiteral("brand.svg")), 42, home);
    EXPECT_EQ(logo.kind(), Logo::Kind::none);
    EXPECT_EQ(refusals(), 1);
}

TEST_F(LogoTest, NamesWithAPathAndLinksOutOfTheFolderAreRefused)
{
    const QString outside = bvtest::testPath(QStringLiteral("outside.png"));
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kiosktest::pngBytes());
    }
    writeLogo(kiosktest::pngBytes());
    for (const QString& name : { QStringLiteral("../x.png"), outside, QStringLiteral("sub/x.png"), QStringLiteral(".."),
                                 QStringLiteral(".") }) {
        SCOPED_TRACE(name.toStdString());
        log->clear();
        Logo logo(named(name), 42, home);
        EXPECT_EQ(logo.kind(), Logo::Kind::builtIn);
        EXPECT_EQ(refusals(), 1);
    }

    QFile::remove(custom + QStringLiteral("/logo_image"));
    ASSERT_TRUE(QFile::link(outside, custom + QStringLiteral("/logo_image")));
    log->clear();
    Logo linked(named(QStringLiteral("brand.png")), 42, home);
    EXPECT_EQ(linked.kind(), Logo::Kind::builtIn);
    EXPECT_EQ(refusals(), 1);
}

TEST_F(LogoTest, SettingsChooseTheSource)
{
    struct Case {
        const char* what;
        QString logoImage;
        QString fileName;
        Logo::Kind kind;
    };
    const QList<Case> cases = {
        { "no settings given", {}, {}, Logo::Kind::builtIn },
        { "inline raster", QString::fromLatin1(kiosktest::pngBytes().toBase64()), QStringLiteral("x.svg"), Logo::Kind::raster },
        { "inline svg", QString::fromLatin1(kSvg.toBase64()), {}, Logo::Kind::svg },
        { "inline neither", QString::fromLatin1(QByteArray("plain text").toBase64()), {}, Logo::Kind::none },
        { "path setting", QStringLiteral("path:/etc/passwd"), {}, Logo::Kind::loading },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UiSettingsModel settings = named(c.fileName);
        settings.logoImage = c.logoImage;
        Logo logo(std::string_view(c.what) == "no settings given" ? std::nullopt : std::optional(settings), 42, home);
        EXPECT_EQ(logo.kind(), c.kind);
    }
    Logo loading(std::optional(named({})), 42, home);
    EXPECT_EQ(loading.kind(), Logo::Kind::builtIn);
}

TEST_F(LogoTest, AMissingLogoFileFallsBackToTheBuiltInLogo)
{
    Logo logo(named(QStringLiteral("brand.png")), 42, home);
    EXPECT_EQ(logo.kind(), Logo::Kind::builtIn);
    EXPECT_EQ(refusals(), 1);
}

} // namespace
