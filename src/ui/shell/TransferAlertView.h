#pragma once

#include <QPointF>

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "peer/TpDevice.h"
#include "peer/processor/ITpServerMonitor.h"
#include "ui/kit/Controls.h"
#include "ui/shell/FoldAnimManager.h"

class TpShakeFile;

class TransferAlertViewDelegate {
public:
    virtual ~TransferAlertViewDelegate() = default;
    // 0 accepted, 1 declined or timed out.
    virtual void transferAlertDidSelectButtonIndex(int index,
                                                   const std::shared_ptr<TpDevice>& device) {
        (void)index;
        (void)device;
    }
};

// The letter that asks whether to take the files a nearby device offers.
// It answers the engine's session itself and then tells its delegate.
class TransferAlertView : public kit::View, public FoldAnimationDelegate {
public:
    // How long the prompt waits for an answer (a setting, 35 s).
    static std::chrono::milliseconds timeout();
    static constexpr double kLetterY = 146.5;

    TransferAlertView(const std::vector<std::shared_ptr<TpShakeFile>>& files,
                      std::shared_ptr<TpDevice> device,
                      std::shared_ptr<ITpServerMonitorSession> connection);
    ~TransferAlertView() override;

    // Shows the prompt over the given screen view and starts the time-out.
    void show(kit::View* host);
    void okBtnAction();
    void cancelBtnAction();
    // Flies the letter away; while another prompt's letter flies, this one
    // stays still and leaves when that flight ends.
    void cancelAnimation();
    void timeoutCheck();
    // The engine withdrew the offer (its sender has gone): the prompt
    // leaves without an answer and without telling its delegate.
    void withdraw();
    void contentViewReturnBack();
    void sendViewAnimDidStop();
    void sendViewAnimDidStop(FoldAnimManager* manager) override;
    // Whether a letter is flying away now (one at a time for every prompt).
    static bool isFlying();

    // Drags of the letter, in the prompt's coordinates.
    void letterTouchBegan(const QPointF& point);
    void letterTouchMoved(const QPointF& point);
    void letterTouchEnded(const QPointF& point);

    kit::Button* okBtn = nullptr;
    kit::Button* cancelBtn = nullptr;
    std::shared_ptr<TpDevice> mDevice;
    kit::View* contentView = nullptr;
    std::shared_ptr<ITpServerMonitorSession> connection;
    TransferAlertViewDelegate* delegate = nullptr;
    bool isClosed = false;
    bool moveBegin = false;
    QPointF beginPoint;

    kit::View* backgroundView = nullptr;
    kit::ImageView* avatarView = nullptr;
    kit::ImageView* devicePicture = nullptr;
    kit::Label* questionLabel = nullptr;
    kit::Label* nameLabel = nullptr;
    kit::Label* kindLabel = nullptr;
    kit::Label* countLabel = nullptr;
    // The fly-away animator, made on the first decline.
    std::shared_ptr<FoldAnimManager> mFoldAnimManager;

private:
    void close();
    // Removes the prompts declined while a letter flew, once it has landed.
    static void leaveAfterFlight();
    // What became of the files of a prompt that left unanswered, said once
    // in an alert that stays until the person answers it: the words with
    // the sender's name for %1 and the number of files for %2.
    void sayUnanswered(const QString& words) const;
    QString mSenderName;
    std::size_t mFileCount = 0;
};
