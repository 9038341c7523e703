/*
 * Turns a font name and size from the screens into a QFont backed by one fixed set of font files.
 * The first request made while the application object exists registers those files with Qt, once
 * per process, and later requests reuse the remembered result. The name only decides between
 * regular and bold, since families and rendering settings are the same for each font returned.
 */
#include "ui/kit/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

#include <mutex>

#include "platform/Log.h"

namespace kit {

namespace {

struct FontFile {
    const char* path;
};

constexpr FontFile kFiles[] = {
    {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
    {"/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf"},
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"},
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"},
    // The control pictures that names with control characters show.
    {"/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"},
};

// The names the screens give, and whether each is bold.
struct Mapping {
    const char* name;
    bool bold;
};

constexpr Mapping kNames[] = {
    {"system", false},          {"system-bold", true},    {"Helvetica", false},
    {"Helvetica-Bold", true},   {"HelveticaNeue", false}, {"HelveticaNeue-Bold", true},
    {"Arial", false},           {"Arial-BoldMT", true},   {"STHeitiSC-Light", false},
    {"STHeitiSC-Medium", true}, {"DBLCDTempBlack", true},
};

bool gLoaded = false;
bool gComplete = false;

}  // namespace

bool Fonts::load() {
    // Fonts are registered with the application's font database.
    if (!QGuiApplication::instance()) {
        // Returning before the once flag is used leaves a later call, made when the application
        // exists, free to do the loading.
        return false;
    }
    static std::once_flag once;
    std::call_once(once, [] {
        // Cleared by a failed file, but the loop goes on so that the remaining files are still
        // registered.
        gComplete = true;
        for (const auto& file : kFiles) {
            if (QFontDatabase::addApplicationFont(QString::fromUtf8(file.path)) < 0) {
                platform::logf("font file missing: %s", file.path);
                gComplete = false;
            }
        }
        gLoaded = true;
    });
    return gComplete;
}

QFont Fonts::font(const std::string& name, double size) {
    load();
    bool bold = false;
    bool known = false;
    for (const auto& m : kNames) {
        if (name == m.name) {
            bold = m.bold;
            known = true;
        }
    }
    if (!known) {
        platform::logf("no font for the name %s; the system font stands in", name.c_str());
    }
    QFont font;
    font.setFamilies(QStringList{"Noto Sans", "Noto Sans CJK SC", "Noto Sans Symbols2"});
    // Rounds to the nearest whole pixel with a floor of 1, because Qt rejects pixel sizes of zero
    // or less: 13.5 gives 14 and 0.2 gives 1.
    font.setPixelSize(std::max(1, static_cast<int>(size + 0.5)));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

}  // namespace kit
