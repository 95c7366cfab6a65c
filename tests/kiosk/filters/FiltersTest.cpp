// The catalogue's filters: which items pass, the filters' notifications, the entries of the
// type and status menus, and the search debounce.

#include "kiosk/filters/Debounce.h"
#include "kiosk/filters/FilterMenus.h"
#include "kiosk/filters/SearchAndFilter.h"

#include "tests/kiosk/KioskTestSupport.h"

#include <gtest/gtest.h>

using namespace kiosk;
using namespace std::chrono_literals;

namespace {

FilesetModel item(const QString& title, FilesetStatus status, FilesetType type = FilesetType::app,
                  std::optional<qint64> categoryId = std::nullopt)
{
    FilesetModel model;
    model.title = title;
    model.type = type;
    model.categoryId = categoryId;
    model.statusModel = std::make_shared<FilesetInstallationStatusModel>();
    if (status != FilesetStatus::uninitialized)
        model.statusModel->updateStatus(status, std::nullopt);
    return model;
}

FilesetCategoryModel category(qint64 id, const QString& name, std::optional<qint64> parent = std::nullopt)
{
    return FilesetCategoryModel { id, name, QString(), parent, {} };
}

// Office (1) > Documents (2) > Templates (3); Games (4).
FilesetCategories officeTree()
{
    return trimCategories({ category(1, QStringLiteral("Office")), category(2, QStringLiteral("Documents"), 1),
                            category(3, QStringLiteral("Templates"), 2), category(4, QStringLiteral("Games")) },
                          { 3, 4 });
}

TEST(SearchAndFilterTest, WhichItemsPassTheFourFilters)
{
    const FilesetCategories tree = officeTree();
    const FilesetCategoryModel office = *tree.categoriesById.find(1);
    const FilesetCategoryModel templates = *tree.categoriesById.find(3);
    // The chosen category as an older tree had it, without its sub-categories: the tree's own
    // node decides.
    const FilesetCategoryModel staleOffice = category(1, QStringLiteral("Office"));

    struct Case {
        const char* name;
        FilesetModel item;
        std::optional<FilesetCategoryModel> category;
        std::optional<FilesetType> type;
        std::optional<FilterStatus> status;
        std::optional<QString> search;
        bool shown;
    };
    const Case cases[] = {
        { "no status yet, no filter", item(QStringLiteral("Editor"), FilesetStatus::uninitialized), {}, {}, {}, {}, false },
        { "no status yet, not installed chosen", item(QStringLiteral("Editor"), FilesetStatus::uninitialized), {}, {},
          FilterStatus::notInstalled, {}, false },
        { "installed, no filter", item(QStringLiteral("Editor"), FilesetStatus::installed), {}, {}, {}, {}, true },
        { "pending counts as not installed", item(QStringLiteral("Editor"), FilesetStatus::pendingInstallation), {}, {},
          FilterStatus::notInstalled, {}, true },
        { "failed counts as not installed", item(QStringLiteral("Editor"), FilesetStatus::installationError), {}, {},
          FilterStatus::notInstalled, {}, true },
        { "pending uninstall is not installed", item(QStringLiteral("Editor"), FilesetStatus::pendingUninstallation), {},
          {}, FilterStatus::installed, {}, false },
        { "installed is not not installed", item(QStringLiteral("Editor"), FilesetStatus::installed), {}, {},
          FilterStatus::notInstalled, {}, false },
        { "a.b finds A.B", item(QStringLiteral("Tool A.B"), FilesetStatus::installed), {}, {}, {}, QStringLiteral("a.b"),
          true },
        { "a.b does not find axb", item(QStringLiteral("Tool axb"), FilesetStatus::installed), {}, {}, {},
          QStringLiteral("a.b"), false },
        { "empty search finds everything", item(QStringLiteral("Editor"), FilesetStatus::installed), {}, {}, {},
          QString(), true },
        { "parent category holds a grandchild's item", item(QStringLiteral("Sheet"), FilesetStatus::installed,
                                                            FilesetType::app, 3),
          office, {}, {}, {}, true },
        { "a stale parent still holds the grandchild's item", item(QStringLiteral("Sheet"), FilesetStatus::installed,
                                                                   FilesetType::app, 3),
          staleOffice, {}, {}, {}, true },
        { "child category does not hold its parent's items",
          item(QStringLiteral("Sheet"), FilesetStatus::installed, FilesetType::app, 1), templates, {}, {}, {}, false },
        { "other category", item(QStringLiteral("Chess"), FilesetStatus::installed, FilesetType::app, 4), office, {}, {},
          {}, false },
        { "uncategorised item under a category", item(QStringLiteral("Chess"), FilesetStatus::installed), office, {}, {},
          {}, false },
        { "type matches", item(QStringLiteral("Guide"), FilesetStatus::installed, FilesetType::book), {},
          FilesetType::book, {}, {}, true },
        { "type differs", item(QStringLiteral("Guide"), FilesetStatus::installed, FilesetType::book), {},
          FilesetType::app, {}, {}, false },
        { "type and status both hold", item(QStringLiteral("Patch"), FilesetStatus::notInstalled, FilesetType::update),
          {}, FilesetType::update, FilterStatus::notInstalled, {}, true },
        { "type holds, status does not", item(QStringLiteral("Patch"), FilesetStatus::installed, FilesetType::update), {},
          FilesetType::update, FilterStatus::notInstalled, {}, false },
        { "status holds, type does not", item(QStringLiteral("Patch"), FilesetStatus::notInstalled, FilesetType::app), {},
          FilesetType::update, FilterStatus::notInstalled, {}, false },
        { "all four hold", item(QStringLiteral("Sheet Pro"), FilesetStatus::installed, FilesetType::app, 3), office,
          FilesetType::app, FilterStatus::installed, QStringLiteral("PRO"), true },
        { "all but the search hold", item(QStringLiteral("Sheet Pro"), FilesetStatus::installed, FilesetType::app, 3),
          office, FilesetType::app, FilterStatus::installed, QStringLiteral("lite"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchAndFilter filters;
        filters.category.set(c.category);
        filters.type.set(c.type);
        filters.status.set(c.status);
        filters.search.set(c.search);
        EXPECT_EQ(filesetShouldBeDisplayed(c.item, filters, &tree), c.shown);
    }

    // Without a tree the category does not narrow the list.
    SearchAndFilter filters;
    filters.category.set(templates);
    EXPECT_TRUE(filesetShouldBeDisplayed(item(QStringLiteral("Chess"), FilesetStatus::installed, FilesetType::app, 4),
                                         filters, nullptr));
}

TEST(SearchAndFilterTest, FilteredItemsKeepTheirOrder)
{
    const FilesetCategories tree = officeTree();
    SearchAndFilter filters;
    filters.search.set(QStringLiteral("s"));
    const QList<FilesetModel> items = { item(QStringLiteral("Sheets"), FilesetStatus::installed),
                                        item(QStringLiteral("Chess"), FilesetStatus::notInstalled),
                                        item(QStringLiteral("Draw"), FilesetStatus::installed),
                                        item(QStringLiteral("Slides"), FilesetStatus::uninitialized),
                                        item(QStringLiteral("Notes"), FilesetStatus::installed) };
    QStringList titles;
    for (const FilesetModel& shown : getFilteredFilesets(items, filters, &tree))
        titles.append(shown.title);
    EXPECT_EQ(titles, (QStringList { QStringLiteral("Sheets"), QStringLiteral("Chess"), QStringLiteral("Notes") }));
}

TEST(SearchAndFilterTest, WhereverTheFirstItemFilteredOutLiesTheRestKeepTheirOrder)
{
    const FilesetCategories tree = officeTree();
    SearchAndFilter filters;
    filters.search.set(QStringLiteral("o"));
    struct Case {
        QStringList titles;
        QStringList shown;
    };
    const QList<Case> cases = {
        { { "Draw", "Notes", "Docs" }, { "Notes", "Docs" } },
        { { "Notes", "Draw", "Docs", "Chess", "Tools" }, { "Notes", "Docs", "Tools" } },
        { { "Notes", "Docs", "Draw" }, { "Notes", "Docs" } },
        { { "Draw", "Chess" }, {} },
        { {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titles.join(QLatin1Char(',')).toStdString());
        QList<FilesetModel> items;
        for (const QString& title : c.titles)
            items.append(item(title, FilesetStatus::installed));
        QStringList titles;
        for (const FilesetModel& shown : getFilteredFilesets(items, filters, &tree))
            titles.append(shown.title);
        EXPECT_EQ(titles, c.shown);
    }

    // When every item passes, the list is handed back as it is, not copied item by item.
    const QList<FilesetModel> all = { item(QStringLiteral("Notes"), FilesetStatus::installed),
                                      item(QStringLiteral("Docs"), FilesetStatus::notInstalled) };
    EXPECT_TRUE(getFilteredFilesets(all, filters, &tree).isSharedWith(all));
}

TEST(SearchAndFilterTest, EverySetTellsTheSubscribersInOrderEvenWithoutAChange)
{
    SearchAndFilter filters;
    QStringList calls;
    const Subscriber first = makeSubscriber([&]() { calls.append(QStringLiteral("first")); });
    const Subscriber second = makeSubscriber([&]() { calls.append(QStringLiteral("second")); });
    filters.addSubscriber(first);
    filters.addSubscriber(second);
    filters.addSubscriber(first);

    filters.search.set(QStringLiteral("x"));
    filters.search.set(QStringLiteral("x"));
    filters.status.reset();
    filters.type.reset();
    filters.category.reset();
    EXPECT_EQ(calls.size(), 10);
    EXPECT_EQ(calls.mid(0, 4), (QStringList { QStringLiteral("first"), QStringLiteral("second"),
                                              QStringLiteral("first"), QStringLiteral("second") }));

    calls.clear();
    filters.removeSubscriber(first);
    filters.search.set(QStringLiteral("y"));
    EXPECT_EQ(calls, QStringList { QStringLiteral("second") });
}

TEST(SearchAndFilterTest, SubscribersThatGoAwayOrAreRemovedDuringACallAreNotCalled)
{
    Filter<QString> filter;
    QStringList calls;
    Subscriber later = makeSubscriber([&]() { calls.append(QStringLiteral("later")); });
    Subscriber added = makeSubscriber([&]() { calls.append(QStringLiteral("added")); });
    const Subscriber remover = makeSubscriber([&]() {
        calls.append(QStringLiteral("remover"));
        filter.removeSubscriber(later);
        filter.addSubscriber(added);
    });
    filter.addSubscriber(remover);
    filter.addSubscriber(later);
    filter.set(QStringLiteral("a"));
    EXPECT_EQ(calls, QStringList { QStringLiteral("remover") });

    // A view that went away without removing its callback.
    calls.clear();
    {
        SearchAndFilter filters;
        auto view = std::make_unique<FilterUtils>(filters, [&]() { calls.append(QStringLiteral("view")); });
        filters.type.set(FilesetType::app);
        view.reset();
        filters.type.set(FilesetType::app);
        EXPECT_EQ(filters.type.subscriberCount(), 0);
    }
    EXPECT_EQ(calls, QStringList { QStringLiteral("view") });
}

TEST(SearchAndFilterTest, EmptinessAndTheTypeFiltersOptions)
{
    SearchAndFilter filters;
    EXPECT_FALSE(filters.areNotEmpty());
    filters.search.set(QStringLiteral("word"));
    EXPECT_FALSE(filters.areNotEmpty());
    filters.search.set(QString());
    EXPECT_FALSE(filters.search.isNotEmpty());
    filters.status.set(FilterStatus::installed);
    EXPECT_TRUE(filters.areNotEmpty());
    EXPECT_EQ(filters.status.availableOptions(), (QList<FilterStatus> { FilterStatus::installed, FilterStatus::notInstalled }));

    int calls = 0;
    const Subscriber counter = makeSubscriber([&]() { ++calls; });
    filters.addSubscriber(counter);
    filters.type.addAvailableOption(FilesetType::app);
    filters.type.set(FilesetType::app);
    filters.resetUnavailableFilters();
    EXPECT_EQ(filters.type.value(), FilesetType::app);
    filters.resetAvailableOptions();
    filters.type.addAvailableOption(FilesetType::book);
    EXPECT_EQ(calls, 1);
    filters.resetUnavailableFilters();
    EXPECT_FALSE(filters.type.value());
    // Without a value the reset happens too, and tells the subscribers.
    filters.resetUnavailableFilters();
    EXPECT_EQ(calls, 3);
    // The status filter keeps its own options.
    EXPECT_EQ(filters.status.value(), FilterStatus::installed);
}

TEST(FilterMenusTest, TheTypeMenuOffersAllTypesAndTheSortedOptionsOnly)
{
    const TranslateEn english;
    SearchAndFilter filters;
    const auto texts = [&]() {
        QStringList result;
        for (const TypeFilterMap& entry : typeFilterEntries(filters.type, english))
            result.append(entry.text);
        return result;
    };
    EXPECT_EQ(texts(), QStringList { QStringLiteral("All Types") });

    for (const FilesetType type : { FilesetType::update, FilesetType::profile, FilesetType::app, FilesetType::update })
        filters.type.addAvailableOption(type);
    EXPECT_EQ(texts(), (QStringList { QStringLiteral("All Types"), QStringLiteral("Apps"), QStringLiteral("Profiles"),
                                      QStringLiteral("Updates") }));
    EXPECT_EQ(typeFilterEntries(filters.type, english).first(),
              (TypeFilterMap { QStringLiteral("assets/icons/list--boxes.svg"), QStringLiteral("All Types"), FilesetType::all }));
    EXPECT_EQ(getTypeFilterOption(FilesetType::update, english).icon, QStringLiteral("assets/icons/update-now.svg"));

    EXPECT_EQ(sortTypes({ FilesetType::update, FilesetType::book, FilesetType::profile, FilesetType::app }),
              (QList<FilesetType> { FilesetType::app, FilesetType::book, FilesetType::profile, FilesetType::update }));
    EXPECT_EQ(shownTypeFilterEntry(filters.type), FilesetType::all);
    filters.type.set(FilesetType::profile);
    EXPECT_EQ(shownTypeFilterEntry(filters.type), FilesetType::profile);
}

TEST(FilterMenusTest, MenuTextsInTheThreeLanguages)
{
    const TranslateEn english;
    const TranslateFr french;
    const TranslateDe german;
    const struct {
        FilesetType type;
        const char* english;
        const char* french;
        const char* german;
    } types[] = {
        { FilesetType::all, "All Types", "Tous les types", "Alle Typen" },
        { FilesetType::update, "Updates", "Mises à jour", "Updates" },
        { FilesetType::app, "Apps", "Applications", "Apps" },
        { FilesetType::book, "Books", "Livres", "Bücher" },
        { FilesetType::profile, "Profiles", "Profils", "Profile" },
    };
    for (const auto& t : types) {
        EXPECT_EQ(getTypeFilterValueTranslation(t.type, english), QString::fromUtf8(t.english));
        EXPECT_EQ(getTypeFilterValueTranslation(t.type, french), QString::fromUtf8(t.french));
        EXPECT_EQ(getTypeFilterValueTranslation(t.type, german), QString::fromUtf8(t.german));
    }
    const QList<StatusFilterEntry> statuses = statusFilterEntries(german);
    ASSERT_EQ(statuses.size(), 3);
    EXPECT_EQ(statuses[0], (StatusFilterEntry { QStringLiteral("Alle Status"), std::nullopt }));
    EXPECT_EQ(statuses[1], (StatusFilterEntry { QStringLiteral("Installiert"), FilterStatus::installed }));
    EXPECT_EQ(statuses[2], (StatusFilterEntry { QStringLiteral("Nicht installiert"), FilterStatus::notInstalled }));
    EXPECT_EQ(statusFilterEntries(french)[2].text, QStringLiteral("Non installé"));
    EXPECT_EQ(statusFilterEntries(english)[1].text, QStringLiteral("Installed"));
}

TEST(DebounceTest, OnlyTheLastCallRuns300MillisecondsAfterIt)
{
    kiosktest::FakeDelays delays;
    Debounce debounce;
    QStringList ran;
    debounce.call([&]() { ran.append(QStringLiteral("a")); });
    delays.advance(200ms);
    debounce.call([&]() { ran.append(QStringLiteral("ab")); });
    delays.advance(299ms);
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_TRUE(debounce.isPending());
    delays.advance(1ms);
    EXPECT_EQ(ran, QStringList { QStringLiteral("ab") });
    EXPECT_FALSE(debounce.isPending());

    debounce.call([&]() { ran.append(QStringLiteral("dropped")); });
    debounce.dispose();
    delays.advance(1s);
    EXPECT_EQ(ran, QStringList { QStringLiteral("ab") });

    // Going away drops the pending action too.
    {
        Debounce shortLived;
        shortLived.call([&]() { ran.append(QStringLiteral("gone")); });
    }
    delays.advance(1s);
    EXPECT_EQ(ran, QStringList { QStringLiteral("ab") });
}

} // namespace
