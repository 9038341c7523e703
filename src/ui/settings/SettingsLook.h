#pragma once

#include <QString>

#include <functional>
#include <string>

#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"
#include "ui/kit/Switch.h"
#include "ui/shell/TwoLayerViewController.h"

// The look the settings pages share: the grey title, the back button, and
// the grouped table whose rows stand as white panels in rounded groups.
namespace settings_look {

// Grey of the title labels and of the rows' texts.
inline QColor titleGrey() {
    return QColor(92, 92, 92);
}
inline QColor rowGrey() {
    return QColor(91, 91, 91);
}
// Space above each group of the grouped table.
constexpr double kGroupGap = 10;
// A group's panels stand this far in from the table's sides.
constexpr double kGroupInset = 10;
constexpr double kGroupWidth = 300;

// The title label's colour and size.
void styleTitle(TwoLayerViewController& page);
// The back button of the sub-pages (50 x 37 at x 6) that runs onTap.
kit::Button* addBackButton(TwoLayerViewController& page, double y, std::function<void()> onTap);
// The confirm button of the forms (38 x 38) in the title layer.
kit::Button* addSaveButton(TwoLayerViewController& page, const QRectF& frame,
                           std::function<void()> onTap);
// A grouped table filling the content layer, clear, with the page as its
// source and delegate.
kit::TableView* makeGroupedTable(TwoLayerViewController& page, kit::TableViewDataSource* source,
                                 kit::TableViewDelegate* delegate);

// A row built fresh: a white panel (rounded at the group's ends), its text
// in grey 91 and no selection highlight. Cells the table set aside from an
// earlier build are dropped first.
kit::TableViewCell* freshCell(kit::TableView& table, const kit::IndexPath& path, double height,
                              const QString& text);
// The row's text label (nullptr for a row without text).
kit::Label* rowText(kit::TableViewCell& cell);
// The right edge of a row's panel, where accessories end.
constexpr double kPanelRight = kGroupInset + kGroupWidth;
// A disclosure chevron at the row's right end.
void addDisclosure(kit::TableViewCell& cell, double height);
// A switch at the row's right end, with its tag.
kit::Switch* addSwitch(kit::TableViewCell& cell, double height, int tag, bool on);
// A label of 100 x 30 at the row's right end, right-aligned, font 14.
kit::Label* addFigure(kit::TableViewCell& cell, double height, const QString& text);

}  // namespace settings_look
