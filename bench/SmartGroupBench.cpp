// Smart-group evaluation against SQLite on the same rows, in one run:
//
//   SmartGroupBench [records, default 100000]
//
// Makes that many client records from a fixed seed (name, comment, platform, IPv4 address,
// device type), then times ExpressionBuilder building and evaluating the definition
//   all(name contains "Book", platform in Mac, subnet begins "10.1",
//       any(device type is iPhone, comment ends "lab"))
// over every record, against one SELECT count(*) with the same filter on an in-memory SQLite
// table of the same rows (made before timing; case-sensitive instr and substr, no LIKE). Both
// counts must agree. Each side runs five times; the best time counts.

#include "bench/BenchTiming.h"
#include "core/foundation/PlatformTools.h"
#include "core/smart_groups/ExpressionBuilder.h"
#include "core/smart_groups/ExpressionFieldRegistry.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

using bench::Clock;
using bench::seconds;

constexpr int kRounds = 5;
constexpr quint32 kSeed = 117;

template <typename T>
const T& pick(QRandomGenerator& random, const QList<T>& items)
{
    return items.at(random.bounded(int(items.size())));
}

std::vector<PerUserExpressionData> makeClients(int count)
{
    const QStringList places { QStringLiteral("Lab"), QStringLiteral("Office"), QStringLiteral("Home"),
                               QStringLiteral("Studio") };
    const QStringList models { QStringLiteral("MacBook Pro"), QStringLiteral("MacBook Air"), QStringLiteral("iMac"),
                               QStringLiteral("Mac mini"), QStringLiteral("Notebook"), QStringLiteral("ThinkBook"),
                               QStringLiteral("book") };
    const QStringList comments { QStringLiteral("second floor lab"), QStringLiteral("chemistry Lab"),
                                 QStringLiteral("front office"), QStringLiteral("lab"), QString(),
                                 QStringLiteral("lab 2"), QStringLiteral("physics lab") };
    QList<quint8> platforms = PlatformTools::getMacIntelPlatformConstants();
    platforms += PlatformTools::getMacPPCPlatformConstants();
    platforms += PlatformTools::getWinPlatformConstants();
    platforms += { PlatformTools::macSilicon(), PlatformTools::iOSMobile(), PlatformTools::linuxDesktop() };

    QRandomGenerator random(kSeed);
    std::vector<PerUserExpressionData> clients(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        PerUserExpressionData& client = clients[std::size_t(i)];
        client.clientId = ucgid_t(quint64(i) + 1);
        client.clientName = pick(random, places) + QLatin1Char(' ') + pick(random, models) + QLatin1Char(' ')
            + QString::number(random.bounded(1000));
        client.clientComment = pick(random, comments);
        client.hasPlatform = true;
        client.platform = pick(random, platforms);
        // Half in 192.168.0.0/16, half in 10.0.0.0/8 with a fifth of those in 10.1 to 10.19.
        quint32 address = (192u << 24) | (168u << 16);
        if (random.bounded(2)) {
            const quint32 second = random.bounded(5) == 0 ? 1 + random.bounded(19u) : 20 + random.bounded(236u);
            address = (10u << 24) | (second << 16);
        }
        client.address = QHostAddress(address | random.bounded(1u << 16));
        client.deviceType = int(random.bounded(4));
        client.hasDeviceType = client.deviceType != 0;
    }
    return clients;
}

std::shared_ptr<ExpressionRule> rule(ExpressionField::Type field, ExpressionOperator::Type op, const QVariant& value)
{
    auto made = std::make_shared<ExpressionRule>(field, op);
    made->setValue(value);
    return made;
}

std::shared_ptr<Rule> definition()
{
    auto any = std::make_shared<LogicalRule>(LogicalOperator::Or);
    any->addChild(rule(ExpressionField::IOSDeviceType, ExpressionOperator::Equal, 3));
    any->addChild(rule(ExpressionField::ClientComment, ExpressionOperator::EndsWith, QStringLiteral("lab")));
    auto all = std::make_shared<LogicalRule>(LogicalOperator::And);
    all->addChild(rule(ExpressionField::ClientName, ExpressionOperator::Contains, QStringLiteral("Book")));
    all->addChild(rule(ExpressionField::ClientOSPlatform, ExpressionOperator::Equal, int(PlatformTools::mac())));
    all->addChild(rule(ExpressionField::ClientIPSubnet, ExpressionOperator::BeginsWith, QStringLiteral("10.1")));
    all->addChild(any);
    return all;
}

// The platforms the Mac choice stands for, as the platform field expands it.
QString macPlatformList()
{
    const auto field = ExpressionFieldRegistry::createField(ExpressionField::ClientOSPlatform);
    const QStringList platforms
        = field->transformValueForEvaluation(int(PlatformTools::mac()), ExpressionEvaluationData(), PerUserExpressionData())
              .toStringList();
    return platforms.join(QLatin1Char(','));
}

class Database {
public:
    ~Database() { sqlite3_close(m_db); }

    bool open() { return sqlite3_open(":memory:", &m_db) == SQLITE_OK; }

    bool execute(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    bool insert(const std::vector<PerUserExpressionData>& clients)
    {
        if (!execute("CREATE TABLE clients (name TEXT NOT NULL, comment TEXT NOT NULL, platform INTEGER, "
                     "address TEXT NOT NULL, device_type INTEGER)")
            || !execute("BEGIN"))
            return false;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, "INSERT INTO clients VALUES (?, ?, ?, ?, ?)", -1, &statement, nullptr) != SQLITE_OK)
            return false;
        bool ok = true;
        for (const PerUserExpressionData& client : clients) {
            const QByteArray name = client.clientName.toUtf8();
            const QByteArray comment = client.clientComment.toUtf8();
            const QByteArray address = client.address.toString().toUtf8();
            sqlite3_bind_text(statement, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, comment.constData(), int(comment.size()), SQLITE_TRANSIENT);
            if (client.hasPlatform)
                sqlite3_bind_int(statement, 3, client.platform);
            else
                sqlite3_bind_null(statement, 3);
            sqlite3_bind_text(statement, 4, address.constData(), int(address.size()), SQLITE_TRANSIENT);
            if (client.hasDeviceType)
                sqlite3_bind_int(statement, 5, client.deviceType);
            else
                sqlite3_bind_null(statement, 5);
            ok = ok && sqlite3_step(statement) == SQLITE_DONE;
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        return ok && execute("COMMIT");
    }

    // -1 on failure.
    qint64 count(const QByteArray& sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &statement, nullptr) != SQLITE_OK)
            return -1;
        const qint64 result = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_finalize(statement);
        return result;
    }

    const char* error() const { return sqlite3_errmsg(m_db); }

private:
    sqlite3* m_db = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: SmartGroupBench [records]\n");
        return 2;
    }

    const std::vector<PerUserExpressionData> clients = makeClients(count);
    const std::shared_ptr<Rule> rules = definition();
    const ExpressionEvaluationData evaluationData;

    Database database;
    if (!database.open() || !database.insert(clients)) {
        std::fprintf(stderr, "cannot fill the SQLite table: %s\n", database.error());
        return 1;
    }
    // The subnet is the address without its last part, so for IPv4 it begins with "10.1"
    // exactly when the address does.
    const QByteArray query = "SELECT count(*) FROM clients WHERE instr(name, 'Book') > 0 AND platform IN ("
        + macPlatformList().toLatin1()
        + ") AND instr(address, '10.1') = 1 AND (device_type = 3 OR substr(comment, -3) = 'lab')";

    double builderBest = std::numeric_limits<double>::max();
    double sqliteBest = std::numeric_limits<double>::max();
    qint64 builderCount = -1;
    qint64 sqliteCount = -1;
    for (int round = 0; round < kRounds; ++round) {
        Clock::time_point started = Clock::now();
        ExpressionBuilder builder;
        if (!builder.buildEvaluator(rules)) {
            std::fprintf(stderr, "the definition builds no evaluator\n");
            return 1;
        }
        qint64 matched = 0;
        for (const PerUserExpressionData& client : clients)
            matched += builder.matches(&evaluationData, &client);
        builderBest = std::min(builderBest, seconds(started));
        builderCount = matched;

        started = Clock::now();
        sqliteCount = database.count(query);
        sqliteBest = std::min(sqliteBest, seconds(started));
        if (sqliteCount < 0) {
            std::fprintf(stderr, "the count failed: %s\n", database.error());
            return 1;
        }
    }

    std::printf("%d client records, %lld match\n", count, static_cast<long long>(builderCount));
    std::printf("  ExpressionBuilder build + evaluate %8.2f ms (%.3f us per record)\n", builderBest * 1e3,
                builderBest * 1e6 / count);
    std::printf("  SQLite SELECT count(*)             %8.2f ms (%.3f us per record)\n", sqliteBest * 1e3,
                sqliteBest * 1e6 / count);
    std::printf("  ExpressionBuilder / SQLite time:   %.2f\n", sqliteBest > 0 ? builderBest / sqliteBest : 0);
    if (builderCount != sqliteCount) {
        std::fprintf(stderr, "the counts differ: ExpressionBuilder %lld, SQLite %lld\n",
                     static_cast<long long>(builderCount), static_cast<long long>(sqliteCount));
        return 1;
    }
    return 0;
}
