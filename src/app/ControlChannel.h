#pragma once

#include <QObject>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

class AppDelegate;
class QSocketNotifier;

// A test-only control channel: a local (Unix) socket that programs driving
// the application use to inject input, read the view tree and hand files to
// the send-to-device list as a picker does. Off unless the program is
// started with --control-socket. One JSON object a line each way:
//   {"cmd":"tree"}                      -> {"ok":true,"top":..,"stack":[..],
//                                           "network":N,"transition":B,
//                                           "views":[..]}
//   {"cmd":"tap","x":X,"y":Y}           -> a press and release at window point
// "transition": a screen slides in or out (a push, a pop, a modal screen).
// A view of the tree has its class, frame in the window, "visible",
// "moving" (a block animation moves it or a superview) and tag; labels
// their "text", buttons their "title", "image" and "background", image views
// their "image" (and a raster's mean colour as "picture", "#rrggbb"), album
// tiles their "file" and whether it is "chosen".
//   {"cmd":"tap","match":{..},"nth":K}  -> the same on the K-th visible view
//                                          whose fields equal the match's
//                                          (not ok: "not found", "moving")
// Text fields give their "text" and "placeholder" (a hidden one only its
// "length"), text views their "text".
//   {"cmd":"type","match":{..},"nth":K,"text":T,"clear":B,"return":B}
//                                       -> T keyed into that field or view
//                                          (what it held cleared first)
//   {"cmd":"swipe","x1":..,"y1":..,"x2":..,"y2":..} -> a drag between points
//   {"cmd":"pinch","x":X,"y":Y,"scale":S} -> two fingers about the point
//                                          moving S times as far apart, on
//                                          the front-most view there that
//                                          follows pinches
// Scroll views that zoom give their "zoom"; with a movie on top the tree
// has "movie": {"playing":B,"position":seconds,"duration":seconds}.
//   {"cmd":"send","files":[PATH..]}     -> the list pushed and handed them
//   {"cmd":"history"}                   -> the transfer history page pushed
//   {"cmd":"open","page":P}             -> a page no control opens pushed:
//                                          "device-list", "device-grid",
//                                          "transfer-tabs"; or "tencent-share"
//                                          and "sina-share": an invitation
//                                          page pushed and its Weibo
//                                          operation called (the compose
//                                          page with a stored token, else
//                                          the authorisation page; not ok
//                                          when nothing opened)
//   {"cmd":"window","state":S}          -> the window "minimized" or "hidden",
//                                          as the desktop would; the tree's
//                                          "window" has "visible",
//                                          "minimized" and its "id"
//   {"cmd":"rotate","orientation":1..4,"animated":B} -> the device turned
//   {"cmd":"screenshot","path":FILE}    -> the window written as PNG
// A command that lacks a field it needs, or has one of the wrong kind, is
// answered {"ok":false,"error":..} naming the field, and does nothing.
class ControlChannel : public QObject {
public:
    ControlChannel(AppDelegate& app, std::string path);
    ~ControlChannel() override;
    bool listening() const { return mListen >= 0; }
    // Why it is not listening on the path it was given; empty when it is,
    // or when none was given.
    const std::string& error() const { return mError; }

    // One command's answer (public for tests of the program's own).
    nlohmann::json handle(const nlohmann::json& command);
    nlohmann::json tree() const;

private:
    nlohmann::json handleCommand(const nlohmann::json& command);
    void accept();
    void readClient();
    void closeClient();

    AppDelegate& mApp;
    std::string mPath;
    std::string mError;
    int mListen = -1;
    int mClient = -1;
    std::string mPending;
    std::unique_ptr<QSocketNotifier> mListenNotifier;
    std::unique_ptr<QSocketNotifier> mClientNotifier;
};
