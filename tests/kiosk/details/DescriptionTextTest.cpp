#include "kiosk/details/DescriptionText.h"
#include "kiosk/widgets/InertText.h"
#include "tests/kiosk/details/DetailsFixture.h"

#include <QTextDocument>

#include <gtest/gtest.h>

using namespace kiosk;

namespace {

TEST(DescriptionTextTest, TheLengthOfTheTextWithoutTagsAndEntitiesTellsLongAndHtmlApart)
{
    struct Case {
        const char* what;
        QString description;
        bool isLong;
        bool isHtml;
    };
    // 900 characters of text in 5000 characters of markup: ten styled paragraphs.
    const QString markup = kiosktest::styledParagraphs();
    const QList<Case> cases = {
        { "1000 plain characters", QString(1000, QLatin1Char('a')), false, false },
        { "1001 plain characters", QString(1001, QLatin1Char('a')), true, false },
        { "900 characters in 5000 of HTML", markup, false, true },
        { "an entity only", QStringLiteral("Fish &amp; chips"), false, true },
        { "numeric entities", QStringLiteral("&#160;&#x00A0;"), false, true },
        { "a lone ampersand", QStringLiteral("Fish & chips"), false, false },
        { "empty", QString(), false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isLongDescription(c.description), c.isLong);
        EXPECT_EQ(isHtmlDescription(c.description), c.isHtml);
    }
    EXPECT_EQ(markup.size(), 5000);
    EXPECT_EQ(descriptionTextMeasure(markup).count(QLatin1Char('x')), 900);
}

TEST(DescriptionTextTest, FormatHtmlTurnsEmptyLinesIntoSpacesAndDropsFontFamilies)
{
    const QList<std::pair<QString, QString>> cases = {
        { QStringLiteral("<p>one<br />two</p>"), QStringLiteral("<p>one&nbsp;two</p>") },
        { QStringLiteral("<p>one<br/>two<br>three</p>"), QStringLiteral("<p>one<br/>two<br>three</p>") },
        { QStringLiteral("<span style=\"font-family:Arial, sans-serif; color:red;\">x</span>"),
          QStringLiteral("<span style=\" color:red;\">x</span>") },
        { QStringLiteral("<p style=\"font-family:A;font-family:B;\">x</p>"), QStringLiteral("<p style=\"\">x</p>") },
        { QStringLiteral("<p style=\"Font-Family:A;\">x</p>"), QStringLiteral("<p style=\"Font-Family:A;\">x</p>") },
    };
    for (const auto& [html, expected] : cases)
        EXPECT_EQ(formatHtml(html), expected) << html.toStdString();
}

// Text after a <link> or <meta> tag, closed or not, is drawn and read as plain text.
TEST(DescriptionTextTest, TextAfterALinkOrMetaTagIsKept)
{
    const QStringList cases = {
        QStringLiteral("<p>Before</p><link rel=\"stylesheet\" href=\"a.css\"><p>After</p>"),
        QStringLiteral("<html><head><meta charset=\"utf-8\"><link href=\"b.css\"></head><body>Before After</body></html>"),
        QStringLiteral("<p>Before</p><LINK HREF=x>After"),
        QStringLiteral("<p>Before</p><link href=x></link><p>After</p>"),
        QStringLiteral("<p>Before</p>\n<meta\n name=\"a\">After"),
    };
    for (const QString& html : cases) {
        SCOPED_TRACE(html.toStdString());
        EXPECT_TRUE(plainTextOfHtml(html).contains(QStringLiteral("After")));
        DescriptionBrowser browser;
        browser.setDescriptionHtml(html);
        EXPECT_TRUE(browser.toPlainText().contains(QStringLiteral("Before")));
        EXPECT_TRUE(browser.toPlainText().contains(QStringLiteral("After")));
    }
    EXPECT_EQ(withoutLinkAndMetaTags(QStringLiteral("<p>linkage <metadata>x</metadata></p><link href=\"c")),
              QStringLiteral("<p>linkage <metadata>x</metadata></p>"));
}

TEST(DescriptionTextTest, OnlyWholeWebAddressesAreOpenableLinks)
{
    const QList<std::pair<QString, bool>> cases = {
        { QStringLiteral("https://www.example.com/help?topic=install#top"), true },
        { QStringLiteral("http://example.org"), true },
        { QStringLiteral("ftp://example.com/file.zip"), false },
        { QStringLiteral("file:///etc/passwd"), false },
        { QStringLiteral("javascript:alert(1)"), false },
        { QStringLiteral("mailto:admin@example.com"), false },
        { QStringLiteral("https://example.com/a b"), false },
        { QStringLiteral("see https://example.com"), false },
    };
    for (const auto& [address, openable] : cases)
        EXPECT_EQ(isOpenableDescriptionLink(address), openable) << address.toStdString();
}

} // namespace
