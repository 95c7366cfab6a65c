#include "kiosk/navigation/DialogResult.h"

#include "kiosk/async/Futures.h"

#include <QObject>

namespace kiosk {

namespace {

const QString kHolderName = QStringLiteral("kioskDialogResult");

// The answer of one dialog, kept as a child of it: false once the dialog goes unanswered.
class DialogAnswer : public QObject {
public:
    explicit DialogAnswer(QWidget* dialog)
        : QObject(dialog)
    {
        setObjectName(kHolderName);
    }
    ~DialogAnswer() override { slot.complete(false); }

    CompletionSlot<bool> slot;
};

DialogAnswer* answerOf(QWidget* dialog)
{
    return dialog ? dialog->findChild<DialogAnswer*>(kHolderName, Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

QFuture<bool> showDialog(Navigator& navigator, QWidget* dialog, const QString& name, DialogOptions options)
{
    auto* answer = new DialogAnswer(dialog);
    QFuture<bool> result = answer->slot.future();
    QObject::connect(&navigator, &Navigator::popped, answer, [answer, dialog](QWidget* page) {
        if (page == dialog)
            answer->slot.complete(false);
    });
    navigator.pushDialog(dialog, name, options);
    return result;
}

void closeDialog(QWidget* dialog, bool answer)
{
    if (DialogAnswer* holder = answerOf(dialog))
        holder->slot.complete(answer);
    if (Navigator* navigator = Navigator::of(dialog))
        navigator->removeRoute(dialog);
}

} // namespace kiosk
