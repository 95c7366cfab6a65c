#include "gui/StyledTreeView.h"

#include "core/foundation/Utilities.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class CountingTreeView : public StyledTreeView {
public:
    using StyledTreeView::StyledTreeView;
    int restoreCalls = 0;
    void setDragging(bool dragging) { setState(dragging ? DraggingState : NoState); }

protected:
    void restoreAdditionalData(const QJsonDocument&) override { ++restoreCalls; }
};

std::unique_ptr<QSettings> settings()
{
    return BV::Utilities::localSettings(QSettings::UserScope, QString(), QString());
}

// A model of three columns and rows "a", "b", "c"; "a" has a child "a1" that has "a11".
void fill(QStandardItemModel& model)
{
    model.setColumnCount(3);
    model.setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Kind")});
    for (const char* name : {"a", "b", "c"}) {
        QList<QStandardItem*> row;
        for (int column = 0; column < 3; ++column)
            row.append(new QStandardItem(QStringLiteral("%1%2").arg(QLatin1String(name)).arg(column)));
        row.first()->setText(QLatin1String(name));
        model.appendRow(row);
    }
    auto* child = new QStandardItem(QStringLiteral("a1"));
    child->appendRow(new QStandardItem(QStringLiteral("a11")));
    model.item(0)->appendRow(child);
}

struct ViewInDialog {
    // The model outlives the view, which saves its header when it goes.
    QStandardItemModel model;
    QDialog dialog;
    CountingTreeView* view = new CountingTreeView(&dialog);

    ViewInDialog()
    {
        view->setObjectName(QStringLiteral("list"));
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(view);
        fill(model);
        view->setModel(&model);
        dialog.resize(400, 300);
    }
};

const QString kKey = QStringLiteral("qt6_QDialog_list_QStandardItemModel");

TEST(StyledTreeViewTest, TheHeaderStateIsKeptUnderTheViewsPlaceUnlessTheHeaderIsHidden)
{
    settings()->remove(kKey);
    {
        ViewInDialog hidden;
        hidden.view->header()->hide();
        hidden.dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&hidden.dialog));
        EXPECT_TRUE(hidden.view->headerSettingsKey().isEmpty());
    }
    EXPECT_FALSE(settings()->contains(kKey));

    {
        ViewInDialog shown;
        shown.dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.dialog));
        EXPECT_EQ(shown.view->headerSettingsKey(), kKey);
        shown.view->header()->resizeSection(1, 77);
    }
    ASSERT_TRUE(settings()->contains(kKey));

    ViewInDialog again;
    again.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again.dialog));
    EXPECT_EQ(again.view->header()->sectionSize(1), 77);
    settings()->remove(kKey);
}

TEST(StyledTreeViewTest, StoredHeaderForms)
{
    QStandardItemModel model;
    fill(model);
    QHeaderView reference(Qt::Horizontal);
    reference.setModel(&model);
    reference.resizeSection(0, 123);
    const QByteArray state = reference.saveState();

    struct Case {
        const char* what;
        QVariant stored;
        bool restored;
        int additionalCalls;
    };
    const Case cases[] = {
        {"plain bytes", state, true, 0},
        {"map with both", QVariantMap{{QStringLiteral("headerInfo"), state},
                                      {QStringLiteral("qt6_additionalInfo"), QVariantMap{{QStringLiteral("x"), 1}}}},
         true, 1},
        {"map without additional info", QVariantMap{{QStringLiteral("headerInfo"), state}}, false, 0},
        {"nothing", QVariant(), false, 0},
    };
    for (const Case& c : cases) {
        settings()->setValue(QStringLiteral("qt6_forms"), c.stored);
        if (!c.stored.isValid())
            settings()->remove(QStringLiteral("qt6_forms"));
        CountingTreeView view;
        view.setModel(&model);
        view.header()->resizeSection(0, 50);
        EXPECT_EQ(view.setHeaderSettingsKey(QStringLiteral("forms")), c.restored) << c.what;
        EXPECT_EQ(view.header()->sectionSize(0), c.restored ? 123 : 50) << c.what;
        EXPECT_EQ(view.restoreCalls, c.additionalCalls) << c.what;
        view.setHeaderSavingSuppressed(true);
    }
    settings()->remove(QStringLiteral("qt6_forms"));
}

QPoint sectionCentre(QHeaderView* header, int section)
{
    return QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
}

TEST(StyledTreeViewTest, AColumnThatRefusesSortingPutsTheIndicatorBack)
{
    ViewInDialog fixture;
    fixture.model.setHeaderData(2, Qt::Horizontal, true, 1000);
    fixture.model.setHeaderData(1, Qt::Horizontal, QStringLiteral("bySize"), 999);
    fixture.view->setSortingEnabled(true);
    fixture.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fixture.dialog));
    QHeaderView* header = fixture.view->header();
    QSignalSpy changed(fixture.view, &StyledTreeView::sortChanged);

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sectionCentre(header, 1));
    ASSERT_EQ(header->sortIndicatorSection(), 1);
    ASSERT_FALSE(changed.isEmpty());
    auto last = [&] { return changed.last().at(0).value<TreeViewSortData>(); };
    EXPECT_EQ(last().column, 1);
    EXPECT_EQ(last().name, QStringLiteral("bySize"));
    const bool ascending = last().ascending;

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sectionCentre(header, 2));
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(last().column, 1);
    EXPECT_EQ(last().ascending, ascending);
    EXPECT_EQ(fixture.view->sortData().column, 1);
}

// The middle of the branch indicator of a row.
QPoint branchOf(StyledTreeView* view, const QModelIndex& index)
{
    const QRect rect = view->visualRect(index);
    return QPoint(rect.left() - view->indentation() / 2, rect.center().y());
}

TEST(StyledTreeViewTest, AltClickOnTheBranchExpandsEveryDescendant)
{
    for (bool alt : {false, true}) {
        ViewInDialog fixture;
        fixture.dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fixture.dialog));
        const QModelIndex a = fixture.model.index(0, 0);
        const QModelIndex a1 = fixture.model.index(0, 0, a);
        QTest::mouseClick(fixture.view->viewport(), Qt::LeftButton, alt ? Qt::AltModifier : Qt::NoModifier,
                          branchOf(fixture.view, a));
        EXPECT_TRUE(fixture.view->isExpanded(a)) << alt;
        EXPECT_EQ(fixture.view->isExpanded(a1), alt);
    }
}

TEST(StyledTreeViewTest, ADoubleClickIsSignalledOnceAtTheReleaseAndDoesNotExpand)
{
    ViewInDialog fixture;
    fixture.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fixture.dialog));
    const QModelIndex a = fixture.model.index(0, 0);
    const QPoint centre = fixture.view->visualRect(a).center();
    QSignalSpy doubleClicked(fixture.view, &QAbstractItemView::doubleClicked);
    QWidget* viewport = fixture.view->viewport();

    QTest::mousePress(viewport, Qt::LeftButton, {}, centre);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(centre), viewport->mapToGlobal(QPointF(centre)),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &doubleClick);
    EXPECT_EQ(doubleClicked.count(), 0);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre);
    ASSERT_EQ(doubleClicked.count(), 1);
    EXPECT_EQ(doubleClicked.at(0).at(0).value<QModelIndex>(), a);
    EXPECT_FALSE(fixture.view->isExpanded(a));

    // A double click on a disabled row is not signalled.
    fixture.model.item(1)->setEnabled(false);
    const QPoint second = fixture.view->visualRect(fixture.model.index(1, 0)).center();
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, second);
    EXPECT_EQ(doubleClicked.count(), 1);
}

TEST(StyledTreeViewTest, KeysCopyAndLeft)
{
    ViewInDialog fixture;
    fixture.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fixture.dialog));
    fixture.view->setFocus();
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));

    // Without a current index the clipboard stays as it was.
    fixture.view->setCurrentIndex(QModelIndex());
    QTest::keySequence(fixture.view, QKeySequence::Copy);
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

    const QModelIndex a = fixture.model.index(0, 0);
    const QModelIndex a1 = fixture.model.index(0, 0, a);
    fixture.view->setCurrentIndex(fixture.model.index(1, 2));
    QTest::keySequence(fixture.view, QKeySequence::Copy);
    EXPECT_EQ(clipboard->text(), QStringLiteral("b2"));

    // Left on a collapsed child makes its parent current.
    fixture.view->expand(a);
    fixture.view->setCurrentIndex(a1);
    ASSERT_FALSE(fixture.view->isExpanded(a1));
    QTest::keyClick(fixture.view, Qt::Key_Left);
    EXPECT_EQ(fixture.view->currentIndex(), a);
}

TEST(StyledTreeViewTest, DropActionsAreMadeOnesTheModelSupports)
{
    class CopyOnlyModel : public QStandardItemModel {
    public:
        Qt::DropActions supported = Qt::CopyAction;
        Qt::DropActions supportedDropActions() const override { return supported; }
    };
    struct Case {
        Qt::DropAction proposed;
        Qt::DropActions possible;
        Qt::DropActions supported;
        Qt::DropAction result;
    };
    const Case cases[] = {
        {Qt::MoveAction, Qt::CopyAction | Qt::MoveAction, Qt::CopyAction, Qt::CopyAction},
        {Qt::CopyAction, Qt::CopyAction | Qt::MoveAction, Qt::CopyAction, Qt::CopyAction},
        // No supported one is possible: left as it is.
        {Qt::MoveAction, Qt::MoveAction, Qt::CopyAction, Qt::MoveAction},
        {Qt::LinkAction, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction | Qt::MoveAction,
         Qt::CopyAction},
        {Qt::CopyAction, Qt::CopyAction | Qt::MoveAction, Qt::MoveAction, Qt::MoveAction},
        {Qt::IgnoreAction, Qt::CopyAction, Qt::IgnoreAction, Qt::IgnoreAction},
    };
    for (const Case& c : cases) {
        CopyOnlyModel model;
        model.supported = c.supported;
        StyledTreeView view;
        view.setModel(&model);
        QMimeData mime;
        QDropEvent event(QPointF(1, 1), c.possible, &mime, Qt::LeftButton, Qt::NoModifier);
        event.setDropAction(c.proposed);
        view.fixDropAction(&event);
        EXPECT_EQ(event.dropAction(), c.result) << int(c.proposed) << " " << int(c.supported);
    }
}

TEST(StyledTreeViewTest, TheDragImageShowsATranslucentHighlight)
{
    ViewInDialog fixture;
    fixture.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fixture.dialog));
    CountingTreeView& view = *fixture.view;
    const QStandardItemModel& model = fixture.model;
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.rect = QRect(0, 0, 100, 20);
    option.state |= QStyle::State_Selected | QStyle::State_Enabled | QStyle::State_Active;
    option.palette = view.palette();
    option.showDecorationSelected = true;
    const QModelIndex index = model.index(1, 0);

    auto paintOn = [&](QPaintDevice& device) {
        QPainter painter(&device);
        view.itemDelegate()->paint(&painter, option, index);
    };
    QPixmap dragImage(100, 20);
    dragImage.fill(Qt::transparent);
    view.setDragging(true);
    paintOn(dragImage);
    const QColor dragged = dragImage.toImage().pixelColor(95, 10);
    EXPECT_GT(dragged.alphaF(), 0.2);
    EXPECT_LT(dragged.alphaF(), 0.5);

    // Painted anywhere else, the highlight stays opaque.
    QImage plain(100, 20, QImage::Format_ARGB32);
    plain.fill(Qt::transparent);
    paintOn(plain);
    EXPECT_EQ(plain.pixelColor(95, 10).alpha(), 255);
    view.setDragging(false);
}

TEST(StyledTreeViewTest, ScreenshotOfThreeRows)
{
    ViewInDialog fixture;
    fixture.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fixture.dialog));
    StyledTreeView& view = *fixture.view;
    const QSize size = bvtest::saveScreenshot(view, QStringLiteral("styled-tree-view"));
    EXPECT_EQ(size, view.size() * view.devicePixelRatio());
    const QFileInfo file(bvtest::screenshotFolder() + QStringLiteral("/styled-tree-view.png"));
    EXPECT_GT(file.size(), 0);
    EXPECT_EQ(QImage(file.absoluteFilePath()).size(), size);
}

} // namespace
