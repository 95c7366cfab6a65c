#pragma once

// The controls' window (WidgetFixture) with offered items and a URL opener that records what it
// is asked to open, and the message bars read back.

#include "kiosk/desktop/UrlLauncher.h"
#include "kiosk/models/FilesetModels.h"
#include "kiosk/widgets/SnackBar.h"
#include "tests/kiosk/widgets/WidgetFixture.h"

#include <QList>
#include <QUrl>

namespace kiosktest {

class FilesetFixture : public WidgetFixture {
protected:
    void SetUp() override
    {
        WidgetFixture::SetUp();
        kiosk::ServiceRegistry::instance().set<kiosk::OpenUrlService>(
            std::make_shared<kiosk::UrlLauncherService>([this](const QUrl& url) {
                opened.append(url);
                return true;
            }));
    }

    // Offers one more item; its status model starts at the status given (with the daemon's error
    // text), as a first report of the daemon leaves it.
    kiosk::protocol::KioskFileset& offer(qint64 id, const QString& title,
                                         kiosk::FilesetStatus status = kiosk::FilesetStatus::notInstalled,
                                         const std::optional<QString>& error = std::nullopt)
    {
        kiosk::protocol::KioskFileset fileset;
        fileset.filesetId = id;
        fileset.filesetRevisionId = id;
        fileset.kioskInfo.title = title;
        fileset.isVpp = false;
        fileset.installability = kiosk::protocol::KioskFilesetInstallability::installable;
        fileset.uninstallability = kiosk::protocol::KioskFilesetInstallability::uninstallable;
        m_offered.append(fileset);
        api->setFilesets(m_offered);
        api->installationStatus(id)->updateStatus(status, error);
        return m_offered.last();
    }
    // After changing what offer() returned.
    void republish() { api->setFilesets(m_offered); }

    // The catalogue item of an offered item, sharing its status model.
    kiosk::FilesetModel item(qint64 id) const
    {
        for (const kiosk::protocol::KioskFileset& fileset : m_offered) {
            if (fileset.filesetRevisionId == id)
                return kiosk::kioskFilesetAndStatusToFilesetModel(fileset, api->installationStatus(id), {}, {});
        }
        ADD_FAILURE() << "no item " << id;
        return {};
    }
    std::shared_ptr<kiosk::FilesetInstallationStatusModel> statusOf(qint64 id) const
    {
        return api->installationStatus(id);
    }

    kiosk::MessageQueue& messages() const { return kiosk::MessageQueue::of(navigator.get()); }
    // The bar shown now, empty when none is.
    QString shownMessage() const
    {
        const kiosk::SnackBarController* current = messages().current();
        return current ? current->text() : QString();
    }
    std::optional<kiosk::SnackBarType> shownMessageType() const
    {
        const kiosk::SnackBarController* current = messages().current();
        return current ? std::optional(current->type()) : std::nullopt;
    }
    // Closes the bars shown and waiting.
    void closeMessages()
    {
        while (kiosk::SnackBarController* current = messages().current())
            current->close();
    }

    void disconnect() { api->setSocketConnected(false); }

    QList<QUrl> opened;

private:
    QList<kiosk::protocol::KioskFileset> m_offered;
};

} // namespace kiosktest
