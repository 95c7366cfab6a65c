// A catalogue refresh of 2,000 items on the catalogue screen against a plain QListWidget filled
// with the same 2,000 titles, both on the offscreen platform in a window of 1280 x 682.
//
//   HomeScreenBench [rounds, default 5]
//
// Each round makes a catalogue screen whose daemon (the tests' scripted one) offers nothing, then
// offers the 2,000 items and sends the catalogue event: the time runs from the event, through
// the daemon's items turned into the screen's models, the sort, the category tree and the
// filters, to the grid laid out with its visible cards. A second event with every status changed
// times a refresh of a screen that already shows the items. The reference adds the titles to a
// QListWidget and lays it out; the rounds alternate which of the two goes first. Prints the best
// time of each, in milliseconds, and the ratio of the first refresh to the reference.

#include "kiosk/home/DesktopHomeScreen.h"
#include "kiosk/home/FilesetsList.h"
#include "kiosk/l10n/Translate.h"
#include "kiosk/log/KioskLog.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/services/ServiceRegistry.h"
#include "tests/support/FakeServerApi.h"

#include "bench/BenchTiming.h"

#include <QApplication>
#include <QListWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

constexpr int kItems = 2000;
const QSize kWindow(1280, 682);

QList<kiosk::protocol::KioskFileset> catalogue()
{
    QList<kiosk::protocol::KioskFileset> items;
    for (int index = 0; index < kItems; ++index) {
        kiosk::protocol::KioskFileset item;
        item.filesetRevisionId = 100000 + index;
        item.filesetId = 5000 + index;
        item.kioskInfo.title = QStringLiteral("Application %1").arg(index);
        item.kioskInfo.categoryId = 1 + index % 12;
        item.kioskInfo.description = QStringLiteral("<p>A tool for the daily work of a team, revision <b>%1</b>, "
                                                    "with a longer text that the card cuts after two lines.</p>")
                                         .arg(index);
        if (index % 40 == 0)
            item.update = true;
        items.append(item);
    }
    return items;
}

kiosk::protocol::ControllerState state()
{
    kiosk::protocol::ControllerState state;
    state.connected = true;
    state.enrolled = true;
    state.trackingState = kiosk::protocol::TrackingState::tracked;
    kiosk::protocol::KioskCategoryResponse categories;
    for (int id = 1; id <= 12; ++id)
        categories.categories.append(kiosk::protocol::KioskCategory { id, 0, QStringLiteral("Category %1").arg(id),
                                                                      std::nullopt, std::nullopt });
    state.categoryResponse = categories;
    return state;
}

void setStatuses(bvtest::FakeServerApi& api, int round)
{
    for (int index = 0; index < kItems; ++index)
        api.installationStatus(100000 + index)
            ->updateStatus((index + round) % 3 == 0 ? kiosk::FilesetStatus::installed
                                                    : kiosk::FilesetStatus::notInstalled,
                           std::nullopt);
}

// Runs the work; the longest any such work took so far in longest, in seconds.
template <typename Work>
void timeHold(double& longest, Work work)
{
    const auto start = bench::Clock::now();
    work();
    longest = std::max(longest, bench::seconds(start));
}

// Runs the event loop until the screen's refresh has ended and what it posted is handled; the
// longest single turn of the loop in longest.
void settle(kiosk::DesktopHomeScreen& screen, double& longest)
{
    while (screen.isLoading())
        timeHold(longest, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
    timeHold(longest, [] { QCoreApplication::sendPostedEvents(); });
    timeHold(longest, [] { QCoreApplication::processEvents(); });
}

struct Times {
    double first = 0;
    double again = 0;
    // The longest the UI thread was held at once in either refresh.
    double longestHold = 0;
};

Times timeScreen(const QList<kiosk::protocol::KioskFileset>& items, int round)
{
    auto api = std::make_shared<bvtest::FakeServerApi>();
    api->setControllerState(state());
    kiosk::ServiceRegistry::instance().set<kiosk::ServerApi>(api);
    kiosk::Navigator navigator;
    navigator.resize(kWindow);
    kiosk::Translate::install(&navigator, std::make_shared<kiosk::TranslateEn>());
    kiosk::navigatorKey().attach(&navigator);
    auto* screen = new kiosk::DesktopHomeScreen(*api, nullptr, nullptr, {}, kiosk::defaultUiSettingsData());
    navigator.push(screen, kiosk::kHomeRouteName);
    navigator.show();
    QCoreApplication::processEvents();
    double unused = 0;
    settle(*screen, unused);

    Times times;
    setStatuses(*api, round);
    api->setFilesets(items);
    auto start = bench::Clock::now();
    timeHold(times.longestHold, [&api] { api->emitUpdate(kiosk::ServerUpdate::appList); });
    settle(*screen, times.longestHold);
    times.first = bench::seconds(start);
    if (screen->list()->items().size() != kItems) {
        std::fprintf(stderr, "the screen lists %lld items, not %d\n",
                     static_cast<long long>(screen->list()->items().size()), kItems);
        std::exit(1);
    }

    setStatuses(*api, round + 1);
    start = bench::Clock::now();
    timeHold(times.longestHold, [&api] { api->emitUpdate(kiosk::ServerUpdate::appList); });
    settle(*screen, times.longestHold);
    times.again = bench::seconds(start);
    kiosk::navigatorKey().attach(nullptr);
    kiosk::ServiceRegistry::instance().clear();
    return times;
}

double timeListWidget(const QList<kiosk::protocol::KioskFileset>& items)
{
    QListWidget list;
    list.resize(kWindow);
    list.show();
    QCoreApplication::processEvents();
    const auto start = bench::Clock::now();
    for (const kiosk::protocol::KioskFileset& item : items)
        list.addItem(item.kioskInfo.title.value_or(QString()));
    // Asking for the last item's place lays the whole list out.
    (void)list.visualItemRect(list.item(list.count() - 1));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const double elapsed = bench::seconds(start);
    if (list.count() != kItems) {
        std::fprintf(stderr, "the list widget holds %d items, not %d\n", list.count(), kItems);
        std::exit(1);
    }
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [rounds]\n", argv[0]);
        return 2;
    }
    // As in the app at the daemon's default debugLevel.
    kiosk::setLogLevel(10);
    const QList<kiosk::protocol::KioskFileset> items = catalogue();

    double bestFirst = std::numeric_limits<double>::max();
    double bestAgain = std::numeric_limits<double>::max();
    double bestList = std::numeric_limits<double>::max();
    double longestHold = 0;
    for (int round = 0; round < rounds; ++round) {
        bench::runAlternating(
            round,
            [&] {
                const Times screen = timeScreen(items, round);
                bestFirst = std::min(bestFirst, screen.first);
                bestAgain = std::min(bestAgain, screen.again);
                longestHold = std::max(longestHold, screen.longestHold);
            },
            [&] { bestList = std::min(bestList, timeListWidget(items)); });
    }

    std::printf("%d items, window %dx%d, offscreen, best of %d rounds\n", kItems, kWindow.width(), kWindow.height(),
                rounds);
    std::printf("catalogue refresh, items new:        %.2f ms\n", bestFirst * 1e3);
    std::printf("catalogue refresh, statuses changed: %.2f ms\n", bestAgain * 1e3);
    std::printf("QListWidget with the titles:         %.2f ms\n", bestList * 1e3);
    std::printf("longest hold of the UI thread:       %.2f ms\n", longestHold * 1e3);
    std::printf("ratio (first refresh / QListWidget): %.2f\n", bestList > 0 ? bestFirst / bestList : 0.0);
    bench::printTableRow("kiosk catalogue refresh of 2,000 items", "DesktopHomeScreen",
                         bench::figure(bestFirst * 1e3, "ms", 1), "QListWidget of 2,000 rows",
                         bench::figure(bestList * 1e3, "ms", 1), bestList > 0 ? bestFirst / bestList : 0.0, "<= 2");
    bench::printTableRow("kiosk catalogue refresh, longest UI thread hold", "DesktopHomeScreen",
                         bench::figure(longestHold * 1e3, "ms", 1), "the 100 ms bound", bench::figure(100, "ms", 0),
                         longestHold * 1e3 / 100, "<= 1");
    return 0;
}
