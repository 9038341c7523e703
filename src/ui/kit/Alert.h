#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "ui/kit/Controls.h"

namespace kit {

class AlertView;
class ActionSheet;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView&, int) {}
    virtual void alertViewDidDismissWithButtonIndex(AlertView&, int) {}
};

class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(ActionSheet&, int) {}
    virtual void actionSheetDidDismissWithButtonIndex(ActionSheet&, int) {}
};

// The system's alert: a title, a message and buttons by index (the cancel
// button, when given, is index 0; the others follow in order). Shown over
// the window, which it dims; it keeps itself alive while shown. A tap on a
// button tells the delegate its index, then the alert goes.
class AlertView : public std::enable_shared_from_this<AlertView> {
public:
    AlertView(const QString& title, const QString& message, AlertViewDelegate* delegate,
              const QString& cancelButtonTitle, const std::vector<QString>& otherButtonTitles = {});
    ~AlertView();

    int addButtonWithTitle(const QString& title);
    int numberOfButtons() const { return int(mTitles.size()); }
    QString buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const { return mCancelIndex; }
    int tag() const { return mTag; }
    void setTag(int tag) { mTag = tag; }
    const QString& title() const { return mTitle; }
    const QString& message() const { return mMessage; }

    void show();
    bool isVisible() const { return mView != nullptr; }
    // As a tap on the button, without telling the delegate of a click.
    void dismissWithClickedButtonIndex(int index);
    Button* buttonAtIndex(int index) const;
    View* view() const { return mView; }

    // Besides the delegate (a plain pointer: the delegate outlives it).
    std::function<void(AlertView&, int index)> onClicked;

    static std::vector<std::shared_ptr<AlertView>> showing();

private:
    void clicked(int index);
    void close(int index);
    QString mTitle, mMessage;
    AlertViewDelegate* mDelegate;
    std::vector<QString> mTitles;
    int mCancelIndex = -1;
    int mTag = 0;
    QPointer<View> mView;
    std::vector<Button*> mButtons;
};

// A sheet of choices from the bottom of the window: the destructive button
// first (index 0 when given), then the others, the cancel button last.
class ActionSheet : public std::enable_shared_from_this<ActionSheet> {
public:
    ActionSheet(const QString& title, ActionSheetDelegate* delegate,
                const QString& cancelButtonTitle, const QString& destructiveButtonTitle,
                const std::vector<QString>& otherButtonTitles = {});
    ~ActionSheet();

    int numberOfButtons() const { return int(mTitles.size()); }
    QString buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const { return mCancelIndex; }
    int destructiveButtonIndex() const { return mDestructiveIndex; }
    const QString& title() const { return mTitle; }
    int tag() const { return mTag; }
    void setTag(int tag) { mTag = tag; }

    void showInView(View* view);
    bool isVisible() const { return mView != nullptr; }
    void dismissWithClickedButtonIndex(int index);
    Button* buttonAtIndex(int index) const;
    View* view() const { return mView; }
    std::function<void(ActionSheet&, int index)> onClicked;

    static std::vector<std::shared_ptr<ActionSheet>> showing();

private:
    void clicked(int index);
    void close(int index);
    QString mTitle;
    ActionSheetDelegate* mDelegate;
    std::vector<QString> mTitles;
    int mCancelIndex = -1;
    int mDestructiveIndex = -1;
    int mTag = 0;
    QPointer<View> mView;
    std::vector<Button*> mButtons;
};

}  // namespace kit
