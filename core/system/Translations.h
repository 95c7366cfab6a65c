#pragma once

// Chooses the user-interface language of the process and installs its translation files.

#include <QList>
#include <QString>

class QObject;
class QTranslator;

class Translations {
public:
    Translations() = delete;

    // Tries the candidate languages in order (the given ones, or else the locale of the global
    // defaults followed by the default locale's UI languages) and takes the first for which
    // every unit loads, from the translation folder or else from ":/translations". English
    // needs no files. Without withoutQtUnits the toolkit's own units are installed as well
    // where found. Returns the chosen name, or empty when none could be used. The translators
    // are children of the application.
    static QString loadTranslations(QObject* application, const QList<QString>& units,
                                    const QList<QString>& languages, bool withoutQtUnits);
    // Removes every translator installed by loadTranslations.
    static void unloadTranslations();

    // Test hook: the folder to read in place of translationDir(); empty restores it.
    static void setTranslationFolderForTests(const QString& folder);

private:
    static QList<QTranslator*> m_currentTranslators;
};
