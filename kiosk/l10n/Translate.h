#pragma once

// The kiosk's languages: English, German and French. The language is picked once from the
// device's locale; every text shown to the user is given in the three languages at its place of
// use and picked by the kind of the active Translate (pick); the five texts that take arguments
// are operations of Translate itself.

#include <QString>

#include <memory>
#include <optional>

class QObject;

namespace kiosk {

class Translate {
public:
    enum class Kind { english, german, french };

    virtual ~Translate();
    virtual Kind kind() const = 0;

    virtual QString appInstallationSuccessful(const QString& name) const = 0;
    virtual QString appUpdateInstallationSuccessful(const QString& name) const = 0;
    virtual QString appUninstallationSuccessful(const QString& name) const = 0;
    virtual QString appInstallationFailedWithError(const QString& name, const QString& error) const = 0;
    virtual QString appUninstallationFailedWithError(const QString& name, const QString& error) const = 0;

    // The text of the active language: French for a French Translate, English for an English
    // one, German otherwise.
    QString pick(const QString& french, const QString& english, const QString& german) const;

    // The Translate in force for an object: the one installed on it or on its nearest parent.
    // None installed is a programming error (std::logic_error).
    static const Translate& of(const QObject* context);
    // Installs the Translate for an object and everything below it; the object keeps it alive.
    static void install(QObject* root, std::shared_ptr<const Translate> translate);
};

class TranslateEn final : public Translate {
public:
    Kind kind() const override { return Kind::english; }
    QString appInstallationSuccessful(const QString& name) const override;
    QString appUpdateInstallationSuccessful(const QString& name) const override;
    QString appUninstallationSuccessful(const QString& name) const override;
    QString appInstallationFailedWithError(const QString& name, const QString& error) const override;
    QString appUninstallationFailedWithError(const QString& name, const QString& error) const override;
};

class TranslateDe final : public Translate {
public:
    Kind kind() const override { return Kind::german; }
    QString appInstallationSuccessful(const QString& name) const override;
    QString appUpdateInstallationSuccessful(const QString& name) const override;
    QString appUninstallationSuccessful(const QString& name) const override;
    QString appInstallationFailedWithError(const QString& name, const QString& error) const override;
    QString appUninstallationFailedWithError(const QString& name, const QString& error) const override;
};

class TranslateFr final : public Translate {
public:
    Kind kind() const override { return Kind::french; }
    QString appInstallationSuccessful(const QString& name) const override;
    QString appUpdateInstallationSuccessful(const QString& name) const override;
    QString appUninstallationSuccessful(const QString& name) const override;
    QString appInstallationFailedWithError(const QString& name, const QString& error) const override;
    QString appUninstallationFailedWithError(const QString& name, const QString& error) const override;
};

// A device locale as its parts: language code, and the script and country codes when it
// carries them ("de-Latn-DE", "fr_CA").
struct KioskLocale {
    QString languageCode;
    QString scriptCode;
    QString countryCode;

    // Parses "ll", "ll_CC", "ll-Ssss-CC" and the like; a deprecated language code is replaced by
    // its current one ("iw" by "he").
    static KioskLocale fromName(const QString& name);
    // "ll", "ll_Ssss", "ll_CC" or "ll_Ssss_CC".
    QString name() const;

    bool operator==(const KioskLocale&) const = default;
};

// The locales the kiosk speaks, in this order: "de", "en", "fr".
bool isSupportedLocale(const KioskLocale& locale);

// The locale the app runs in: the supported one of the device's language (with the device's
// script code when it carries one); English when there is no device locale or its language is
// not supported.
KioskLocale resolveLocale(const std::optional<KioskLocale>& deviceLocale);

// The Translate of a supported locale; any other language is a programming error
// (std::logic_error).
std::shared_ptr<const Translate> lookupTranslate(const KioskLocale& locale);

// The loader that the window layer asks for the Translate of a locale.
class TranslateDelegate {
public:
    bool isSupported(const KioskLocale& locale) const { return isSupportedLocale(locale); }
    std::shared_ptr<const Translate> load(const KioskLocale& locale) const { return lookupTranslate(locale); }
    bool shouldReload(const TranslateDelegate&) const { return false; }
};

} // namespace kiosk
