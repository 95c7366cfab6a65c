// The kiosk's languages: the choice of the locale, the picking rule and the five texts with
// arguments.

#include "kiosk/l10n/Translate.h"

#include <QObject>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kiosk;

namespace {

TEST(TranslateTest, TheDeviceLocaleResolvesToASupportedOneOrToEnglish)
{
    const struct {
        std::optional<QString> device;
        QString resolved;
        Translate::Kind kind;
    } cases[] = {
        { QStringLiteral("fr_CA"), QStringLiteral("fr"), Translate::Kind::french },
        { QStringLiteral("de-Latn-DE"), QStringLiteral("de_Latn"), Translate::Kind::german },
        { QStringLiteral("de_DE.UTF-8"), QStringLiteral("de"), Translate::Kind::german },
        { QStringLiteral("en_US"), QStringLiteral("en"), Translate::Kind::english },
        { QStringLiteral("EN"), QStringLiteral("en"), Translate::Kind::english },
        { QStringLiteral("es_ES"), QStringLiteral("en"), Translate::Kind::english },
        { QStringLiteral("iw_IL"), QStringLiteral("en"), Translate::Kind::english },
        { QStringLiteral(""), QStringLiteral("en"), Translate::Kind::english },
        { std::nullopt, QStringLiteral("en"), Translate::Kind::english },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.value_or(QStringLiteral("<none>")).toStdString());
        std::optional<KioskLocale> device;
        if (c.device)
            device = KioskLocale::fromName(*c.device);
        const KioskLocale resolved = resolveLocale(device);
        EXPECT_EQ(resolved.name(), c.resolved);
        const TranslateDelegate delegate;
        ASSERT_TRUE(delegate.isSupported(resolved));
        EXPECT_EQ(delegate.load(resolved)->kind(), c.kind);
    }
    EXPECT_EQ(KioskLocale::fromName(QStringLiteral("iw_IL")).languageCode, QStringLiteral("he"));
    EXPECT_FALSE(TranslateDelegate().isSupported(KioskLocale::fromName(QStringLiteral("es"))));
    EXPECT_THROW(lookupTranslate(KioskLocale::fromName(QStringLiteral("es"))), std::logic_error);
}

TEST(TranslateTest, PickAndTheFiveTextsInEachLanguage)
{
    const QString name = QStringLiteral("Editor");
    const QString error = QStringLiteral("disk full");
    const TranslateEn en;
    const TranslateDe de;
    const TranslateFr fr;
    const struct {
        const Translate* translate;
        QString picked;
        QString installed;
        QString updateScheduled;
        QString uninstalled;
        QString installFailed;
        QString uninstallFailed;
    } cases[] = {
        { &en, QStringLiteral("en"), QStringLiteral("Editor successfully installed"),
          QStringLiteral("Editor successfully scheduled for installation"), QStringLiteral("Editor successfully uninstalled"),
          QStringLiteral("Installation of Editor failed: disk full. Please try again later or contact your Administrator"),
          QStringLiteral("Uninstallation of Editor failed: disk full. Please try again later or contact your Administrator") },
        { &de, QStringLiteral("de"), QStringLiteral("Editor wurde erfolgreich installiert"),
          QStringLiteral("Editor wurde erfolgreich für die Installation geplant"),
          QStringLiteral("Editor erfolgreich deinstalliert"),
          QStringLiteral("Editor Installation ist fehlgeschlagen mit folgendem Fehler: disk full. Bitte versuchen Sie es zu "
                         "einem späteren Zeitpunkt oder kontaktieren Sie ihren Administrator"),
          QStringLiteral("Deinstallation von Editor fehlgeschlagen: disk full. Bitte versuchen Sie es zu einem späteren "
                         "Zeitpunkt oder kontaktieren Sie ihren Administrator") },
        { &fr, QStringLiteral("fr"), QStringLiteral("Editor a été installé"),
          QStringLiteral("La mise à jour de Editor a été programmée"), QStringLiteral("Editor a été désinstallé"),
          QStringLiteral("L'installation de Editor a échoué: disk full. Veuillez réessayer ou contacter votre administrateur"),
          QStringLiteral("La désinstallation de Editor a échoué: disk full. Veuillez réessayer ou contacter votre "
                         "administrateur") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picked.toStdString());
        const Translate& t = *c.translate;
        EXPECT_EQ(t.pick(QStringLiteral("fr"), QStringLiteral("en"), QStringLiteral("de")), c.picked);
        EXPECT_EQ(t.appInstallationSuccessful(name), c.installed);
        EXPECT_EQ(t.appUpdateInstallationSuccessful(name), c.updateScheduled);
        EXPECT_EQ(t.appUninstallationSuccessful(name), c.uninstalled);
        EXPECT_EQ(t.appInstallationFailedWithError(name, error), c.installFailed);
        EXPECT_EQ(t.appUninstallationFailedWithError(name, error), c.uninstallFailed);
    }
}

TEST(TranslateTest, TheTranslateOfAViewIsTheNearestInstalledOne)
{
    QObject root;
    QObject* page = new QObject(&root);
    QObject* button = new QObject(page);
    EXPECT_THROW(Translate::of(button), std::logic_error);

    Translate::install(&root, std::make_shared<TranslateFr>());
    EXPECT_EQ(Translate::of(button).kind(), Translate::Kind::french);
    Translate::install(page, std::make_shared<TranslateDe>());
    EXPECT_EQ(Translate::of(button).kind(), Translate::Kind::german);
    EXPECT_EQ(Translate::of(&root).kind(), Translate::Kind::french);
    Translate::install(&root, std::make_shared<TranslateEn>());
    EXPECT_EQ(Translate::of(&root).kind(), Translate::Kind::english);
}

} // namespace
