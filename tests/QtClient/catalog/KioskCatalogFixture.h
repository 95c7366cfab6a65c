#pragma once

// A catalog whose server connection talks to the fake management server, connected with a user
// id and a fresh tickle, on a fixed clock; the server answers the download counts and the
// categories with empty lists until a test scripts them. Kiosk items are put straight into the
// catalog's offer.

#include "QtClient/servers/KioskServerController.h"
#include "core/transport/RequestCodes.h"
#include "tests/QtClient/catalog/CatalogActionFixture.h"
#include "tests/QtClient/connection/RequestPathFixture.h"
#include "tests/support/FakeTime.h"

#include <initializer_list>
#include <utility>

namespace bvtest {

class KioskCatalogTest : public CatalogActionTestWith<BV::Catalog, ScriptedDownloads, RequestPathTest> {
protected:
    using Server = FakeManagementServer;

    void SetUp() override
    {
        RequestPathTest::SetUp();
        // A connection made after the settings name the fake server.
        connection = new ScriptedDownloads(&catalog);
        catalog._serverConnection = connection;
        connection->setLastAllowed(true);
        catalog._connected = true;
        catalog._userId = ucgid_t(5);
        catalog._lastTickleTime = clock.now().toSecsSinceEpoch();
        answerCounts({});
        gpb_kiosk::KioskCategoryResponse none;
        server.script(BV::BR_GET_KIOSK_CATEGORY_LIST, { Server::Answer::send(Server::framed(none)) });
    }

    void answerCounts(std::initializer_list<std::pair<quint32, quint32>> counts)
    {
        gpb_client::KioskFilesetInfoList list;
        for (const auto& [revisionId, count] : counts) {
            gpb_client::KioskFilesetInfo* info = list.add_info();
            info->set_fsid(revisionId);
            info->set_download_count(count);
        }
        server.script(BV::BR_GET_KIOSK_FILESET_INFO_LIST, { Server::Answer::send(Server::framed(list)) });
    }

    KioskServerController& controller() { return catalog.kioskController(); }

    // An offered kiosk item of the revision; each dependency's fileset id is ten times its
    // revision id unless given.
    gpb_kiosk::KioskFileset& offer(quint32 revisionId, quint32 filesetId, QList<quint32> dependencies = {})
    {
        gpb_kiosk::KioskFileset item;
        item.set_fileset_revision_id(revisionId);
        item.set_fileset_id(filesetId);
        item.set_version(kVersion);
        item.mutable_kiosk_info()->set_title(QStringLiteral("Item %1").arg(revisionId).toStdString());
        item.set_trigger_association_id(70);
        item.set_distance(2);
        item.set_reboot_deadline_date(1'900'000'000);
        for (const quint32 dependency : dependencies) {
            gpb_kiosk::KioskFilesetDependency* added = item.add_dependencies();
            added->set_fileset_revision_id(dependency);
            added->set_version(kVersion);
            added->set_fileset_id(dependency * 10);
        }
        return catalog._kioskFilesets[revisionId] = item;
    }

    FakeClock clock;
};

} // namespace bvtest
