#pragma once

// One item action drawn as a button: a split button when it has menu entries, else a single
// button of the model's colours and size. Every press passes the connection check first; a tap
// on a disabled button is absorbed (Qt hands it to no parent), so it never reaches what lies
// beneath, such as a catalogue card.

#include "kiosk/models/FilesetActionModel.h"
#include "kiosk/widgets/SplitButton.h"

#include <QList>
#include <QWidget>

#include <functional>

class QPushButton;

namespace kiosk {

class FilesetAction : public QWidget {
public:
    struct Options {
        // None: the button is disabled.
        std::function<void()> action;
        FilesetActionModel model;
        // 84 × 32 instead of 140 × 32 when the model has no size of its own.
        bool compact = false;
        // The split button's light style.
        bool secondaryStyle = false;
        QList<SplitButtonModel> entries;
    };

    explicit FilesetAction(Options options, QWidget* parent = nullptr);

    const FilesetActionModel& model() const { return m_options.model; }
    bool isActionEnabled() const { return bool(m_options.action); }
    // The options draw this action again: the same looks, menu entries and enabled state.
    bool drawsAlike(const Options& options) const;
    // The single button; null when the action is a split button.
    QPushButton* button() const { return m_button; }
    // The split button; null when the action is a single button.
    SplitButton* splitButton() const { return m_split; }
    // The button that runs the action, single or the split button's main one.
    QPushButton* pressTarget() const;
    // The colours the enabled action is drawn in: the split button's style or the model's.
    SplitButton::Colors drawnColors() const;

private:
    Options m_options;
    QPushButton* m_button = nullptr;
    SplitButton* m_split = nullptr;
};

} // namespace kiosk
