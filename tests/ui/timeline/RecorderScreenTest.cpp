/*
 * Drives the audio recorder screen from its buttons to the upload list, letting time pass with
 * kit::advance and reading the outcome from the screen, its recorder and player, the scripted
 * speaker and the list. The fixture puts the screen on a navigation stack before a test and
 * afterwards resets the process-wide state it touches, such as the speaker, the signed-in user and
 * the upload list. A check straight after a press covers what happens at once; a check after an
 * advance covers what the screen does later. Questions to the user are alerts, answered through
 * their delegate.
 */
#include "ui/timeline/AudioRecorderViewController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <regex>

#include "cloud/User.h"
#include "cloud/Util.h"
#include "platform/FileUtil.h"
#include "platform/Services.h"
#include "platform/Speaker.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "services/UploadManager.h"
#include "services/audio/AudioSession.h"
#include "services/audio/AudioTestSupport.h"
#include "ui/ShellFixture.h"
#include "ui/kit/Art.h"
#include "ui/kit/Runtime.h"

namespace {

using std::chrono::milliseconds;

// The recorder screen on a navigation stack, a scripted microphone that
// hears a tone of 440 Hz at half scale, and the scripted speaker.
class RecorderScreenTest : public ::testing::Test {
protected:
    // The microphone settings and the speaker are in place before the screen is built, and the
    // upload list is emptied so that counts start from zero. The tone lasts ten seconds, so a two
    // second recording does not run out of sound.
    void SetUp() override {
        ASSERT_TRUE(platform::writeFileAtomically(
            wav, audio_test::wavFile(44100, 1, audio_test::tone(440, 10.0))));
        settings = std::make_unique<testing_support::ScopedSettings>([this](platform::Settings& s) {
            s.audio.microphoneFile = wav.string();
            s.audio.microphoneIntervalMs = 50;
            s.audio.speakerTickMs = 20;
        });
        speaker = std::make_shared<platform::ScriptedSpeaker>();
        platform::Speaker::install(speaker);
        UploadManager::getUPloadList().clear();
        root = std::make_shared<kit::ViewController>();
        nav = std::make_shared<kit::NavigationController>(root);
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, 548));
        f.window->addSubview(nav->view());
        screen = std::make_shared<AudioRecorderViewController>();
        nav->pushViewController(screen, false);
        kit::settle();
    }
    void TearDown() override {
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        // The screen is popped and released while the navigation controller, the speaker and the
        // settings still exist, so whatever its removal stops can still reach them.
        nav->popToRootViewController(false);
        screen.reset();
        kit::settle();
        nav.reset();
        UploadManager::globalManager()->stopAllUpload();
        UploadManager::getUPloadList().clear();
        BPSystem::setUser(nullptr);
        platform::Speaker::install(nullptr);
        platform::Microphone::install(nullptr);
        // The audio session is one shared object, so a failure switched on in one test would stay
        // on for the next unless it is set back to noErr.
        auto& session = AudioSession::shared();
        session.failInitialize = session.failCategory = session.failActive = noErr;
        settings.reset();
    }
    // Record, stop, play, submit.
    std::array<bool, 4> buttons() const {
        return {screen->beginButton()->isEnabled(), screen->pauseButton()->isEnabled(),
                screen->playButton()->isEnabled(), screen->saveButton()->isEnabled()};
    }
    double needleDegrees() const {
        // rotation() is in radians. The tests reason in degrees, where the needle rests at -42.
        return screen->pointerView()->rotation() * 180 / std::numbers::pi;
    }
    // Sets the user and posts no notice itself, so a test that needs the screen to react to a
    // sign-in posts kLoginSucceedMessage on its own.
    void signIn() {
        auto user = std::make_shared<User>();
        user->mUserId = "1001";
        BPSystem::setUser(user);
    }
    std::vector<std::shared_ptr<KSAlertView>> alerts() const { return KSAlertView::showing(); }
    // Answers the alert shown last. It is hidden before its delegate is told, so an alert brought
    // up by the answer itself is the one left showing. With no alert the assertion leaves only
    // this helper, and the calling test goes on.
    void answer(int index) {
        auto shown = alerts();
        ASSERT_FALSE(shown.empty());
        auto alert = shown.back();
        alert->hidden();
        if (alert->mDelegate) {
            alert->mDelegate->KSAlertViewClickedButtonAtIndex(*alert, index);
        }
    }
    // Leaves a finished, unsubmitted recording of about the given length. The extra tenth of a
    // second gives the screen time to update after the stop before a test looks at its buttons or
    // needle.
    void recordFor(milliseconds duration) {
        screen->beginButton()->sendActions();
        kit::advance(duration);
        screen->pauseButton()->sendActions();
        kit::advance(milliseconds(100));
    }

    ShellFixture f;
    testing_support::TempDir dir;
    // Declared after dir because members are initialized in the order of declaration and this path
    // is built from it.
    std::filesystem::path wav = dir / "tone.wav";
    std::unique_ptr<testing_support::ScopedSettings> settings;
    std::shared_ptr<platform::ScriptedSpeaker> speaker;
    std::shared_ptr<kit::ViewController> root;
    std::shared_ptr<kit::NavigationController> nav;
    std::shared_ptr<AudioRecorderViewController> screen;
};

TEST_F(RecorderScreenTest, RecordsWithTheNeedleThenPlaysTheRecordingBack) {
    using B = std::array<bool, 4>;
    EXPECT_EQ(buttons(), (B{true, false, false, false}));
    EXPECT_NEAR(needleDegrees(), -42, 0.01);
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("0s"));

    screen->beginButton()->sendActions();
    // Submitting is possible as soon as recording begins, not only after the stop, while playing
    // has to wait for the stop.
    EXPECT_EQ(buttons(), (B{false, true, false, true}));
    EXPECT_TRUE(screen->recorder()->IsRunning());
    kit::advance(milliseconds(2000));
    // A sine of half scale averages -9 dB: the needle stands at that place
    // of the meter table, a tenth of a second after the level.
    MeterTable table(-80, 400, 2);
    // A sine of amplitude 0.5 has an effective value of 0.5 / sqrt(2) = 0.354, and 20 *
    // log10(0.354) is -9.03 dB. The factor 84 and the offset -42 spread a table value of 0 to 1
    // over a sweep from -42 to 42 degrees.
    EXPECT_NEAR(needleDegrees(), 84 * table.ValueAt(-9.03f) - 42, 0.5);
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("2s"));

    screen->pauseButton()->sendActions();
    EXPECT_FALSE(screen->recorder()->IsRunning());
    EXPECT_EQ(screen->recordFilePath(),
              AQRecorder::PathInTemporaryFolder(AudioRecorderViewController::kRecordFileName));
    EXPECT_TRUE(std::filesystem::exists(screen->recordFilePath()));
    kit::advance(milliseconds(100));
    EXPECT_EQ(buttons(), (B{true, false, true, true}));
    EXPECT_NEAR(needleDegrees(), -42, 0.01);
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("0s"));
    // The needle and the label go back to rest after the stop, but the length is kept, because a
    // later submission is built from it.
    EXPECT_NEAR(screen->timeInterval(), 2.0, 0.05);

    screen->playButton()->sendActions();
    kit::advance(milliseconds(100));
    // The screen holds the player's queue while playback runs and lets go of it at the end, when
    // the buttons return to the state they had after the stop.
    EXPECT_EQ(screen->boundQueue(), screen->player()->Queue());
    EXPECT_EQ(buttons(), (B{false, true, false, true}));
    kit::advance(milliseconds(2500));
    EXPECT_FALSE(screen->player()->IsRunning());
    EXPECT_EQ(screen->boundQueue(), nullptr);
    EXPECT_EQ(buttons(), (B{true, false, true, true}));
    const std::string& heard = speaker->heard();
    // Samples take two bytes each, so two seconds at 44100 samples a second are 88200 samples or
    // 176400 bytes.
    EXPECT_NEAR(double(heard.size() / 2) / 44100, 2.0, 0.06);
    // At this rate 4410 samples are a tenth of a second and 4410 * 18 are 1.8 seconds, which keeps
    // the measurement within the two seconds heard.
    EXPECT_NEAR(audio_test::pitch(heard, 44100, 4410, 4410 * 18), 440.0, 2.0);
}

TEST_F(RecorderScreenTest, TheNeedlePointsAtTheBoardsScaleFromSilenceToFullLevel) {
    kit::View* needle = screen->pointerView();
    kit::View* board = needle->superview();
    ASSERT_NE(board, nullptr);
    const QImage art = kit::Art::image("record_measure_board", 2);
    for (float level : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(level);
        screen->setIndicatorValue(level);
        // Twice the tenth of a second by which the needle follows its level, so it has arrived
        // before its place is read.
        kit::advance(milliseconds(200));
        // The tip of the needle's picture, and its foot, on the board.
        const QPointF tip = needle->mapToItem(board, QPointF(4, 0));
        const QPointF foot = needle->mapToItem(board, QPointF(4, 97));
        for (const QPointF& end : {tip, foot}) {
            EXPECT_TRUE(board->bounds().contains(end)) << end.x() << ", " << end.y();
        }
        // A mark of the scale (darker than the board's face) within 3 points
        // of the tip.
        int marks = 0;
        for (int dy = -6; dy <= 6; ++dy) {
            for (int dx = -6; dx <= 6; ++dx) {
                // The picture is loaded at scale 2, so one point on the board is two pixels. A tip
                // at (50, 20) gives pixel (100, 40), and the search covers 94 to 106 across and 34
                // to 46 down.
                const QPoint at = (tip * 2).toPoint() + QPoint(dx, dy);
                // The bounds come first because pixels around a tip near the edge can lie outside
                // the picture, where they must not be read. A pixel that passes both conditions
                // adds one.
                marks += art.rect().contains(at) && qGray(art.pixel(at)) < 160;
            }
        }
        EXPECT_GT(marks, 0) << "tip at " << tip.x() << ", " << tip.y();
    }
}

TEST_F(RecorderScreenTest, ASubmissionQueuesTheRecordingWithItsLengthAndBatch) {
    signIn();
    recordFor(milliseconds(1500));
    screen->saveButton()->sendActions();
    // Taken by reference, so the second submission further down appears in it without fetching the
    // list again.
    auto& list = UploadManager::getUPloadList();
    ASSERT_EQ(list.size(), 1u);
    const auto& info = *list[0];
    EXPECT_TRUE(info.isRecordFile);
    EXPECT_EQ(info.mLocalPath, screen->recordFilePath());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(info.mCloudPath, m, std::regex("/录音/Record_([0-9]{14})\\.aac")))
        << info.mCloudPath;
    // The batch id is the peer id followed by the same fourteen digits as in the cloud name, so
    // one submission has to use a single stamp for both.
    EXPECT_EQ(info.mBatchID, Util::getPeerId() + m[1].str());
    // The submitted length is in milliseconds and a sixtieth of a second longer than the screen's
    // own figure: 1.5 seconds become 1516.7, still within the 60 allowed by the next check.
    EXPECT_NEAR(double(info.recordTime), (screen->timeInterval() + 1.0 / 60) * 1000, 1.0);
    EXPECT_NEAR(double(info.recordTime), 1500, 60);
    EXPECT_EQ(info.mFileSize, std::filesystem::file_size(info.mLocalPath));
    ASSERT_TRUE(info.mCid);
    EXPECT_EQ(info.mCid->size(), 40u);
    EXPECT_EQ(info.mUserID, std::optional<std::string>("1001"));
    EXPECT_TRUE(screen->hasUpload());
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->mMsg, QStringLiteral("录音已提交"));
    answer(KSAlertView::kCancelIndex);

    // Submitted again without a new recording: the same file once more.
    kit::advance(milliseconds(1000));
    screen->saveButton()->sendActions();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->mLocalPath, list[0]->mLocalPath);
    answer(KSAlertView::kCancelIndex);
    // After a submission a new recording starts without asking.
    screen->beginButton()->sendActions();
    EXPECT_TRUE(alerts().empty());
    EXPECT_TRUE(screen->recorder()->IsRunning());
    // Starting afresh clears the mark of the earlier submission, since the new recording has not
    // been submitted yet.
    EXPECT_FALSE(screen->hasUpload());
}

TEST_F(RecorderScreenTest, SubmittingSignedOutWaitsForTheSignIn) {
    // sendActions reaches the handler although the save button starts out disabled, which lets the
    // test see which of the two obstacles is reported first.
    screen->saveButton()->sendActions();
    // Nothing recorded yet, but the sign-in comes first.
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->tag(), AudioRecorderViewController::kLoginAlertTag);
    answer(KSAlertView::kCancelIndex);
    // logHere is the mark of a submission that waits for the sign-in: declining leaves it unset,
    // confirming sets it, and the sign-in that completes the submission clears it.
    EXPECT_FALSE(screen->logHere());

    recordFor(milliseconds(1000));
    screen->saveButton()->sendActions();
    answer(KSAlertView::kConfirmIndex);
    kit::settle();
    EXPECT_TRUE(screen->logHere());
    EXPECT_NE(nav->topViewController(), screen.get());
    // The user has to be set before the notice goes out, because the upload is expected right
    // after the post, with no time passing in between.
    signIn();
    platform::NotificationCenter::defaultCenter().post(kLoginSucceedMessage);
    EXPECT_EQ(UploadManager::getUPloadList().size(), 1u);
    EXPECT_FALSE(screen->logHere());
    // A later sign-in submits nothing more.
    platform::NotificationCenter::defaultCenter().post(kLoginSucceedMessage);
    EXPECT_EQ(UploadManager::getUPloadList().size(), 1u);
}

TEST_F(RecorderScreenTest, WithoutARecordingNothingIsSubmitted) {
    // With a user set, the sign-in question cannot come first, so the one alert must be about the
    // missing recording.
    signIn();
    screen->saveButton()->sendActions();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->mMsg, QStringLiteral("您还没录音，不能提交"));
    EXPECT_TRUE(UploadManager::getUPloadList().empty());
}

TEST_F(RecorderScreenTest, RecordingAgainOverAnUnsubmittedRecordingAsksFirst) {
    recordFor(milliseconds(1000));
    screen->beginButton()->sendActions();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->tag(), AudioRecorderViewController::kOverwriteAlertTag);
    // The press only asks; the recorder stays still until the answer, so declining would leave the
    // old recording untouched.
    EXPECT_FALSE(screen->recorder()->IsRunning());
    answer(KSAlertView::kConfirmIndex);
    EXPECT_TRUE(screen->recorder()->IsRunning());
}

TEST_F(RecorderScreenTest, AFailedStartSaysSo) {
    settings = std::make_unique<testing_support::ScopedSettings>(
        [](platform::Settings& s) { s.audio.microphoneFile = "/nonexistent/voice.wav"; });
    // The microphone's file does not exist, so the start fails within the press and the alert is
    // there without any advance.
    screen->beginButton()->sendActions();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->mTitle, QStringLiteral("初始化录音环境失败"));
    EXPECT_FALSE(screen->playButton()->isEnabled());
    EXPECT_FALSE(screen->recorder()->IsRunning());
}

TEST_F(RecorderScreenTest, AFailedSecondStartKeepsTheFirstRecordingToSubmit) {
    signIn();
    recordFor(milliseconds(1500));
    // The whole content is kept for comparison, since a failed start that rewrote the file could
    // still leave one of a plausible size.
    const auto first = platform::readFile(screen->recordFilePath());
    ASSERT_TRUE(first);
    ASSERT_GT(first->size(), 1000u);
    // A local laid over the fixture's settings: it ends with the test body, before TearDown resets
    // the outer ones.
    testing_support::ScopedSettings noMicrophone(
        [](platform::Settings& s) { s.audio.microphoneFile = "/nonexistent/voice.wav"; });
    screen->beginButton()->sendActions();
    answer(KSAlertView::kConfirmIndex);  // record over the unsubmitted one
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->mTitle, QStringLiteral("初始化录音环境失败"));
    answer(KSAlertView::kCancelIndex);
    EXPECT_EQ(platform::readFile(screen->recordFilePath()), first);
    screen->saveButton()->sendActions();
    auto& list = UploadManager::getUPloadList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->mFileSize, first->size());
}

TEST_F(RecorderScreenTest, AFailedFirstStartLeavesNothingToSubmit) {
    signIn();
    testing_support::ScopedSettings noMicrophone(
        [](platform::Settings& s) { s.audio.microphoneFile = "/nonexistent/voice.wav"; });
    screen->beginButton()->sendActions();
    // Dismisses the alert of the failed start, so that the count below sees only the one raised by
    // the submission.
    answer(KSAlertView::kCancelIndex);
    screen->saveButton()->sendActions();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->mMsg, QStringLiteral("您还没录音，不能提交"));
    EXPECT_TRUE(UploadManager::getUPloadList().empty());
}

TEST_F(RecorderScreenTest, CallsAndUnpluggedHeadphonesStopARecordingAndKeepIt) {
    struct Case {
        const char* what;
        std::function<void()> event;
    };
    auto& session = AudioSession::shared();
    const Case cases[] = {
        {"a call", [&] { session.interrupt(AudioSession::kAudioSessionBeginInterruption); }},
        {"headphones out",
         [&] {
             session.routeChanged(
                 AudioSession::kAudioSessionRouteChangeReason_OldDeviceUnavailable);
         }},
        {"back button", [&] { screen->backButton()->sendActions(); }},
    };
    for (const auto& c : cases) {
        // A case that leaves the screen takes it off the stack, so it is pushed again only when it
        // is not on top.
        if (nav->topViewController() != screen.get()) {
            nav->pushViewController(screen, false);
            kit::settle();
        }
        screen->beginButton()->sendActions();
        // From the second case on, the recording kept by the case before is still unsubmitted, so
        // the start asks and is confirmed here. In the first case there is no alert and the loop
        // does nothing. alerts() returns a copy, so hiding one does not disturb the iteration.
        for (auto& alert : alerts()) {
            alert->hidden();
            screen->KSAlertViewClickedButtonAtIndex(*alert, KSAlertView::kConfirmIndex);
        }
        ASSERT_TRUE(screen->recorder()->IsRunning()) << c.what;
        kit::advance(milliseconds(1000));
        c.event();
        // Checked before time moves on, so the stop must happen within the event itself.
        EXPECT_FALSE(screen->recorder()->IsRunning()) << c.what;
        kit::advance(milliseconds(100));
        EXPECT_TRUE(screen->playButton()->isEnabled()) << c.what;
        ASSERT_TRUE(screen->player()->FilePath()) << c.what;
        auto decoded = std::filesystem::file_size(screen->recordFilePath());
        EXPECT_GT(decoded, 1000u) << c.what;
    }
    // A category change is no reason to stop.
    nav->pushViewController(screen, false);
    kit::settle();
    // The recording from the back button case is still unsubmitted, hence the question that the
    // next line confirms.
    screen->beginButton()->sendActions();
    answer(KSAlertView::kConfirmIndex);
    session.routeChanged(AudioSession::kAudioSessionRouteChangeReason_CategoryChange);
    EXPECT_TRUE(screen->recorder()->IsRunning());
}

TEST_F(RecorderScreenTest, PlaybackHoldsForACallAndForUnpluggedHeadphones) {
    recordFor(milliseconds(2000));
    auto& session = AudioSession::shared();
    screen->playButton()->sendActions();
    kit::advance(milliseconds(500));
    session.interrupt(AudioSession::kAudioSessionBeginInterruption);
    EXPECT_EQ(screen->boundQueue(), nullptr);
    // A byte count taken once the hold has begun; any growth during the following second would be
    // sound played through the call.
    auto heard = speaker->heard().size();
    kit::advance(milliseconds(1000));
    EXPECT_EQ(speaker->heard().size(), heard);
    session.interrupt(AudioSession::kAudioSessionEndInterruption);
    // The end of the call resumes playback by itself, whereas after unplugged headphones it waits
    // for a button.
    EXPECT_EQ(screen->boundQueue(), screen->player()->Queue());
    kit::advance(milliseconds(500));
    EXPECT_GT(speaker->heard().size(), heard);

    session.routeChanged(AudioSession::kAudioSessionRouteChangeReason_OldDeviceUnavailable);
    EXPECT_EQ(screen->boundQueue(), nullptr);
    heard = speaker->heard().size();
    kit::advance(milliseconds(500));
    EXPECT_EQ(speaker->heard().size(), heard);
    // Held, the player still runs: the play button leaves it be, and the
    // stop button goes on where it held.
    screen->playButton()->sendActions();
    EXPECT_EQ(speaker->heard().size(), heard);
    screen->pauseButton()->sendActions();
    // A held player still counts as running although the screen has let go of its queue, so
    // boundQueue and IsRunning must not be taken for the same thing.
    EXPECT_TRUE(screen->player()->IsRunning());
    kit::advance(milliseconds(3000));
    EXPECT_FALSE(screen->player()->IsRunning());
    // Half a second before the call, half a second after it and the remainder after the stop
    // button add up to the two seconds recorded, so holding neither skips nor repeats sound.
    EXPECT_NEAR(double(speaker->heard().size() / 2) / 44100, 2.0, 0.06);
}

}  // namespace
