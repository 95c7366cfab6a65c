#include "core/system/Translations.h"

#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/system/ProcessGuard.h"
#include "core/system/SystemProbes.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QProcessEnvironment>
#include <QTranslator>

QList<QTranslator*> Translations::m_currentTranslators;

namespace {

QString& translationFolderOverride()
{
    static QString folder;
    return folder;
}

QDir translationFolder()
{
    const QString& folder = translationFolderOverride();
    return folder.isEmpty() ? translationDir() : QDir(folder);
}

// One unit for one language: from the folder, else from the resources; nullptr when neither
// has it. The toolkit's lookup falls back from unit_de_DE to unit_de.
QTranslator* loadUnit(QObject* application, const QString& unit, const QString& name, const QDir& folder)
{
    QString language = name;
    language.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QString fileName = qstr("%1_%2", unit, language);

    auto* translator = new QTranslator(application);
    const QString diskPath = folder.filePath(fileName);
    if (translator->load(diskPath)) {
        DLOG(INFO, "Loaded translation file from disk: %1", diskPath);
        return translator;
    }
    const QString resourcePath = qstr(":/translations/%1", fileName);
    if (translator->load(resourcePath)) {
        DLOG(INFO, "Loaded translation file from resources: %1", resourcePath);
        return translator;
    }
    DLOG(INFO, "Could not find translation file: %1", fileName);
    delete translator;
    return nullptr;
}

void logDiagnostics(const QList<QString>& languages)
{
    // Before the log is open (the daemon loads its translations first) the commands' output
    // would go nowhere.
    if (!dlog_level_enabled(DEBUG) || !dlog_has_destination())
        return;
    const QString indent = QStringLiteral("\n  ");
    const QLocale system = QLocale::system();
    DLOG(DEBUG, "----- Translation debug ----- ");
    DLOG(DEBUG, "-1. uiLanguages :\n  %1", QStringList(languages).join(indent));
    DLOG(DEBUG, "-2. QLocale().uiLanguages() :\n  %1", QLocale().uiLanguages().join(indent));
    DLOG(DEBUG, "-3. QLocale::system() : \n  name=%1\n  language=%2\n  nativeTerritoryName=%3\n  territory=%4\n  script=%5",
         system.name(), system.language(), system.nativeTerritoryName(), system.territory(), system.script());
    // Only the locale variables: the rest of the environment may carry secrets.
    QStringList localeVariables;
    for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList()) {
        if (entry.startsWith(QLatin1String("LANG")) || entry.startsWith(QLatin1String("LC_")))
            localeVariables.append(entry);
    }
    DLOG(DEBUG, "-4. QProcessEnvironment::systemEnvironment().toStringList() :\n    %1", localeVariables.join(indent));
    DLOG(DEBUG, "-5. defaults read -g AppleLocale = %1", BV::executeShellScript(QStringLiteral("defaults read -g AppleLocale")));
    DLOG(DEBUG, "-6. defaults read -g AppleLanguages = %1",
         BV::executeShellScript(QStringLiteral("defaults read -g AppleLanguages")));
    DLOG(DEBUG, "-7. defaults read -g = %1", BV::executeShellScript(QStringLiteral("defaults read -g")));
    DLOG(DEBUG, "----- Translation end debug ----- ");
}

// The names to try, in order: each candidate with "_" between its parts, a
// language_script_territory name followed by its language_territory form, and last the
// default locale's name.
QStringList namesToTry(const QList<QString>& languages)
{
    QStringList candidates = languages;
    if (candidates.isEmpty()) {
        const QString locale = BV::defaultsLocale();
        DLOG(INFO, "Workaround on macOS : using %1 first (from defaults read AppleLocale)", locale);
        candidates.append(locale);
        candidates.append(QLocale().uiLanguages());
    }

    QStringList names;
    for (QString candidate : candidates) {
        candidate.replace(QLatin1Char('-'), QLatin1Char('_'));
        names.append(candidate);
        const QStringList parts = candidate.split(QLatin1Char('_'));
        if (parts.size() == 3) {
            const QString languageAndTerritory = qstr("%1_%2", parts[0], parts[2]);
            if (!names.contains(languageAndTerritory))
                names.append(languageAndTerritory);
        }
    }
    names.append(QLocale().name());
    return names;
}

} // namespace

QString Translations::loadTranslations(QObject* application, const QList<QString>& units,
                                       const QList<QString>& languages, bool withoutQtUnits)
{
    unloadTranslations();
    const QDir folder = translationFolder();
    logDiagnostics(languages);

    QStringList additionalUnits;
    if (!withoutQtUnits) {
        additionalUnits = { QStringLiteral("qt"),           QStringLiteral("qtbase"),
                            QStringLiteral("qtconnectivity"), QStringLiteral("qtdeclarative"),
                            QStringLiteral("qtlocation"),   QStringLiteral("qtmultimedia"),
                            QStringLiteral("qtwebengine"),  QStringLiteral("qtwebsockets") };
    }

    for (const QString& name : namesToTry(languages)) {
        if (name.startsWith(QLatin1String("en"))) {
            DLOG(INFO, "English (%1) does not require translation as it's default.", name);
            return name;
        }
        DLOG(INFO, "Loading translation for %1", name);

        QList<QTranslator*> loaded;
        bool complete = true;
        for (const QString& unit : units) {
            if (QTranslator* translator = loadUnit(application, unit, name, folder))
                loaded.append(translator);
            else
                complete = false;
        }
        if (!complete) {
            DLOG(FATAL, "Not all mandatory translation units for %1 could be loaded ; ignoring this language", name);
            qDeleteAll(loaded);
            continue;
        }

        DLOG(INFO, "All mandatory translation units for %1 loaded ; loading additional Qt files", name);
        for (QTranslator* translator : loaded) {
            QCoreApplication::installTranslator(translator);
            m_currentTranslators.append(translator);
        }
        for (const QString& unit : additionalUnits) {
            if (QTranslator* translator = loadUnit(application, unit, name, folder)) {
                QCoreApplication::installTranslator(translator);
                m_currentTranslators.append(translator);
            }
        }
        return name;
    }
    return QString();
}

void Translations::unloadTranslations()
{
    for (QTranslator* translator : m_currentTranslators)
        QCoreApplication::removeTranslator(translator);
    m_currentTranslators.clear();
}

void Translations::setTranslationFolderForTests(const QString& folder)
{
    translationFolderOverride() = folder;
}
