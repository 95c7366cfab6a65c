#include "core/inventory_schema/ComponentClass.h"

#include "core/foundation/DLog.h"
#include "tests/core/inventory_schema/SchemaFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using schematest::jsonBody;
using schematest::jsonObject;

// Client inherits from Base and hides its relation to Application; Volume hangs under the base.
const QByteArray kComponents = R"({
  "Base": {
    "display_name": "Base", "fields": [
      {"column": "serial", "type": "string", "default_in_query": true},
      {"column": "name", "type": "string", "display_name": "Inherited name"}
    ]
  },
  "Client": {
    "base_component": "Base", "display_name": "Computer", "description": "A managed device",
    "hidden_fields": ["apps"], "is_client_component": true,
    "unique_together": ["serial", "name"], "permissions": ["view_client", "change_client"],
    "app_label": "inventory", "parent": "",
    "fields": [
      {"column": "name", "type": "string", "display_name": "Own name", "default_in_query": true},
      {"column": "apps", "type": "Application", "multiple": true},
      {"column": "disks", "type": "Disk", "multiple": true}
    ]
  },
  "Application": {"parent": "Client", "is_client_component": true,
                  "fields": [{"column": "bundle", "type": "string"}]},
  "Disk": {"parent": "Client", "is_sub_category": true, "fields": [{"column": "size", "type": "bytesize"}]},
  "Volume": {"parent": "Base", "is_sub_category": true},
  "Secret": {"private": true, "parent": "Other"},
  "Orphan": {"base_component": "Missing", "fields": [{"column": "own", "type": "int"}]},
  "Ping": {"base_component": "Pong", "parent": "Pong", "fields": [{"column": "ping", "type": "int"}]},
  "Pong": {"base_component": "Ping", "parent": "Ping", "fields": [{"column": "pong", "type": "int"}]}
})";

QStringList columnsOf(const QList<ComponentField>& fields)
{
    QStringList columns;
    for (const ComponentField& field : fields)
        columns.append(field.column);
    return columns;
}

QStringList namesOf(const QList<ComponentClass>& components)
{
    QStringList names;
    for (const ComponentClass& component : components)
        names.append(component.name);
    return names;
}

TEST(ComponentRegistry, BeforeAnyLoadEveryLookupIsEmpty)
{
    EXPECT_TRUE(ComponentClass::allComponentsIsEmpty());
    EXPECT_FALSE(ComponentClass::hasComponent(QStringLiteral("Client")));
    const ComponentClass none = ComponentClass::componentForName(QStringLiteral("Client"));
    EXPECT_TRUE(none.name.isEmpty());
    EXPECT_TRUE(none.fields().isEmpty());
    const ComponentField field = none.field(QStringLiteral("name"));
    EXPECT_EQ(field.type, ComponentField::None);
    EXPECT_EQ(field, ComponentField());
    EXPECT_TRUE(ComponentClass::allComponents(true).isEmpty());
    EXPECT_TRUE(ComponentClass::clientComponents().isEmpty());
}

TEST(ComponentRegistry, ReadsEveryKeyOfAComponent)
{
    ComponentClass::setAllFromVariant(jsonObject(kComponents));
    const ComponentClass client = ComponentClass::componentForName(QStringLiteral("Client"));
    EXPECT_EQ(client.name, QStringLiteral("Client"));
    EXPECT_EQ(client.baseComponent, QStringLiteral("Base"));
    EXPECT_EQ(client.displayName, QStringLiteral("Computer"));
    EXPECT_EQ(client.description, QStringLiteral("A managed device"));
    EXPECT_EQ(client.hiddenFields, QStringList { QStringLiteral("apps") });
    EXPECT_EQ(columnsOf(client.ownFields), (QStringList { "name", "apps", "disks" }));
    EXPECT_EQ(client.ownFields.at(0).component, QStringLiteral("Client"));
    EXPECT_TRUE(client.isClientComponent);
    EXPECT_FALSE(client.isPrivate);
    EXPECT_FALSE(client.isSubCategory);
    EXPECT_EQ(client.uniqueTogether, (QStringList { "serial", "name" }));
    EXPECT_EQ(client.permissions, (QStringList { "view_client", "change_client" }));
    EXPECT_EQ(client.appLabel, QStringLiteral("inventory"));
    EXPECT_EQ(ComponentClass::inventoryClassName(client.name), QStringLiteral("BVIClient"));
}

TEST(ComponentRegistry, OwnFieldsComeBeforeInheritedOnesAndLookupIsExact)
{
    ComponentClass::setAllFromVariant(jsonObject(kComponents));
    const ComponentClass client = ComponentClass::componentForName(QStringLiteral("Client"));

    EXPECT_EQ(columnsOf(client.fields()), (QStringList { "name", "apps", "disks", "serial", "name" }));
    EXPECT_EQ(client.field(QStringLiteral("name")).displayName, QStringLiteral("Own name"));
    EXPECT_EQ(client.field(QStringLiteral("serial")).component, QStringLiteral("Base"));
    EXPECT_TRUE(client.hasField(QStringLiteral("serial")));

    // Case-sensitive: a column that differs only in letter case is not there.
    EXPECT_FALSE(client.hasField(QStringLiteral("Name")));
    EXPECT_EQ(client.field(QStringLiteral("NAME")).type, ComponentField::None);

    EXPECT_EQ(columnsOf(client.noJoinFields()), (QStringList { "name", "serial", "name" }));
    EXPECT_EQ(columnsOf(client.defaultFields()), (QStringList { "name", "serial" }));
}

TEST(ComponentRegistry, BaseCyclesEndAndUnregisteredBasesGiveOwnFieldsOnly)
{
    ComponentClass::setAllFromVariant(jsonObject(kComponents));
    EXPECT_EQ(columnsOf(ComponentClass::componentForName(QStringLiteral("Orphan")).fields()), QStringList { "own" });
    EXPECT_EQ(columnsOf(ComponentClass::componentForName(QStringLiteral("Ping")).fields()),
              (QStringList { "ping", "pong" }));
    EXPECT_EQ(columnsOf(ComponentClass::componentForName(QStringLiteral("Pong")).fields()),
              (QStringList { "pong", "ping" }));
    // Both are ancestors of each other, so each lists both as children; the ancestry walk of
    // the cycle ended during the load.
    for (const char* name : { "Ping", "Pong" }) {
        EXPECT_EQ(namesOf(ComponentClass::componentForName(QString::fromUtf8(name)).children),
                  (QStringList { "Ping", "Pong" }))
            << name;
    }
}

TEST(ComponentRegistry, ChildrenFollowParentsAndBasesButNotHiddenRelationTargets)
{
    ComponentClass::setAllFromVariant(jsonObject(kComponents));
    // Application is the target of the hidden relation "apps"; Volume is listed under the base.
    EXPECT_EQ(namesOf(ComponentClass::componentForName(QStringLiteral("Client")).children),
              (QStringList { "Disk", "Volume" }));
    EXPECT_EQ(namesOf(ComponentClass::componentForName(QStringLiteral("Base")).children), QStringList { "Volume" });

    QVariantMap components = jsonObject(kComponents);
    QVariantMap client = components.value(QStringLiteral("Client")).toMap();
    client.remove(QStringLiteral("hidden_fields"));
    components.insert(QStringLiteral("Client"), client);
    ComponentClass::setAllFromVariant(components);
    EXPECT_EQ(namesOf(ComponentClass::componentForName(QStringLiteral("Client")).children),
              (QStringList { "Application", "Disk", "Volume" }));
}

TEST(ComponentRegistry, SelectionsFilterAndAreSortedByName)
{
    ComponentClass::setAllFromVariant(jsonObject(kComponents));
    EXPECT_FALSE(ComponentClass::allComponents(false).contains(QStringLiteral("Secret")));
    EXPECT_EQ(ComponentClass::allComponents(false).size(), 8);
    EXPECT_TRUE(ComponentClass::allComponents(true).contains(QStringLiteral("Secret")));
    EXPECT_EQ(ComponentClass::allComponents(true).size(), 9);
    EXPECT_TRUE(ComponentClass::hasComponent(QStringLiteral("Secret")));

    EXPECT_EQ(ComponentClass::clientComponentNames(), (QStringList { "Application", "Client" }));
    EXPECT_EQ(namesOf(ComponentClass::clientComponents()), (QStringList { "Application", "Client" }));
    EXPECT_EQ(namesOf(ComponentClass::subCategoryComponents()), (QStringList { "Disk", "Volume" }));
}

TEST(ComponentRegistry, AnEmptyObjectEmptiesAndANonObjectBodyKeepsTheContent)
{
    const QString logPath = bvtest::testPath(QStringLiteral("log/bvcld.log"));
    dlog_init(logPath, INFO, false, "CLIENT");

    ComponentClass::setAllFromVariant(jsonObject(kComponents));
    for (const QByteArray& body : { QByteArray("[1, 2]"), QByteArray("\"text\""), QByteArray("null") }) {
        EXPECT_FALSE(ComponentClass::setAllFromVariant(jsonBody(body))) << body.data();
        EXPECT_EQ(ComponentClass::allComponents(true).size(), 9) << body.data();
    }
    EXPECT_FALSE(ComponentClass::setAllFromVariant(QVariant()));
    EXPECT_EQ(ComponentClass::componentForName(QStringLiteral("Client")).children.size(), 2);
    EXPECT_TRUE(bvtest::readFile(logPath).contains(
        "|WARN|CLIENT|[setAllFromVariant] The component reply is not a JSON object"));

    EXPECT_TRUE(ComponentClass::setAllFromVariant(jsonBody("{}")));
    EXPECT_TRUE(ComponentClass::allComponentsIsEmpty());
    EXPECT_FALSE(ComponentClass::hasComponent(QStringLiteral("Client")));

    // A body that is an object loads.
    EXPECT_TRUE(ComponentClass::setAllFromVariant(jsonBody(kComponents)));
    EXPECT_TRUE(ComponentClass::hasComponent(QStringLiteral("Client")));
}

// One generation of the registry: a root and its children, all marked with the generation.
QVariantMap generation(const QString& mark, int childCount)
{
    QVariantMap components;
    components.insert(QStringLiteral("Root"), QVariantMap { { QStringLiteral("display_name"), mark } });
    for (int i = 0; i < childCount; ++i) {
        components.insert(QStringLiteral("N%1").arg(i),
                          QVariantMap { { QStringLiteral("display_name"), mark },
                                        { QStringLiteral("parent"), QStringLiteral("Root") } });
    }
    return components;
}

TEST(ComponentRegistry, ReadersOnTwoThreadsSeeOnlyWholeRegistries)
{
    const QVariantMap first = generation(QStringLiteral("A"), 40);
    const QVariantMap second = generation(QStringLiteral("B"), 20);
    const QHash<QString, int> sizeOf { { QStringLiteral("A"), 41 }, { QStringLiteral("B"), 21 } };
    ComponentClass::setAllFromVariant(first);

    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    std::atomic<int> reads { 0 };
    auto reader = [&] {
        while (!done.load()) {
            const QHash<QString, ComponentClass> all = ComponentClass::allComponents(true);
            const QString mark = all.value(QStringLiteral("Root")).displayName;
            bool whole = sizeOf.contains(mark) && all.size() == sizeOf.value(mark);
            for (const ComponentClass& component : all)
                whole = whole && component.displayName == mark;

            const ComponentClass root = ComponentClass::componentForName(QStringLiteral("Root"));
            whole = whole && root.children.size() == sizeOf.value(root.displayName, -1) - 1;
            for (const ComponentClass& child : root.children)
                whole = whole && child.displayName == root.displayName;

            if (!whole)
                torn.fetch_add(1);
            reads.fetch_add(1);
        }
    };
    std::thread one(reader);
    std::thread two(reader);
    for (int i = 0; i < 400; ++i)
        ComponentClass::setAllFromVariant(i % 2 == 0 ? second : first);
    while (reads.load() < 100)
        std::this_thread::yield();
    done.store(true);
    one.join();
    two.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(reads.load(), 100);
}

} // namespace
