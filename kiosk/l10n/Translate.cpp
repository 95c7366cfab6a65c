#include "kiosk/l10n/Translate.h"

#include <QLocale>
#include <QObject>
#include <QStringList>

#include <stdexcept>

namespace kiosk {

Translate::~Translate() = default;

QString Translate::pick(const QString& french, const QString& english, const QString& german) const
{
    switch (kind()) {
    case Kind::french:
        return french;
    case Kind::english:
        return english;
    case Kind::german:
        break;
    }
    return german;
}

namespace {

// Holds the Translate of an object's subtree, as a child of that object.
class TranslateHolder : public QObject {
    Q_OBJECT
public:
    TranslateHolder(QObject* parent, std::shared_ptr<const Translate> translate)
        : QObject(parent)
        , translate(std::move(translate))
    {
    }
    std::shared_ptr<const Translate> translate;
};

} // namespace

const Translate& Translate::of(const QObject* context)
{
    for (const QObject* object = context; object; object = object->parent()) {
        if (const auto* holder = object->findChild<TranslateHolder*>(QString(), Qt::FindDirectChildrenOnly))
            return *holder->translate;
    }
    throw std::logic_error("No Translate is installed for this view");
}

void Translate::install(QObject* root, std::shared_ptr<const Translate> translate)
{
    if (auto* holder = root->findChild<TranslateHolder*>(QString(), Qt::FindDirectChildrenOnly))
        holder->translate = std::move(translate);
    else
        new TranslateHolder(root, std::move(translate));
}

// ---- The five texts with arguments ----------------------------------------------------------

QString TranslateEn::appInstallationSuccessful(const QString& name) const
{
    return name + QStringLiteral(" successfully installed");
}

QString TranslateEn::appUpdateInstallationSuccessful(const QString& name) const
{
    return name + QStringLiteral(" successfully scheduled for installation");
}

QString TranslateEn::appUninstallationSuccessful(const QString& name) const
{
    return name + QStringLiteral(" successfully uninstalled");
}

QString TranslateEn::appInstallationFailedWithError(const QString& name, const QString& error) const
{
    return QStringLiteral("Installation of ") + name + QStringLiteral(" failed: ") + error
        + QStringLiteral(". Please try again later or contact your Administrator");
}

QString TranslateEn::appUninstallationFailedWithError(const QString& name, const QString& error) const
{
    return QStringLiteral("Uninstallation of ") + name + QStringLiteral(" failed: ") + error
        + QStringLiteral(". Please try again later or contact your Administrator");
}

QString TranslateDe::appInstallationSuccessful(const QString& name) const
{
    return name + QStringLiteral(" wurde erfolgreich installiert");
}

QString TranslateDe::appUpdateInstallationSuccessful(const QString& name) const
{
    return name + QStringLiteral(" wurde erfolgreich für die Installation geplant");
}

QString TranslateDe::appUninstallationSuccessful(const QString& name) const
{
    return name + QStringLiteral(" erfolgreich deinstalliert");
}

QString TranslateDe::appInstallationFailedWithError(const QString& name, const QString& error) const
{
    return name + QStringLiteral(" Installation ist fehlgeschlagen mit folgendem Fehler: ") + error
        + QStringLiteral(". Bitte versuchen Sie es zu einem späteren Zeitpunkt oder kontaktieren Sie ihren "
                         "Administrator");
}

QString TranslateDe::appUninstallationFailedWithError(const QString& name, const QString& error) const
{
    return QStringLiteral("Deinstallation von ") + name + QStringLiteral(" fehlgeschlagen: ") + error
        + QStringLiteral(". Bitte versuchen Sie es zu einem späteren Zeitpunkt oder kontaktieren Sie ihren "
                         "Administrator");
}

QString TranslateFr::appInstallationSuccessful(const QString& name) const
{
    return name + QStringLiteral(" a été installé");
}

QString TranslateFr::appUpdateInstallationSuccessful(const QString& name) const
{
    return QStringLiteral("La mise à jour de ") + name + QStringLiteral(" a été programmée");
}

QString TranslateFr::appUninstallationSuccessful(const QString& name) const
{
    return name + QStringLiteral(" a été désinstallé");
}

QString TranslateFr::appInstallationFailedWithError(const QString& name, const QString& error) const
{
    return QStringLiteral("L'installation de ") + name + QStringLiteral(" a échoué: ") + error
        + QStringLiteral(". Veuillez réessayer ou contacter votre administrateur");
}

QString TranslateFr::appUninstallationFailedWithError(const QString& name, const QString& error) const
{
    return QStringLiteral("La désinstallation de ") + name + QStringLiteral(" a échoué: ") + error
        + QStringLiteral(". Veuillez réessayer ou contacter votre administrateur");
}

// ---- Locales -------------------------------------------------------------------------------

namespace {

const QStringList& supportedLanguages()
{
    static const QStringList languages { QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fr") };
    return languages;
}

// The current code of a language whose code was replaced ("iw" → "he"); other codes as given.
QString currentLanguageCode(const QString& code)
{
    const QLocale::Language language = QLocale::codeToLanguage(code);
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return code;
    return QLocale::languageToCode(language);
}

bool isScriptCode(const QString& part)
{
    return part.size() == 4 && part.at(0).isLetter();
}

} // namespace

KioskLocale KioskLocale::fromName(const QString& name)
{
    // "ll_CC.UTF-8" and "ll_CC@euro" name the same locale.
    QString base = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    base.replace(QLatin1Char('_'), QLatin1Char('-'));
    const QStringList parts = base.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    KioskLocale locale;
    if (parts.isEmpty())
        return locale;
    locale.languageCode = currentLanguageCode(parts.at(0).toLower());
    qsizetype next = 1;
    if (next < parts.size() && isScriptCode(parts.at(next))) {
        const QString& script = parts.at(next++);
        locale.scriptCode = script.left(1).toUpper() + script.mid(1).toLower();
    }
    if (next < parts.size())
        locale.countryCode = parts.at(next).toUpper();
    return locale;
}

QString KioskLocale::name() const
{
    QString text = languageCode;
    if (!scriptCode.isEmpty())
        text += QLatin1Char('_') + scriptCode;
    if (!countryCode.isEmpty())
        text += QLatin1Char('_') + countryCode;
    return text;
}

bool isSupportedLocale(const KioskLocale& locale)
{
    return supportedLanguages().contains(currentLanguageCode(locale.languageCode));
}

KioskLocale resolveLocale(const std::optional<KioskLocale>& deviceLocale)
{
    if (!deviceLocale || !isSupportedLocale(*deviceLocale))
        return KioskLocale { QStringLiteral("en"), {}, {} };
    const QString language = currentLanguageCode(deviceLocale->languageCode);
    return KioskLocale { language, deviceLocale->scriptCode, {} };
}

std::shared_ptr<const Translate> lookupTranslate(const KioskLocale& locale)
{
    const QString language = currentLanguageCode(locale.languageCode);
    if (language == QLatin1String("de"))
        return std::make_shared<TranslateDe>();
    if (language == QLatin1String("en"))
        return std::make_shared<TranslateEn>();
    if (language == QLatin1String("fr"))
        return std::make_shared<TranslateFr>();
    throw std::logic_error("Unsupported locale: " + locale.name().toStdString());
}

} // namespace kiosk

#include "Translate.moc"
