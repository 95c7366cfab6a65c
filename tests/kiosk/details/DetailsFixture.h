#pragma once

// The details page in the controls' window: offered items, the page pushed above the home page
// and its first load run.

#include "kiosk/details/DesktopFilesetDetailsScreen.h"
#include "tests/kiosk/filesets/FilesetFixture.h"

namespace kiosktest {

// Ten styled paragraphs: 900 characters of text in 5000 characters of HTML.
inline QString styledParagraphs()
{
    QString markup;
    for (int i = 0; i < 10; ++i)
        markup += QStringLiteral("<p style=\"") + QStringLiteral("color:#333333;").repeated(28)
            + QStringLiteral("a;\">") + QString(90, QLatin1Char('x')) + QStringLiteral("</p>");
    return markup;
}

class DetailsFixture : public FilesetFixture {
protected:
    // Pushes the page of the item and runs its first load.
    kiosk::DesktopFilesetDetailsScreen* openDetails(qint64 id)
    {
        auto* page = new kiosk::DesktopFilesetDetailsScreen(id);
        navigator->push(page, kiosk::kFilesetDetailsRoute);
        bvtest::drainEvents();
        return page;
    }
    kiosk::DesktopFilesetDetailsScreen* shownPage() const
    {
        return qobject_cast<kiosk::DesktopFilesetDetailsScreen*>(navigator->pageNamed(kiosk::kFilesetDetailsRoute));
    }
};

} // namespace kiosktest
