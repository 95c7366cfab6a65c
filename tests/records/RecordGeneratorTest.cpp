// The record generator: member names from wire keys, and definitions it refuses.

#include "tests/records/RecordTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct GeneratorRun {
    int exitCode = -1;
    QString errors;
};

QString recordGenerator()
{
    return bvtest::buildPaths::source(QStringLiteral("records/generator/generate_records.py"));
}

GeneratorRun generate(const QByteArray& definition, const QString& out)
{
    const QString path = bvtest::testPath(QStringLiteral("Sample.rec"));
    EXPECT_TRUE(bvtest::writeFile(path, definition));
    QProcess process;
    process.start(QStringLiteral(BV_TEST_PYTHON),
                  { recordGenerator(), QStringLiteral("records"), QStringLiteral("--out"), out, path });
    EXPECT_TRUE(process.waitForFinished(30000));
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
             QString::fromUtf8(process.readAllStandardError()) };
}

TEST(RecordGenerator, MemberNamesFollowTheWireKeys)
{
    const QString out = bvtest::testPath(QStringLiteral("out"));
    const GeneratorRun run = generate(R"(
record Token extends Other    # a base defined elsewhere
    unique _token
    field _token text null
    field queryId integer
    field kind enum text
        value "a b" "Apple / Banana"
        value "c" "class" name Class_kind
)", out);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QString header = QString::fromUtf8(bvtest::readFile(out + QStringLiteral("/BVIToken.h")));
    for (const char* expected :
         { "#include \"records/BVIOther.h\"", "class BVIToken : public BVIOther", "static ComponentField _tokenField();",
           "void set_token(const QString& value);", "bool has_token() const;", "void setQueryId(const long long& value);",
           "enum class EKind : quint8", "Apple_Banana = 0", "Class_kind = 1", "static EKind convertFromValueKind(const QString& value);" })
        EXPECT_TRUE(header.contains(QLatin1String(expected))) << expected;
    EXPECT_FALSE(header.contains(QLatin1String("hasQueryId")));
    const QString source = QString::fromUtf8(bvtest::readFile(out + QStringLiteral("/SampleRecords.cpp")));
    EXPECT_TRUE(source.contains(QLatin1String("BVIOther::insert(key, value);")));
}

TEST(RecordGenerator, RefusesFaultyDefinitions)
{
    struct Case {
        const char* definition;
        const char* message;
    };
    const Case cases[] = {
        { "record A\n    field x enum integer\n        value 1 \"One\"\n        value 1 \"Uno\"\n", "listed twice" },
        { "record A\n    field x enum integer\n        value 1 \"A-b\"\n        value 2 \"A b\"\n", "listed twice" },
        { "record A\n    field x enum integer\n        value 1 \"1st\"\n", "give one with name" },
        { "record A\n    field x enum integer\n        value 1 \"delete\"\n", "reserved" },
        { "record A\n    field x enum integer\n        value one \"One\"\n", "integer server value" },
        { "record A\n    field x enum integer\n", "has no values" },
        { "record A\n    field a_b text\n    field A_b text\n", "clashes" },
        { "record A\n    field x number\n", "unknown type" },
        { "record A\n    field x text\n        value 1 \"One\"\n", "outside an enum" },
        { "record A\n    field x text nullable\n", "unknown or repeated flag" },
        { "record A\n    field x records\n", "needs a record name" },
        { "field x text\n", "outside a record" },
        { "record A\nrecord A\n", "defined twice" },
        { "record A\n    nested getName T \"records/T.h\"\n    field name text\n", "clashes with nested getName" },
        { "record A\n    nested component T \"records/T.h\"\n", "clashes" },
        { "record A\n    nested Rights T \"../T.h\"\n", "not a header path" },
        { "record A\n    nested Rights T\n", "expected: nested" },
        { "record A\n    nested Rights class \"records/T.h\"\n", "not a type name" },
        { "nested Rights T \"records/T.h\"\n", "outside a record" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        const GeneratorRun run = generate(c.definition, bvtest::testPath(QStringLiteral("bad")));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains(QLatin1String(c.message))) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(QLatin1String("Sample.rec:"))) << run.errors.toStdString();
    }
}

TEST(RecordGenerator, NestedLinesNameHandWrittenTypesInTheClass)
{
    const QString out = bvtest::testPath(QStringLiteral("nested"));
    const GeneratorRun run = generate(R"(
record Account
    nested Rights AccountRights "records/AccountRights.h"
    field name text
)", out);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QString header = QString::fromUtf8(bvtest::readFile(out + QStringLiteral("/BVIAccount.h")));
    EXPECT_TRUE(header.contains(QLatin1String("#include \"records/AccountRights.h\""))) << header.toStdString();
    EXPECT_TRUE(header.contains(QLatin1String("public:\n    using Rights = AccountRights;"))) << header.toStdString();
}

TEST(RecordGenerator, ChecksReferencesAcrossDefinitions)
{
    const QString first = bvtest::testPath(QStringLiteral("First.rec"));
    const QString second = bvtest::testPath(QStringLiteral("Second.rec"));
    ASSERT_TRUE(bvtest::writeFile(first, "record A\n    field b record B\n"));
    ASSERT_TRUE(bvtest::writeFile(second, "record C extends A\n    field list records Missing\n"));
    QProcess process;
    process.start(QStringLiteral(BV_TEST_PYTHON),
                  { recordGenerator(), QStringLiteral("secrets"), QStringLiteral("--out"),
                    bvtest::testPath(QStringLiteral("Secrets.cpp")), first, second });
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError()).contains(QLatin1String("unknown record B")));
}

} // namespace
