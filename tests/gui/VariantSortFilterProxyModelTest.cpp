#include "gui/VariantSortFilterProxyModel.h"

#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Rows of three columns: name, kind, owner.
void fillSortable(QStandardItemModel& model)
{
    const char* rows[][3] = {
        {"Mail", "app", "root"},
        {"Notes", "app", "alice"},
        {"sleep", "tool", "alice"},
        {"Editor", "App", "bob"},
    };
    for (const auto& row : rows) {
        QList<QStandardItem*> items;
        for (const char* cell : row)
            items.append(new QStandardItem(QString::fromLatin1(cell)));
        model.appendRow(items);
    }
}

QStringList shownNames(const QSortFilterProxyModel& proxy)
{
    QStringList names;
    for (int row = 0; row < proxy.rowCount(); ++row)
        names.append(proxy.index(row, 0).data().toString());
    return names;
}

TEST(VariantSortFilterProxyModelTest, FilterRules)
{
    using Setup = std::function<void(VariantSortFilterProxyModel&)>;
    struct Case {
        const char* what;
        Setup setup;
        QStringList shown;
    };
    const QStringList all = {QStringLiteral("Mail"), QStringLiteral("Notes"), QStringLiteral("sleep"),
                             QStringLiteral("Editor")};
    const Case cases[] = {
        {"nothing set", [](VariantSortFilterProxyModel&) {}, all},
        {"standard filter first",
         [](VariantSortFilterProxyModel& p) {
             p.setFilterRegularExpression(QStringLiteral("^[MN]"));
         },
         {QStringLiteral("Mail"), QStringLiteral("Notes")}},
        {"key only, exact", [](VariantSortFilterProxyModel& p) { p.setKeyFilter(1, QStringLiteral("app")); },
         {QStringLiteral("Mail"), QStringLiteral("Notes")}},
        {"key in other case", [](VariantSortFilterProxyModel& p) { p.setKeyFilter(1, QStringLiteral("APP")); }, {}},
        {"key with every column excluded",
         [](VariantSortFilterProxyModel& p) {
             p.setKeyFilter(1, QStringLiteral("app"));
             p.setExcludedColumns({0, 1, 2});
         },
         {}},
        {"all-column text ignores case",
         [](VariantSortFilterProxyModel& p) { p.setAllColumnFilter(QStringLiteral("ALICE")); },
         {QStringLiteral("Notes"), QStringLiteral("sleep")}},
        {"all-column text skips excluded columns",
         [](VariantSortFilterProxyModel& p) {
             p.setAllColumnFilter(QStringLiteral("alice"));
             p.setExcludedColumns({2});
         },
         {}},
        {"key and text together",
         [](VariantSortFilterProxyModel& p) {
             p.setKeyFilter(2, QStringLiteral("alice"));
             p.setAllColumnFilter(QStringLiteral("tool"));
         },
         {QStringLiteral("sleep")}},
        {"accepted values",
         [](VariantSortFilterProxyModel& p) {
             p.setAcceptedValues(1, {QStringLiteral("tool"), QStringLiteral("App")});
         },
         {QStringLiteral("sleep"), QStringLiteral("Editor")}},
        {"empty accepted set", [](VariantSortFilterProxyModel& p) { p.setAcceptedValues(0, {}); }, {}},
        {"accepted values cleared",
         [](VariantSortFilterProxyModel& p) {
             p.setAcceptedValues(0, {});
             p.clearAcceptedValues(0);
         },
         all},
    };
    for (const Case& c : cases) {
        QStandardItemModel model;
        fillSortable(model);
        VariantSortFilterProxyModel proxy;
        proxy.setSourceModel(&model);
        // Setting a filter after the model is shown applies it at once.
        ASSERT_EQ(proxy.rowCount(), 4);
        c.setup(proxy);
        EXPECT_EQ(shownNames(proxy), c.shown) << c.what;
    }
}

TEST(VariantSortFilterProxyModelTest, SortsWithTheVariantOrder)
{
    QStandardItemModel model;
    const QVariant values[] = {QVariant(), QVariant(10), QVariant(9), QStringLiteral("b"), QStringLiteral("B"),
                               QStringLiteral("a")};
    for (const QVariant& value : values) {
        auto* item = new QStandardItem;
        item->setData(value, Qt::DisplayRole);
        model.appendRow(item);
    }
    VariantSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setSortLocaleAware(true);
    proxy.setSortCaseSensitivity(Qt::CaseSensitive);
    proxy.sort(0, Qt::AscendingOrder);
    QList<QVariant> order;
    for (int row = 0; row < proxy.rowCount(); ++row)
        order.append(proxy.index(row, 0).data());
    // Numbers by value (not as text), texts by QString::compare even with locale-aware sorting
    // on ("B" before "a"), and the cell without a value last.
    const QList<QVariant> expected = {QVariant(9), QVariant(10), QStringLiteral("B"), QStringLiteral("a"),
                                      QStringLiteral("b"), QVariant()};
    EXPECT_EQ(order, expected);
}

} // namespace
