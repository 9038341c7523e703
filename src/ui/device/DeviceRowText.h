#pragma once

#include <QString>

#include <string>

// The texts device pages show for what a peer sent: its name is any text of
// any length, so the pages show a bounded part of it on one line.
namespace DeviceRowText {

// Longest part of a name that is measured and drawn, in UTF-16 units.
constexpr int kMaxShownName = 64;

// The name as one line: control characters (line breaks among them) show
// as marks of their own (kit::shownName), and a name past the bound is cut
// there (never inside a pair of UTF-16 units) with an ellipsis.
QString shownName(const std::string& name);
// The kind of device by its product type: "Android" 26, "iPhone" 25, "PC"
// 24, "Web" for any other.
QString kindText(int productType);

}  // namespace DeviceRowText
