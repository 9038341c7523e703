#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/loader/BpDataLoaderResult.h"
#include "cloud/loader/BpUrlLoader.h"
#include "cloud/loader/BpXmlLoader.h"
#include "peer/TpPeer.h"
#include "platform/UrlConnection.h"
#include "services/TransferLocalBoxInterface.h"
#include "ui/ShellFixture.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Fonts.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/ServiceReason.h"
#include "ui/shell/TransferAlertView.h"

// Every text the screens write into an alert, measured with the alert's own
// labels (their fonts, widths and layout) on the short screen and the tall
// one: a title takes one line, a message at most two. The lines are laid
// out in points with unhinted fonts, the same at every scale.
//
// Texts of our own must fit; the texts the screens were given word for word
// stand as written, and one of them that does not fit is only printed.
// Templates are measured at their widest values. The table is held to the
// sources: every text an alert call writes there must be in the table, and
// every text in the table must still be in the sources.

namespace {

namespace fs = std::filesystem;

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// The widest of a count the screens put into a text: five digits (a
// selection or an offer of tens of thousands of files).
const QString kWidestCount = QStringLiteral("99999");

struct Said {
    QString title;
    QString message;
    // The texts as the sources write them, templates with their %1.
    std::vector<QString> from;
    bool ours = false;
};

Said given(const char* title, const char* message) {
    Said said{utf8(title), utf8(message), {}, false};
    for (const char* text : {title, message}) {
        if (*text != '\0') {
            said.from.push_back(utf8(text));
        }
    }
    return said;
}

// A given template, each %N at its widest.
Said givenTemplate(const char* title, const char* message, const std::vector<QString>& widest) {
    Said said = given(title, message);
    for (const QString& value : widest) {
        said.message = said.message.contains("%d") ? said.message.replace("%d", value)
                                                   : said.message.arg(value);
    }
    return said;
}

Said ours(const char* title, const QString& message, std::vector<QString> from) {
    if (*title != '\0') {
        from.push_back(utf8(title));
    }
    return {utf8(title), message, std::move(from), true};
}

// The reasons a page gives below a failed request's own text, each code at
// its widest.
std::vector<QString> serviceReasons() {
    std::vector<QString> out;
    for (int code : {int(platform::UrlError::CannotConnectToHost),
                     int(platform::UrlError::TimedOut), BpUrlLoader::kWatchdogCode,
                     BpDataLoaderResult::kWatchdogCode, BpXmlLoader::kUnreadableCode, INT_MIN,
                     INT_MAX}) {
        out.push_back(serviceFailureReason(code));
    }
    out.push_back(serviceAnswerLostReason());
    return out;
}

// The widest reason the system gives for a file that could not be written.
QString widestSystemError() {
    QString widest;
    QFontMetricsF metrics(kit::Fonts::bold(12));
    for (int error = 1; error < 134; ++error) {
        const QString text = QString::fromLocal8Bit(std::strerror(error));
        if (metrics.horizontalAdvance(text) > metrics.horizontalAdvance(widest)) {
            widest = text;
        }
    }
    return widest;
}

std::vector<Said> table() {
    std::vector<Said> out = {
        // Drive.
        givenTemplate("", "文件名字数超过%1", {QStringLiteral("60")}),
        given("", "新建文件夹失败"),
        given("", "网络错误,请检查网络"),
        givenTemplate("删除提示", "确定要删除这%1项吗？", {kWidestCount}),
        givenTemplate("删除提示", "确定要删除这%d项吗？", {kWidestCount}),
        given("删除提示", "删除失败"),
        given("删除提示", "删除成功"),
        givenTemplate("删除提示", "成功删除%1个文件,%2个文件删除失败", {kWidestCount, kWidestCount}),
        given("", "文件夹将不计入发送目录内"),
        given("", "获取网址信息失败,请稍后再试"),
        given("", "下载失败,请重试"),
        given("下载失败", ""),
        given("", "您还没有登录，不能上传照片"),
        // Sharing.
        given("新浪微博", "请输入微博内容"),
        given("", "请填写内容再发送"),
        given("", "分享成功"),
        given("", "分享失败"),
        // Albums.
        given("删除提示", "请先选择您要删除的对象"),
        given("发送提示", "请先选择需要发送的文件"),
        given("是否开启相册自动同步", "不开启将无法同步本机相册到云相册"),
        given("", "该设备不能拍照"),
        given("", "您还没有选择文件"),
        given("", "保存视频文件失败"),
        given("", "请从设置中开启定位服务"),
        given("", "请先重启照片应用程序再查看本地相册"),
        given("", "请从设置中开启Zandrovek的定位服务"),
        given("", "请从设置中开启系统定位服务"),
        // Viewers.
        given("", "您还没登录"),
        given("", "该文件不存在"),
        given("", "文件不存在"),
        given("删除提示", "确定要删除这1项吗？"),
        given("删除提示", "删除文件失败"),
        given("", "获取文件列表失败"),
        given("", "文件不存在本地"),
        given("", "文件皆不存在本地"),
        given("", "您还没选择任何文件"),
        given("下载失败", "是否再尝试?"),
        given("调用其他APP打开该文件之前，需要先下载", "是否继续?"),
        given("", "打开文件失败,是否用第三方程序打开?"),
        // Accounts.
        given("登录失败", "用户名密码不能为空"),
        given("登录失败", "验证码不能为空"),
        given("登录失败", "用户名中含有非法字符,请重新输入"),
        given("登录失败", "无可用网络"),
        given("", "获取验证码失败"),
        given("登录失败", "验证码错误"),
        given("登录失败", "帐号或密码错误"),
        given("登录失败", "帐号不存在"),
        given("登录失败", "用户被锁定"),
        given("", "注册失败(参数缺失),请重试"),
        given("", "服务器忙,请稍后重试"),
        given("", "注册失败,已超过ip次数限制"),
        given("", "注册失败,请重试"),
        given("", "注册成功,是否登录"),
        // The shell.
        given("提示", "注销将取消正在上传的任务,是否确定注销"),
        given("", "已经检查更新过相册,是否重新检查更新"),
        given("", "长时间未登录，需要重新登录"),
        given("", "下载失败"),
        // The timeline.
        given("", "您有录音未保存，再次录音会覆盖之前的录音"),
        given("初始化录音环境失败", "您可以尝试退出应用并重启设备"),
        given("", "您还没录音，不能提交"),
        given("", "录音已提交"),
        given("登陆提示", "请登陆后再刷新"),
        given("提示", "便签文本过长"),
        given("", "便签已提交"),
        given("", "您还没有选择任何文件！"),
        given("", "该设备不能拍照！"),
        given("登录后才能拍照上传", "您还没有登录,是否登录"),
        given("删除提示", "删除失败，请重试！"),
        given("", "网址无效!"),
        given("", "请先登录再提交录音"),
        given("", "请先登录再提交便签"),
        // Settings.
        given("发送提示", "输入项不能为空"),
        given("发送提示", "请输入正确的QQ号码"),
        given("发送提示", "请输入正确的email地址"),
        given("提交反馈", "提交成功，谢谢分享"),
        given("提交反馈", "提交失败，再试一次"),
        given("", "是否清空缓存"),
        given("是否注销？", "（注销后您仍能使用传输功能）"),
        given("提示", "该设备不支持短信功能"),
        // Devices and transfers.
        given("", "您还没选择文件"),
        given("提示", "请当前用户确认在系统设置已经打开蓝牙设备"),
        given("", "设备不能拍摄"),
        given("提示", "当前网络下无法链接您的设备，将通过服务器中转"),
        given("您的操作太频繁了", "请稍后再试"),
    };
    // What a page says of a command whose answer was lost, its reason below.
    const QString lost = serviceAnswerLostReason();
    for (const char* words : {"文件夹可能已新建\n", "便签可能已保存\n"}) {
        out.push_back(ours("", utf8(words) + lost, {utf8(words)}));
    }
    for (const char* words : {"所选的照片可能已删除\n", "所选的记录可能已删除\n"}) {
        out.push_back(ours("删除提示", utf8(words) + lost, {utf8(words)}));
    }
    out.push_back(ours("删除提示", utf8("所选的项可能已删除") + "\n" + lost,
                       {utf8("所选的项可能已删除")}));
    const QString leftAloneMayHave = utf8("%1项因已变动未删除,其余可能已删除");
    out.push_back(ours("删除提示", leftAloneMayHave.arg(kWidestCount) + "\n" + lost,
                       {leftAloneMayHave}));
    // A delete's outcome with the entries changed elsewhere after its words.
    const QString leftAlone = utf8("%1项已被其他设备删除或更改,未删除");
    for (const char* words : {"", "删除成功", "删除失败", "成功删除%1个文件,%2个文件删除失败"}) {
        QString first = utf8(words);
        if (first.contains("%2")) {
            first = first.arg(kWidestCount, kWidestCount);
        }
        out.push_back(ours("删除提示",
                           (first.isEmpty() ? first : first + ",") + leftAlone.arg(kWidestCount),
                           {leftAlone}));
    }
    out.push_back(ours("下载失败", utf8("该文件已不在网盘中"), {utf8("该文件已不在网盘中")}));
    out.push_back(
        ours("下载失败", utf8("该文件已在其他设备上被更改"), {utf8("该文件已在其他设备上被更改")}));
    out.push_back(
        ours("", utf8("所选文件无法读取,请重新选择"), {utf8("所选文件无法读取,请重新选择")}));
    out.push_back(ours("", utf8("设备名最多12个字"), {utf8("设备名最多12个字")}));
    out.push_back(
        ours("", utf8("设备名不能为空，名字未更改"), {utf8("设备名不能为空，名字未更改")}));
    // The system's reason for a file that could not be written, alone and
    // before the question whether to try again.
    const QString systemError = widestSystemError();
    out.push_back(ours("下载失败", systemError, {}));
    out.push_back(ours("下载失败", systemError + ' ' + utf8("是否再尝试?"), {}));
    // A sign-in that failed on the way to the service or its answer.
    for (const QString& reason : serviceReasons()) {
        out.push_back(ours("登录失败", reason, {}));
    }
    // A sign-out the service did not end, each reason in its place.
    const char* unreached = "网盘服务没有收到注销（%1），服务上仍保留这次登录";
    for (int code : {int(platform::UrlError::CannotConnectToHost),
                     int(platform::UrlError::TimedOut), BpXmlLoader::kUnreadableCode, INT_MIN}) {
        out.push_back(ours("已在本机注销", utf8(unreached).arg(serviceUnreachedReason(code)),
                           {utf8(unreached)}));
    }
    const char* refused = "网盘服务拒绝了注销（状态 %1）";
    out.push_back(ours("已在本机注销", utf8(refused).arg(INT_MIN), {utf8(refused)}));
    for (const char* words : {"网盘服务的回应丢失，服务上的这次登录可能已经结束",
                              "网盘服务对注销的回应无法识别，服务上可能仍保留这次登录"}) {
        out.push_back(ours("已在本机注销", utf8(words), {utf8(words)}));
    }
    return out;
}

// The texts the code itself builds from what it was told, at their widest:
// the shell shortens a name so that its alert holds the whole message.
std::vector<Said> builtByTheShell(ShellFixture& f) {
    std::vector<Said> out;
    const std::string longName(90, 'W');
    {
        KSViewController root;
        root.mTransferLocalBoxInterface->delegate()->relayFileGivenUp(
            "/.transport/" + longName + ".txt", "code 2006");
        for (const auto& alert : KSAlertView::showing()) {
            out.push_back(ours("", alert->mMsg, {utf8("”仍在网盘的 "), utf8(" 中")}));
            out.back().title = alert->mTitle;
            out.back().from.push_back(alert->mTitle);
            alert->hidden();
        }
    }
    auto* host = new kit::View(f.window->rootView()->bounds());
    f.window->addSubview(host);
    for (bool timesOut : {true, false}) {
        auto sender = std::make_shared<TpPeer>();
        sender->setMPeerId("00aa11bb22cc");
        sender->setMDeviceName(longName);
        auto* prompt = new TransferAlertView(
            std::vector<std::shared_ptr<TpShakeFile>>(kWidestCount.toUInt()), sender, nullptr);
        prompt->show(host);
        if (timesOut) {
            prompt->timeoutCheck();
        } else {
            prompt->withdraw();
        }
        kit::advance(std::chrono::milliseconds(1000));
        for (const auto& alert : KSAlertView::showing()) {
            out.push_back(ours("", alert->mMsg,
                               {utf8("未及时回答，已拒绝接收%1的%2个文件"),
                                utf8("%1已离开，%2个文件未接收")}));
            out.back().title = alert->mTitle;
            out.back().from.push_back(alert->mTitle);
            alert->hidden();
        }
    }
    host->removeFromSuperview();
    delete host;
    return out;
}

// The buttons alerts are given.
const char* const kButtons[] = {"确定", "取消", "知道了", "登录", "注销", "开启", "不开启"};

// How many lines the label takes for its text, laid out as it lays it out
// at its width and in its font, with no bound on the lines.
int linesOf(const kit::Label& label) {
    kit::Label whole(label.frame(), label.text());
    whole.setFont(label.font());
    whole.setNumberOfLines(0);
    whole.setLineBreakMode(kit::LineBreak::WordWrap);
    const double line = QFontMetricsF(label.font()).height();
    return int(std::lround(whole.sizeThatFits(QSizeF(label.frame().width(), 0)).height() / line));
}

kit::Label* labelHolding(KSAlertView& alert, const QString& text) {
    for (auto* view : alert.promptImageView->subviews()) {
        auto* label = dynamic_cast<kit::Label*>(view);
        if (label != nullptr && label->text() == text) {
            return label;
        }
    }
    return nullptr;
}

// The sources of the screens, read once: their string literals, and the
// literals written by alert calls (or by the constants those calls name).
struct Sources {
    std::set<QString> literals;
    std::map<QString, std::string> alertTexts;  // text, where
};

QString unescaped(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char next = raw[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += raw[i];
        }
    }
    return QString::fromStdString(out);
}

// One file's code with comments blanked and each literal's characters
// replaced, so that parentheses can be matched; the literals by offset.
struct Blanked {
    std::string code;
    std::map<std::size_t, QString> literals;
};

Blanked blank(const std::string& text) {
    Blanked out{text, {}};
    std::string& code = out.code;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code.compare(i, 2, "//") == 0) {
            for (; i < code.size() && code[i] != '\n'; ++i) {
                code[i] = ' ';
            }
        } else if (code.compare(i, 2, "/*") == 0) {
            const std::size_t end = code.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? code.size() : end + 2;
            for (; i < stop; ++i) {
                code[i] = code[i] == '\n' ? '\n' : ' ';
            }
            --i;
        } else if (code[i] == '\'') {
            for (++i; i < code.size() && code[i] != '\''; ++i) {
                i += code[i] == '\\' ? 1 : 0;
            }
        } else if (code[i] == '"') {
            const std::size_t start = i;
            for (++i; i < code.size() && code[i] != '"'; ++i) {
                if (code[i] == '\\') {
                    code[i++] = '_';
                }
                code[i] = '_';
            }
            out.literals[start] = unescaped(text.substr(start + 1, i - start - 1));
        }
    }
    return out;
}

bool nonAscii(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() > 0x7f) {
            return true;
        }
    }
    return false;
}

const Sources& sources() {
    static const Sources read = [] {
        Sources out;
        const fs::path root = fs::path(KESTROVA_SOURCE_RESOURCES).parent_path() / "src" / "ui";
        std::map<std::string, Blanked> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") {
                continue;
            }
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            files[fs::relative(entry.path(), root).string()] = blank(text.str());
        }
        // Named constants of text: kName = "..." or kName[] = "...".
        std::map<std::string, QString> constants;
        const std::regex constant(R"(\b(k[A-Z]\w*)\s*(\[\])?\s*=\s*$)");
        for (const auto& [name, file] : files) {
            for (const auto& [at, literal] : file.literals) {
                out.literals.insert(literal);
                std::smatch m;
                const std::string before = file.code.substr(at > 80 ? at - 80 : 0,
                                                            at > 80 ? 80 : at);
                if (std::regex_search(before, m, constant)) {
                    constants[m[1]] = literal;
                }
            }
        }
        // Calls that write an alert: its construction, and the screens'
        // own ways of showing one (the album access notices' "show" only
        // in their file, where the name means that). A new way of showing
        // an alert from a text it is given belongs in this list.
        const std::regex call(
            R"(\b(make_shared<KSAlertView>|showAlert|showFileMissing|showNotice|sayUnanswered|)"
            R"(weiboWriteAlert|feedbackAlert|askToSignIn|say|show)\s*\()");
        const std::regex named(R"(\bk[A-Z]\w*\b)");
        for (const auto& [name, file] : files) {
            const std::string& code = file.code;
            for (auto it = std::sregex_iterator(code.begin(), code.end(), call);
                 it != std::sregex_iterator(); ++it) {
                if ((*it)[1] == "show" && name.find("AlbumAccessAlerts") == std::string::npos) {
                    continue;
                }
                const std::size_t open = std::size_t(it->position() + it->length());
                std::size_t close = open;
                for (int depth = 1; close < code.size() && depth > 0; ++close) {
                    depth += code[close] == '(' ? 1 : code[close] == ')' ? -1 : 0;
                }
                const std::string where =
                    name + ":" +
                    std::to_string(std::count(code.begin(), code.begin() + long(open), '\n') + 1);
                for (auto lit = file.literals.lower_bound(open);
                     lit != file.literals.end() && lit->first < close; ++lit) {
                    if (nonAscii(lit->second)) {
                        out.alertTexts.emplace(lit->second, where);
                    }
                }
                const std::string args = code.substr(open, close - open);
                for (auto id = std::sregex_iterator(args.begin(), args.end(), named);
                     id != std::sregex_iterator(); ++id) {
                    auto found = constants.find(id->str());
                    if (found != constants.end() && nonAscii(found->second)) {
                        out.alertTexts.emplace(found->second, where + " (" + id->str() + ")");
                    }
                }
            }
        }
        return out;
    }();
    return read;
}

void measure(const std::vector<Said>& texts, double height) {
    for (const Said& said : texts) {
        auto alert = std::make_shared<KSAlertView>(said.title, said.message, nullptr,
                                                   utf8("确定"), QString());
        alert->show();
        const std::string shown = (said.title + " / " + said.message).toStdString();
        if (!said.title.isEmpty()) {
            const kit::Label* title = labelHolding(*alert, said.title);
            EXPECT_NE(title, nullptr) << shown;
            if (title != nullptr && linesOf(*title) > 1) {
                if (said.ours) {
                    ADD_FAILURE() << "a title of ours is cut at " << height << ": " << shown;
                } else {
                    std::printf("a given title is cut at %.0f points high: %s\n", height,
                                said.title.toUtf8().constData());
                }
            }
        }
        if (!said.message.isEmpty()) {
            const kit::Label* message = labelHolding(*alert, said.message);
            EXPECT_NE(message, nullptr) << shown;
            const int lines = message != nullptr ? linesOf(*message) : 0;
            if (lines > 2) {
                if (said.ours) {
                    ADD_FAILURE() << "a message of ours takes " << lines << " lines at " << height
                                  << ": " << shown;
                } else {
                    std::printf("a given message takes %d lines at %.0f points high: %s\n", lines,
                                height, said.message.toUtf8().constData());
                }
            }
        }
        alert->hidden();
    }
}

TEST(AlertTexts, EveryTextFitsItsLinesOnBothScreens) {
    for (double height : {480.0, 568.0}) {
        SCOPED_TRACE(height);
        ShellFixture f(height);
        std::vector<Said> texts = table();
        for (Said& said : builtByTheShell(f)) {
            texts.push_back(std::move(said));
        }
        measure(texts, height);
        // Each button title stands on one line of its button.
        for (const char* title : kButtons) {
            auto alert = std::make_shared<KSAlertView>(QString(), utf8("x"), nullptr, utf8(title),
                                                       QString());
            alert->show();
            auto* button = dynamic_cast<kit::Button*>(
                alert->promptImageView->viewWithTag(KSAlertView::kCancelIndex));
            ASSERT_NE(button, nullptr);
            EXPECT_LE(QFontMetricsF(button->titleFont()).horizontalAdvance(utf8(title)),
                      button->frame().width())
                << title;
            alert->hidden();
        }
    }
}

// The table measures what the sources say: every text an alert call writes
// is in it, and everything in it is still written somewhere.
TEST(AlertTexts, TheTableHoldsEveryTextTheSourcesWriteIntoAlerts) {
    ShellFixture f;
    std::set<QString> listed;
    std::vector<Said> texts = table();
    for (Said& said : builtByTheShell(f)) {
        texts.push_back(std::move(said));
    }
    for (const Said& said : texts) {
        listed.insert(said.from.begin(), said.from.end());
    }
    for (const char* title : kButtons) {
        listed.insert(utf8(title));
    }
    const Sources& read = sources();
    ASSERT_FALSE(read.alertTexts.empty());
    for (const auto& [text, where] : read.alertTexts) {
        EXPECT_TRUE(listed.count(text)) << where << " writes a text the table does not measure: "
                                        << text.toStdString();
    }
    for (const QString& text : listed) {
        EXPECT_TRUE(read.literals.count(text))
            << "the table measures a text no source writes now: " << text.toStdString();
    }
}

}  // namespace
