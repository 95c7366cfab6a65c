// The catalogue's item models: the type mapping, the converters, the search, status and
// category filters, and the category tree, with the server's broken trees (unknown ids,
// missing parents, parent cycles).

#include "kiosk/models/FilesetModels.h"

#include "tests/kiosk/KioskTestSupport.h"

#include <gtest/gtest.h>

using kiosk::FilesetCategoryModel;
using kiosk::FilesetModel;
using kiosk::FilesetStatus;
using kiosk::FilesetType;
using kiosk::protocol::KioskFileset;
using kiosk::protocol::KioskInfoFilesetType;
using kiosktest::RecordedLog;

namespace {

KioskFileset item(qint64 revisionId, const QString& title = QString())
{
    KioskFileset fileset;
    fileset.filesetRevisionId = revisionId;
    if (!title.isEmpty())
        fileset.kioskInfo.title = title;
    return fileset;
}

std::shared_ptr<kiosk::FilesetInstallationStatusModel> statusModel(FilesetStatus status)
{
    auto model = std::make_shared<kiosk::FilesetInstallationStatusModel>();
    if (status != FilesetStatus::uninitialized)
        model->updateStatus(status, std::nullopt);
    return model;
}

FilesetModel card(const KioskFileset& fileset, FilesetStatus status = FilesetStatus::notInstalled)
{
    return kiosk::kioskFilesetAndStatusToFilesetModel(fileset, statusModel(status), {}, {});
}

FilesetCategoryModel category(qint64 id, const QString& name, std::optional<qint64> parentId = std::nullopt)
{
    FilesetCategoryModel model;
    model.id = id;
    model.name = name;
    model.parentId = parentId;
    return model;
}

TEST(FilesetTypeTest, KindThenUpdateFlagThenProfileSet)
{
    const struct {
        std::optional<KioskInfoFilesetType> kind;
        std::optional<bool> update;
        bool inProfiles;
        FilesetType type;
    } cases[] = {
        { KioskInfoFilesetType::appStoreMacApp, std::nullopt, false, FilesetType::app },
        { KioskInfoFilesetType::appStoreiOSApp, std::nullopt, false, FilesetType::app },
        { KioskInfoFilesetType::appStoreUniversalApp, std::nullopt, false, FilesetType::app },
        { KioskInfoFilesetType::autoPkg, std::nullopt, false, FilesetType::app },
        { KioskInfoFilesetType::winget, true, true, FilesetType::app },
        { KioskInfoFilesetType::appStoreBook, true, false, FilesetType::book },
        { KioskInfoFilesetType::profile, std::nullopt, false, FilesetType::profile },
        { KioskInfoFilesetType::osUpdate, false, false, FilesetType::update },
        // A plain fileset has no type of its own kind.
        { KioskInfoFilesetType::normalFileset, true, true, FilesetType::update },
        { KioskInfoFilesetType::normalFileset, false, true, FilesetType::profile },
        { KioskInfoFilesetType::normalFileset, std::nullopt, false, FilesetType::app },
        { std::nullopt, true, false, FilesetType::update },
        { std::nullopt, std::nullopt, true, FilesetType::profile },
        { std::nullopt, false, false, FilesetType::app },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kiosk::protocol::toText(c.kind).toStdString() + " update " + std::to_string(c.update.value_or(false))
                     + " profile " + std::to_string(c.inProfiles));
        KioskFileset fileset = item(7);
        fileset.kioskInfo.filesetType = c.kind;
        fileset.update = c.update;
        const QSet<qint64> profiles = c.inProfiles ? QSet<qint64> { 7 } : QSet<qint64> { 8 };
        EXPECT_EQ(kiosk::getFilesetType(fileset, profiles), c.type);
        EXPECT_EQ(kiosk::kioskFilesetAndStatusToFilesetModel(fileset, statusModel(FilesetStatus::installed), profiles, {}).type,
                  c.type);
    }
}

TEST(FilesetModelTest, TheConverterCarriesTheItemAndSharesItsStatusModel)
{
    KioskFileset fileset = item(11, QStringLiteral("Editor"));
    fileset.kioskInfo.description = QStringLiteral("Writes things");
    fileset.kioskInfo.publisher = QStringLiteral("Tools Inc");
    fileset.kioskInfo.itunesStoreUrl = QStringLiteral("https://apps.example.com/editor");
    fileset.kioskInfo.categoryId = 4;
    fileset.kioskInfo.iconData = QString::fromLatin1(QByteArray("PNGDATA").toBase64());
    fileset.installability = kiosk::protocol::KioskFilesetInstallability::vppIsNotReinstallable;
    fileset.uninstallability = kiosk::protocol::KioskFilesetInstallability::dependentIsInstalled;
    fileset.rebootMode = kiosk::protocol::KioskFilesetRebootMode::soft;
    fileset.updateAvailable = true;
    const auto status = statusModel(FilesetStatus::installed);

    const FilesetModel model = kiosk::kioskFilesetAndStatusToFilesetModel(fileset, status, {},
                                                                          { { 4, QStringLiteral("Office") } });
    EXPECT_EQ(model.filesetRevisionId, 11);
    EXPECT_EQ(model.title, QStringLiteral("Editor"));
    EXPECT_EQ(model.description, QStringLiteral("Writes things"));
    EXPECT_EQ(model.publisher, QStringLiteral("Tools Inc"));
    EXPECT_EQ(model.itunesStoreUrl, QStringLiteral("https://apps.example.com/editor"));
    EXPECT_EQ(model.categoryId, 4);
    EXPECT_EQ(model.categoryName, QStringLiteral("Office"));
    EXPECT_EQ(model.iconData, QByteArray("PNGDATA"));
    EXPECT_EQ(model.installability, kiosk::FilesetInstallability::vppIsNotReinstallable);
    EXPECT_EQ(model.uninstallability, kiosk::FilesetInstallability::dependentIsInstalled);
    EXPECT_EQ(model.rebootMode, kiosk::FilesetRebootMode::soft);
    EXPECT_TRUE(model.updateAvailable);
    EXPECT_EQ(model.statusModel, status);
    // The card follows the shared model.
    status->requestUninstallation();
    EXPECT_EQ(model.status(), FilesetStatus::pendingUninstallation);

    // A category the state does not name: no name.
    fileset.kioskInfo.categoryId = 5;
    EXPECT_EQ(card(fileset).categoryName, std::nullopt);
    // Absent texts are empty, absent flags false.
    const FilesetModel bare = card(item(12));
    EXPECT_EQ(bare.title, QString());
    EXPECT_EQ(bare.description, QString());
    EXPECT_FALSE(bare.updateAvailable);
    EXPECT_EQ(bare.installability, std::nullopt);
}

TEST(FilesetModelTest, IconDataIsDecodedOnlyFromBase64)
{
    const struct {
        std::optional<QString> icon;
        std::optional<QByteArray> data;
    } cases[] = {
        { QStringLiteral("aGVsbG8="), QByteArray("hello") },
        { QStringLiteral("https://cdn.example.com/icon.png"), std::nullopt },
        { QStringLiteral("http://cdn.example.com/icon.png"), std::nullopt },
        { QStringLiteral("not base64 at all!"), std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icon.value_or(QStringLiteral("none")).toStdString());
        KioskFileset fileset = item(1);
        fileset.kioskInfo.iconData = c.icon;
        const FilesetModel model = card(fileset);
        EXPECT_EQ(model.icon, c.icon);
        EXPECT_EQ(model.iconData, c.data);
    }
}

TEST(FilesetModelTest, VolumePurchaseFlagIsTheDaemonsOrFollowsTheType)
{
    const struct {
        std::optional<KioskInfoFilesetType> kind;
        std::optional<bool> isVpp;
        bool expected;
    } cases[] = {
        { std::nullopt, std::nullopt, true },
        { KioskInfoFilesetType::appStoreBook, std::nullopt, true },
        { KioskInfoFilesetType::profile, std::nullopt, false },
        { KioskInfoFilesetType::osUpdate, std::nullopt, false },
        { KioskInfoFilesetType::appStoreMacApp, false, false },
        { KioskInfoFilesetType::profile, true, true },
    };
    for (const auto& c : cases) {
        KioskFileset fileset = item(1);
        fileset.kioskInfo.filesetType = c.kind;
        fileset.isVpp = c.isVpp;
        EXPECT_EQ(card(fileset).isVpp, c.expected) << kiosk::protocol::toText(c.kind).toStdString();
    }
}

TEST(FilesetModelTest, SearchIsLiteralAndIgnoresCase)
{
    const struct {
        std::optional<QString> search;
        const char* title;
        bool matches;
    } cases[] = {
        { QStringLiteral("a.b"), "A.B", true },
        { QStringLiteral("a.b"), "axb", false },
        { QStringLiteral("CALC"), "Calculator", true },
        { QStringLiteral("c++"), "C++ Tools", true },
        { QStringLiteral("c++"), "ccc", false },
        { QStringLiteral("(x|y)"), "y", false },
        { QStringLiteral("(x|y)"), "a (x|y) b", true },
        { QStringLiteral("[a]"), "a", false },
        { QStringLiteral("\\d"), "7", false },
        { QStringLiteral("*"), "anything", false },
        { QStringLiteral(""), "anything", true },
        { std::nullopt, "", true },
        { QStringLiteral("über"), "ÜBERSICHT", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search.value_or(QStringLiteral("none")).toStdString() + " in " + c.title);
        EXPECT_EQ(card(item(1, QString::fromUtf8(c.title))).matchesSearch(c.search), c.matches);
    }
}

TEST(FilesetModelTest, StatusFilterCountsEveryStatusButInstalledAsNotInstalled)
{
    using kiosk::FilterStatus;
    const struct {
        FilesetStatus status;
        std::optional<FilterStatus> filter;
        bool matches;
    } cases[] = {
        { FilesetStatus::uninitialized, std::nullopt, false },
        { FilesetStatus::uninitialized, FilterStatus::notInstalled, false },
        { FilesetStatus::uninitialized, FilterStatus::installed, false },
        { FilesetStatus::installed, std::nullopt, true },
        { FilesetStatus::installed, FilterStatus::installed, true },
        { FilesetStatus::installed, FilterStatus::notInstalled, false },
        { FilesetStatus::notInstalled, FilterStatus::notInstalled, true },
        { FilesetStatus::notInstalled, FilterStatus::installed, false },
        { FilesetStatus::appStoreNoVppUser, FilterStatus::notInstalled, true },
        { FilesetStatus::pendingUninstallation, FilterStatus::notInstalled, true },
        { FilesetStatus::pendingInstallation, FilterStatus::installed, false },
        { FilesetStatus::installationError, std::nullopt, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kiosk::toText(c.status).toStdString() + " filter "
                     + (c.filter ? std::to_string(static_cast<int>(*c.filter)) : "none"));
        EXPECT_EQ(card(item(1), c.status).matchesStatus(c.filter), c.matches);
    }
}

TEST(FilesetModelTest, EqualityLooksAtTheCardsShownFieldsAndTheCurrentStatus)
{
    KioskFileset fileset = item(3, QStringLiteral("Tool"));
    const FilesetModel model = card(fileset);
    KioskFileset described = fileset;
    described.kioskInfo.description = QStringLiteral("other text");
    described.kioskInfo.publisher = QStringLiteral("someone");
    EXPECT_EQ(card(described), model);
    KioskFileset retitled = fileset;
    retitled.kioskInfo.title = QStringLiteral("Tool 2");
    EXPECT_FALSE(card(retitled) == model);
    EXPECT_FALSE(card(fileset, FilesetStatus::installed) == model);

    const kiosk::FilesetDetailsModel details = kiosk::kioskFilesetAndStatusToDetailsModel(fileset, statusModel(FilesetStatus::installed));
    EXPECT_FALSE(kiosk::kioskFilesetAndStatusToDetailsModel(described, statusModel(FilesetStatus::installed)) == details);
    EXPECT_EQ(kiosk::kioskFilesetAndStatusToDetailsModel(fileset, statusModel(FilesetStatus::installed)), details);
}

TEST(FilesetDetailsModelTest, DetailsCarryVersionSizeTextAndTheReleaseDateInLocalTime)
{
    KioskFileset fileset = item(9, QStringLiteral("Big App"));
    fileset.kioskInfo.version = QStringLiteral("2.1");
    fileset.kioskInfo.size = kiosk::protocol::KioskInfoSize { 1048576, QStringLiteral("1 MB") };
    fileset.kioskInfo.releaseDate = QStringLiteral("2024-03-01T12:30:00Z");
    fileset.updateAvailable = true;
    fileset.kioskInfo.filesetType = KioskInfoFilesetType::normalFileset;
    const kiosk::FilesetDetailsModel details = kiosk::kioskFilesetAndStatusToDetailsModel(fileset, statusModel(FilesetStatus::installed));
    EXPECT_EQ(details.version, QStringLiteral("2.1"));
    EXPECT_EQ(details.size, QStringLiteral("1 MB"));
    ASSERT_TRUE(details.releaseDate);
    EXPECT_EQ(details.releaseDate->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(details.releaseDate->toUTC(), QDateTime(QDate(2024, 3, 1), QTime(12, 30), Qt::UTC));
    EXPECT_FALSE(details.updateAvailable);
    EXPECT_EQ(details.type, FilesetType::app);

    // A date the server garbled is left out, the rest still shown.
    fileset.kioskInfo.releaseDate = QStringLiteral("yesterday");
    EXPECT_EQ(kiosk::kioskFilesetAndStatusToDetailsModel(fileset, statusModel(FilesetStatus::installed)).releaseDate,
              std::nullopt);
}

// ---- Categories ------------------------------------------------------------------------------

class CategoryTreeTest : public ::testing::Test {
protected:
    void SetUp() override { log = RecordedLog::attach(); }
    void TearDown() override { kiosk::KioskLogger::instance().removeOutput(log); }

    static QList<qint64> ids(const kiosk::FilesetCategoryMap& map) { return map.keys(); }
    static QList<qint64> childIds(const kiosk::FilesetCategories& tree, qint64 id)
    {
        const auto found = tree.categoriesById.find(id);
        return found ? found->children.keys() : QList<qint64> { -999 };
    }

    std::shared_ptr<RecordedLog> log;
};

TEST_F(CategoryTreeTest, TrimmingKeepsUsedCategoriesAndTheirAncestorsAndLogsBrokenTrees)
{
    const struct {
        const char* name;
        QList<FilesetCategoryModel> categories;
        QList<std::optional<qint64>> used;
        QList<qint64> roots;
        QList<qint64> kept;
        // Parent id and its children, for the parents that have some.
        QList<QPair<qint64, QList<qint64>>> children;
        QStringList lines;
    } cases[] = {
        { "a chain, items only in the leaf",
          { category(1, "A"), category(2, "B", 1), category(3, "C", 2), category(4, "Unused") },
          { 3, 3, std::nullopt },
          { 1 },
          { 3, 2, 1 },
          { { 1, { 2 } }, { 2, { 3 } } },
          {} },
        { "siblings keep the order first used",
          { category(1, "Root"), category(2, "X", 1), category(3, "Y", 1) },
          { 3, 2, 1 },
          { 1 },
          { 3, 1, 2 },
          { { 1, { 3, 2 } } },
          {} },
        { "a parent id that names no category",
          { category(1, "A", 42) },
          { 1 },
          { 1 },
          { 1 },
          {},
          { "SEVERE Category ID 42 referenced in filesets is missing from categories list.",
            "SEVERE Missing parent category 42, using root instead" } },
        { "an item in an unknown category",
          { category(1, "A") },
          { 7, 1 },
          { 1 },
          { 1 },
          {},
          { "SEVERE Category ID 7 referenced in filesets is missing from categories list." } },
        { "a category that is its own parent",
          { category(5, "Self", 5) },
          { 5 },
          { 5 },
          { 5 },
          {},
          { "SEVERE Category ID 5 is its own ancestor, using root instead" } },
        { "a two-category cycle",
          { category(1, "A", 2), category(2, "B", 1) },
          { 1 },
          { 1 },
          { 1, 2 },
          { { 1, { 2 } } },
          { "SEVERE Category ID 1 is its own ancestor, using root instead" } },
        { "a cycle above a used category",
          { category(1, "Leaf", 2), category(2, "P", 3), category(3, "Q", 2) },
          { 1 },
          { 2 },
          { 1, 2, 3 },
          { { 2, { 1, 3 } } },
          { "SEVERE Category ID 2 is its own ancestor, using root instead" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        const kiosk::FilesetCategories tree = kiosk::trimCategories(c.categories, c.used);
        EXPECT_EQ(ids(tree.rootCategories), c.roots);
        EXPECT_EQ(ids(tree.categoriesById), c.kept);
        for (const qint64 id : c.kept) {
            QList<qint64> expected;
            for (const auto& [parent, children] : c.children) {
                if (parent == id)
                    expected = children;
            }
            EXPECT_EQ(childIds(tree, id), expected) << "children of " << id;
        }
        EXPECT_EQ(log->lines(), c.lines);
    }
}

TEST_F(CategoryTreeTest, AFilterOnACategoryMatchesTheItemsOfEveryCategoryBelowIt)
{
    const kiosk::FilesetCategories tree = kiosk::trimCategories(
        { category(1, "A"), category(2, "B", 1), category(3, "C", 2), category(4, "D") }, { 3, 4 });
    KioskFileset inC = item(1);
    inC.kioskInfo.categoryId = 3;
    KioskFileset inD = item(2);
    inD.kioskInfo.categoryId = 4;
    const FilesetModel cardC = card(inC);
    const FilesetModel cardD = card(inD);
    const FilesetModel uncategorised = card(item(3));

    const auto a = tree.categoriesById.find(1);
    const auto c = tree.categoriesById.find(3);
    const auto d = tree.categoriesById.find(4);
    ASSERT_TRUE(a && c && d);
    EXPECT_TRUE(cardC.matchesCategory(a.get(), &tree));
    EXPECT_TRUE(cardC.matchesCategory(c.get(), &tree));
    EXPECT_FALSE(cardC.matchesCategory(d.get(), &tree));
    EXPECT_FALSE(cardD.matchesCategory(a.get(), &tree));
    EXPECT_FALSE(uncategorised.matchesCategory(a.get(), &tree));
    // No category chosen, or no tree: everything.
    EXPECT_TRUE(cardD.matchesCategory(nullptr, &tree));
    EXPECT_TRUE(cardD.matchesCategory(a.get(), nullptr));

    // Items on both sides of a cycle: each walk cuts it where it closes, both end at the root,
    // and the filter does not loop.
    const kiosk::FilesetCategories cyclic
        = kiosk::trimCategories({ category(1, "A", 2), category(2, "B", 1) }, { 1, 2 });
    EXPECT_EQ(cyclic.rootCategories.keys(), (QList<qint64> { 1, 2 }));
    KioskFileset inB = item(4);
    inB.kioskInfo.categoryId = 2;
    EXPECT_TRUE(card(inB).matchesCategory(cyclic.categoriesById.find(2).get(), &cyclic));
    EXPECT_FALSE(card(inB).matchesCategory(cyclic.categoriesById.find(1).get(), &cyclic));
}

TEST_F(CategoryTreeTest, SortingOrdersByNameIgnoringCase)
{
    kiosk::FilesetCategoryMap map;
    for (const FilesetCategoryModel& model : { category(1, "beta"), category(2, "Alpha"), category(3, "gamma"),
                                               category(4, "Zeta"), category(5, "_under") })
        map.insert(std::make_shared<FilesetCategoryModel>(model));
    EXPECT_EQ(kiosk::sortCategories(map).keys(), (QList<qint64> { 5, 2, 1, 3, 4 }));
    // The map given is left as it was.
    EXPECT_EQ(map.keys(), (QList<qint64> { 1, 2, 3, 4, 5 }));
}

} // namespace
