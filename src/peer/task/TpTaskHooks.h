#pragma once

#include <functional>
#include <string>

// What the task records need from the engine's folder layout and from the
// thumbnail maker, installed by the engine when it starts. Until then a
// received file keeps its bare name as its local path and no thumbnail is
// made.
struct TpTaskHooks {
    // The local path of a received or shared file named `name`, in the home
    // folder of the category that `categorySource` (a name or path) falls in.
    std::function<std::string(const std::string& name, const std::string& categorySource)>
        reraveFilePath;
    // Queues the 80 x 60 thumbnail of a file that has just arrived or gone
    // out; fire and forget.
    std::function<void(const std::string& localPath)> queueThumbnail;

    static void install(TpTaskHooks hooks);
    static TpTaskHooks current();
};
