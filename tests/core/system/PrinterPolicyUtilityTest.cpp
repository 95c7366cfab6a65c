#include "core/system/PrinterPolicyUtility.h"

#include "brevane/bv_gpb/BVPolicyMessages.pb.h"
#include "tests/support/TestEnvironment.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Printers = QMap<QString, gpb_policies::CupsPrinter>;

// A destination list built in memory, freed with the fixture.
class Destinations {
public:
    ~Destinations() { cupsFreeDests(m_count, m_dests); }

    cups_dest_t* add(const char* name, const char* instance, std::initializer_list<std::pair<const char*, const char*>> options = {})
    {
        m_count = cupsAddDest(name, instance, m_count, &m_dests);
        cups_dest_t* dest = cupsGetDest(name, instance, m_count, m_dests);
        for (const auto& [option, value] : options)
            dest->num_options = cupsAddOption(option, value, dest->num_options, &dest->options);
        return dest;
    }

    int count() const { return m_count; }
    const cups_dest_t* list() const { return m_dests; }

private:
    int m_count = 0;
    cups_dest_t* m_dests = nullptr;
};

std::vector<std::pair<std::string, std::string>> optionsOf(const gpb_policies::CupsPrinter& printer)
{
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& option : printer.options())
        options.emplace_back(option.name(), option.value());
    return options;
}

TEST(PrinterPolicyUtility, DestinationsBecomePrinterMessages)
{
    Destinations dests;
    cups_dest_t* office = dests.add("Office_Laser", nullptr, { { "sides", "two-sided-long-edge" }, { "media", "a4" } });
    office->is_default = 1;
    dests.add("Label", nullptr);
    dests.add("Caf\xc3\xa9", nullptr, { { "copies", "2" } });

    Printers printers;
    PrinterPolicyUtility::addCupsDestinations(dests.count(), dests.list(), printers);
    ASSERT_EQ(printers.keys(), (QStringList { "Caf\u00e9", "Label", "Office_Laser" }));

    const gpb_policies::CupsPrinter& laser = printers["Office_Laser"];
    EXPECT_EQ(laser.name(), "Office_Laser");
    EXPECT_FALSE(laser.has_instance());
    EXPECT_TRUE(laser.is_default());
    EXPECT_EQ(laser.num_options(), 2u);
    // CUPS keeps options sorted by name.
    EXPECT_EQ(optionsOf(laser), (std::vector<std::pair<std::string, std::string>> {
                                    { "media", "a4" }, { "sides", "two-sided-long-edge" } }));
    EXPECT_FALSE(laser.has_ppd());
    EXPECT_TRUE(laser.IsInitialized());

    const gpb_policies::CupsPrinter& label = printers["Label"];
    EXPECT_FALSE(label.is_default());
    EXPECT_EQ(label.num_options(), 0u);
    EXPECT_EQ(label.options_size(), 0);
    EXPECT_EQ(printers["Caf\u00e9"].name(), "Caf\xc3\xa9");
}

TEST(PrinterPolicyUtility, InstancesOfOnePrinterLeaveTheLastListed)
{
    Destinations dests;
    // CUPS lists the plain destination before its instances, whatever the order of adding.
    dests.add("Office", "zeta", { { "media", "letter" } });
    dests.add("Office", nullptr);
    dests.add("Office", "alpha");
    ASSERT_EQ(dests.count(), 3);

    Printers printers;
    PrinterPolicyUtility::addCupsDestinations(dests.count(), dests.list(), printers);
    ASSERT_EQ(printers.size(), 1);
    EXPECT_EQ(printers["Office"].instance(), "zeta");
    EXPECT_EQ(optionsOf(printers["Office"]), (std::vector<std::pair<std::string, std::string>> { { "media", "letter" } }));
}

TEST(PrinterPolicyUtility, EarlierEntriesStayAndSameNamesAreReplaced)
{
    Printers printers;
    gpb_policies::CupsPrinter old;
    old.set_name("Office");
    old.set_instance("stale");
    printers.insert("Office", old);
    gpb_policies::CupsPrinter gone;
    gone.set_name("Gone");
    printers.insert("Gone", gone);

    Destinations dests;
    dests.add("Office", nullptr);
    PrinterPolicyUtility::addCupsDestinations(dests.count(), dests.list(), printers);
    EXPECT_EQ(printers.keys(), (QStringList { "Gone", "Office" }));
    EXPECT_FALSE(printers["Office"].has_instance());
}

TEST(PrinterPolicyUtility, UnreachablePrintingSystemLeavesTheMapUnchanged)
{
    quint16 port = 0;
    {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
    }
    setenv("CUPS_SERVER", QStringLiteral("127.0.0.1:%1").arg(port).toUtf8().constData(), 1);
    setenv("HOME", bvtest::testRoot().toUtf8().constData(), 1);

    Printers printers;
    gpb_policies::CupsPrinter kept;
    kept.set_name("Kept");
    printers.insert("Kept", kept);
    PrinterPolicyUtility::getCupsPrinters(printers);
    EXPECT_EQ(printers.keys(), QStringList { "Kept" });
}

} // namespace
