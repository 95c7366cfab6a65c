#include "core/system/Translations.h"

#include "core/foundation/DLog.h"

#include "tests/core/system/SystemTestSupport.h"
#include "tests/support/FakeProcessExecutor.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Message {
    const char* context;
    const char* source;
    const char* translation;
};

class TranslationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = bvtest::testPath("translations");
        QDir().mkpath(m_folder);
        Translations::setTranslationFolderForTests(m_folder);
        startLog();
    }

    // A fresh log for the next call.
    void startLog()
    {
        m_log = bvtest::testPath(QStringLiteral("log/%1.log").arg(++m_logCount));
        dlog_init(m_log, INFO, false, "CLIENT");
    }

    // Compiles the messages into <folder>/<stem>.qm with the build's translation compiler.
    void writeQm(const QString& stem, const QString& language, const QList<Message>& messages)
    {
        QByteArray ts = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\""
            + language.toUtf8() + "\">\n";
        for (const Message& message : messages) {
            ts += QByteArray("<context><name>") + message.context + "</name><message><source>" + message.source
                + "</source><translation>" + message.translation + "</translation></message></context>\n";
        }
        ts += "</TS>\n";
        const QString tsPath = bvtest::testPath(QStringLiteral("ts/%1.ts").arg(stem));
        ASSERT_TRUE(bvtest::writeFile(tsPath, ts));
        QProcess lrelease;
        lrelease.start(QStringLiteral(BV_LRELEASE),
                       { QStringLiteral("-silent"), tsPath, QStringLiteral("-qm"), m_folder + QLatin1Char('/') + stem + ".qm" });
        ASSERT_TRUE(lrelease.waitForFinished(30000));
        ASSERT_EQ(lrelease.exitCode(), 0) << lrelease.readAllStandardError().toStdString();
    }

    QList<QByteArray> messages() const { return bvtest::logMessages(m_log); }

    // The names the search tried, in order: "Loading translation for" and "English (...)" lines.
    QList<QByteArray> namesTried() const
    {
        QList<QByteArray> names;
        for (const QByteArray& message : messages()) {
            if (message.startsWith("INFO|Loading translation for "))
                names.append(message.mid(int(strlen("INFO|Loading translation for "))));
            else if (message.startsWith("INFO|English ("))
                names.append("English " + message.mid(14, message.indexOf(')') - 14));
        }
        return names;
    }

    static QString running() { return QCoreApplication::translate("BV::MainController", "Running..."); }

    QString m_folder;
    QString m_log;
    int m_logCount = 0;
};

TEST_F(TranslationsTest, NamesTriedFromTheGivenLanguages)
{
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    const struct {
        QList<QString> languages;
        QList<QByteArray> tried;
        QString result;
    } cases[] = {
        // A language_script_territory name is followed by its language_territory form.
        { { "zh-Hant-TW", "fr-CA", "en-GB", "de" }, { "zh_Hant_TW", "zh_TW", "fr_CA", "English en_GB" }, "en_GB" },
        // Candidates are kept when repeated; a derived form only when not yet present.
        { { "de-DE", "de_DE", "zh-Hans-CN", "zh_CN", "en" },
          { "de_DE", "de_DE", "zh_Hans_CN", "zh_CN", "zh_CN", "English en" },
          "en" },
        { { "zh_Hans_CN", "zh-Hant-CN" }, { "zh_Hans_CN", "zh_CN", "zh_Hant_CN", "sv_SE" }, "" },
        // "en" is matched case-sensitively; the default locale's name comes last.
        { { "EN-us", "xx" }, { "EN_us", "xx", "sv_SE" }, "" },
    };
    for (const auto& c : cases) {
        startLog();
        EXPECT_EQ(Translations::loadTranslations(qApp, { QStringLiteral("nosuchunit") }, c.languages, true), c.result)
            << c.languages.join(' ').toStdString();
        EXPECT_EQ(namesTried(), c.tried) << c.languages.join(' ').toStdString();
    }
}

TEST_F(TranslationsTest, WithoutLanguagesTheDefaultsLocaleComesFirstThenTheUiLanguages)
{
    setenv("LANGUAGE", "de_DE:en_US", 1);
    bvtest::FakeProcessExecutor executor;
    executor.setOutput(QStringLiteral("/bin/sh"), "de_DE@currency=EUR\n");

    EXPECT_EQ(Translations::loadTranslations(qApp, { QStringLiteral("nosuchunit") }, {}, true), QStringLiteral("en_US"));
    const QList<QByteArray> tried = namesTried();
    ASSERT_GE(tried.size(), 3);
    EXPECT_EQ(tried.mid(0, 2), (QList<QByteArray> { "de_DE", "de_DE" }));
    EXPECT_EQ(tried.last(), "English en_US");
    for (const QByteArray& name : tried.mid(0, tried.size() - 1))
        EXPECT_TRUE(name.startsWith("de")) << name.toStdString();
    EXPECT_EQ(messages().first(), "INFO|Workaround on macOS : using de_DE first (from defaults read AppleLocale)");

    ASSERT_EQ(executor.calls().size(), 1);
    EXPECT_EQ(executor.calls()[0].program, QStringLiteral("/bin/sh"));
    EXPECT_EQ(executor.calls()[0].arguments, (QStringList { "-c", "defaults read -g AppleLocale" }));
    EXPECT_EQ(executor.calls()[0].timeoutMs, 5000);

    // With the built-in resources the toolkit's lookup finds client_de for de_DE.
    startLog();
    EXPECT_EQ(Translations::loadTranslations(qApp, { QStringLiteral("client") }, {}, true), QStringLiteral("de_DE"));
    EXPECT_EQ(messages(), (QList<QByteArray> {
                              "INFO|Workaround on macOS : using de_DE first (from defaults read AppleLocale)",
                              "INFO|Loading translation for de_DE",
                              "INFO|Loaded translation file from resources: :/translations/client_de_DE",
                              "INFO|All mandatory translation units for de_DE loaded ; loading additional Qt files",
                          }));
}

TEST_F(TranslationsTest, DebugLevelWritesTheDiagnosticsFirst)
{
    dlog_set_threshold(DEBUG);
    qputenv("LC_TIME", "fr_FR.UTF-8");
    qputenv("BV_SOME_TOKEN", "do-not-log-me");
    bvtest::FakeProcessExecutor executor;
    executor.setOutput(QStringLiteral("/bin/sh"), "fr_FR\n");
    EXPECT_EQ(Translations::loadTranslations(qApp, { QStringLiteral("client") }, { "fr" }, true), QStringLiteral("fr"));

    QList<QByteArray> heads;
    for (const QByteArray& message : messages())
        heads.append(message.left(message.indexOf(" :") > 0 ? message.indexOf(" :") : message.size()));
    ASSERT_GE(heads.size(), 9);
    EXPECT_EQ(heads.mid(0, 9), (QList<QByteArray> {
                                   "DEBUG|----- Translation debug ----- ",
                                   "DEBUG|-1. uiLanguages",
                                   "DEBUG|-2. QLocale().uiLanguages()",
                                   "DEBUG|-3. QLocale::system()",
                                   "DEBUG|-4. QProcessEnvironment::systemEnvironment().toStringList()",
                                   "DEBUG|-5. defaults read -g AppleLocale = fr_FR\n",
                                   "DEBUG|-6. defaults read -g AppleLanguages = fr_FR\n",
                                   "DEBUG|-7. defaults read -g = fr_FR\n",
                                   "DEBUG|----- Translation end debug ----- ",
                               }));
    EXPECT_EQ(messages()[1], "DEBUG|-1. uiLanguages :\n  fr");
    // Only the locale variables of the environment are logged.
    EXPECT_TRUE(messages()[4].contains("LC_TIME=fr_FR.UTF-8"));
    EXPECT_FALSE(messages()[4].contains("do-not-log-me"));
    QStringList scripts;
    for (const auto& call : executor.calls())
        scripts.append(call.arguments.value(1));
    EXPECT_EQ(scripts, (QStringList { "defaults read -g AppleLocale", "defaults read -g AppleLanguages", "defaults read -g" }));
}

// The daemon loads its translations before it opens its log: no command runs for lines that
// would go nowhere.
TEST_F(TranslationsTest, WithoutAnOpenLogTheDiagnosticsRunNoCommand)
{
    const QString folder = bvtest::testPath(QStringLiteral("not-a-log-file"));
    ASSERT_TRUE(QDir().mkpath(folder));
    dlog_init(folder, DEBUG, false, "CLIENT");
    bvtest::FakeProcessExecutor executor;
    executor.setOutput(QStringLiteral("/bin/sh"), "fr_FR\n");
    EXPECT_EQ(Translations::loadTranslations(qApp, { QStringLiteral("client") }, { "fr" }, true), QStringLiteral("fr"));
    EXPECT_TRUE(executor.calls().isEmpty());
}

TEST_F(TranslationsTest, ScriptAndTerritoryNameFallsBackToTheTerritoryForm)
{
    EXPECT_EQ(Translations::loadTranslations(qApp, { QStringLiteral("client") }, { "zh-Hant-TW" }, true),
              QStringLiteral("zh_TW"));
    EXPECT_EQ(messages(), (QList<QByteArray> {
                              "INFO|Loading translation for zh_Hant_TW",
                              "INFO|Could not find translation file: client_zh_Hant_TW",
                              "FATAL|Not all mandatory translation units for zh_Hant_TW could be loaded ; ignoring this language",
                              "INFO|Loading translation for zh_TW",
                              "INFO|Loaded translation file from resources: :/translations/client_zh_TW",
                              "INFO|All mandatory translation units for zh_TW loaded ; loading additional Qt files",
                          }));
}

TEST_F(TranslationsTest, EnglishFirstLoadsNothingNotEvenTheQtUnits)
{
    writeQm("client_en_GB", "en_GB", { { "BV::MainController", "Running...", "Running along..." } });
    writeQm("qtbase_en_GB", "en_GB", { { "QPlatformTheme", "Cancel", "Stop it" } });
    EXPECT_EQ(Translations::loadTranslations(qApp, { QStringLiteral("client") }, { "en-GB", "fr" }, false),
              QStringLiteral("en_GB"));
    EXPECT_EQ(messages(), QList<QByteArray> { "INFO|English (en_GB) does not require translation as it's default." });
    EXPECT_EQ(running(), QStringLiteral("Running..."));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

TEST_F(TranslationsTest, FileOnDiskWinsOverTheBuiltInResource)
{
    writeQm("client_fr", "fr", { { "BV::MainController", "Running...", "En cours..." } });
    EXPECT_EQ(Translations::loadTranslations(qApp, { QStringLiteral("client") }, { "fr-FR" }, true),
              QStringLiteral("fr_FR"));
    EXPECT_TRUE(messages().contains("INFO|Loaded translation file from disk: " + m_folder.toUtf8() + "/client_fr_FR"));
    EXPECT_EQ(running(), QStringLiteral("En cours..."));

    Translations::unloadTranslations();
    EXPECT_EQ(running(), QStringLiteral("Running..."));
}

TEST_F(TranslationsTest, LanguageMissingOneMandatoryUnitInstallsNoneOfIt)
{
    writeQm("client_de", "de", { { "BV::MainController", "Running...", "L\xc3\xa4uft..." } });
    writeQm("extra_fr", "fr", { { "Extra", "Hello", "Bonjour" } });
    EXPECT_EQ(Translations::loadTranslations(qApp, { QStringLiteral("client"), QStringLiteral("extra") }, { "de", "fr" }, true),
              QStringLiteral("fr"));
    EXPECT_EQ(messages(), (QList<QByteArray> {
                              "INFO|Loading translation for de",
                              "INFO|Loaded translation file from disk: " + m_folder.toUtf8() + "/client_de",
                              "INFO|Could not find translation file: extra_de",
                              "FATAL|Not all mandatory translation units for de could be loaded ; ignoring this language",
                              "INFO|Loading translation for fr",
                              "INFO|Loaded translation file from resources: :/translations/client_fr",
                              "INFO|Loaded translation file from disk: " + m_folder.toUtf8() + "/extra_fr",
                              "INFO|All mandatory translation units for fr loaded ; loading additional Qt files",
                          }));
    // The German client unit was loaded and dropped; the French resource has no text for it.
    EXPECT_EQ(running(), QStringLiteral("Running..."));
    EXPECT_EQ(QCoreApplication::translate("Extra", "Hello"), QStringLiteral("Bonjour"));
}

TEST_F(TranslationsTest, QtUnitsAreAddedUnlessLeftOut)
{
    writeQm("client_fr", "fr", { { "BV::MainController", "Running...", "En cours..." } });
    writeQm("qtbase_fr", "fr", { { "QPlatformTheme", "Cancel", "Annuler" } });
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };

    EXPECT_EQ(Translations::loadTranslations(qApp, { QStringLiteral("client") }, { "fr" }, false), QStringLiteral("fr"));
    EXPECT_EQ(cancel(), QStringLiteral("Annuler"));
    EXPECT_EQ(running(), QStringLiteral("En cours..."));
    const QList<QByteArray> loaded = messages();
    EXPECT_TRUE(loaded.contains("INFO|Loaded translation file from disk: " + m_folder.toUtf8() + "/qtbase_fr"));
    EXPECT_TRUE(loaded.contains("INFO|Could not find translation file: qtwebsockets_fr"));

    // A second call first removes what the first installed.
    startLog();
    EXPECT_EQ(Translations::loadTranslations(qApp, { QStringLiteral("client") }, { "fr" }, true), QStringLiteral("fr"));
    EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
    EXPECT_EQ(running(), QStringLiteral("En cours..."));
    for (const QByteArray& message : messages())
        EXPECT_FALSE(message.contains("qtbase")) << message.toStdString();
}

TEST_F(TranslationsTest, NoUnitsMeansEveryLanguageIsComplete)
{
    EXPECT_EQ(Translations::loadTranslations(qApp, {}, { "ja" }, true), QStringLiteral("ja"));
    EXPECT_EQ(messages(), (QList<QByteArray> {
                              "INFO|Loading translation for ja",
                              "INFO|All mandatory translation units for ja loaded ; loading additional Qt files",
                          }));
}

} // namespace
