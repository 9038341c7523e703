/*
 * Builds the pieces the settings pages share: the title style, the title-layer buttons, the
 * grouped table and its rows. A page makes its table once, then for each row takes a cell from
 * freshCell and adds a chevron, a switch or a figure to it. Row texts, chevrons and figures go
 * into the cell's content view, while a switch stands on the cell itself and the table's tap gives
 * way to it. No state is kept here between calls: the views made are attached to a parent or
 * returned.
 */
#include "ui/settings/SettingsLook.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"

using kit::Button;
using kit::ControlState;
using kit::Label;
using kit::TableViewCell;
using kit::View;

namespace settings_look {

namespace {

// freshCell both creates its cells and drains the set-aside ones under this id, so the two uses
// must stay the same.
constexpr const char* kSettingsLookCellId = "settings-row";
// Marks the text label that rowText looks up. Another view in the content view must not carry this
// tag, or it could be found instead.
constexpr int kSettingsLookTextTag = 0x5e7;

// Whether the touch of the recognizer lies on a control inside the view.
bool settingsLookControlUnder(View* view, kit::GestureRecognizer& g) {
    for (auto* sub : view->subviews()) {
        // The touch is read in the control's own coordinates, because bounds() is expressed in
        // them.
        if (dynamic_cast<kit::Control*>(sub) && !sub->isHidden() &&
            sub->bounds().contains(g.locationInView(sub))) {
            return true;
        }
        // Goes down the whole view tree, so a control nested inside plain views is found too.
        if (settingsLookControlUnder(sub, g)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void styleTitle(TwoLayerViewController& page) {
    // Without a title label nothing happens, and the style is not remembered for a label made
    // later.
    if (page.titleLayerTitleLabel) {
        page.titleLayerTitleLabel->setFont(kit::Fonts::bold(16));
        page.titleLayerTitleLabel->setTextColor(titleGrey());
    }
}

kit::Button* addBackButton(TwoLayerViewController& page, double y, std::function<void()> onTap) {
    auto* back = new Button(QRectF(6, y, 50, 37));
    back->setBackgroundImage("setting_back_normal", ControlState::Normal);
    back->setBackgroundImage("setting_back_hover", ControlState::Highlighted);
    // The button keeps onTap, so whatever it captures, such as the page, must stay valid as long
    // as the button can be tapped.
    back->addTarget([onTap = std::move(onTap)](Button&) { onTap(); });
    page.titleLayerView->addSubview(back);
    return back;
}

kit::Button* addSaveButton(TwoLayerViewController& page, const QRectF& frame,
                           std::function<void()> onTap) {
    auto* save = new Button(frame);
    save->setBackgroundImage("save_normal", ControlState::Normal);
    save->setBackgroundImage("save_hover", ControlState::Highlighted);
    save->addTarget([onTap = std::move(onTap)](Button&) { onTap(); });
    page.titleLayerView->addSubview(save);
    return save;
}

kit::TableView* makeGroupedTable(TwoLayerViewController& page, kit::TableViewDataSource* source,
                                 kit::TableViewDelegate* delegate) {
    // The size is taken from the content layer at this moment. The table is not reloaded here; the
    // caller does that.
    auto* table = new kit::TableView(page.contentLayerView->bounds());
    table->setBackgroundColor(Qt::transparent);
    table->setDataSource(source);
    table->setTableDelegate(delegate);
    // A tap on a row's switch is the switch's: the row's tap does not take
    // it away.
    for (const auto& recognizer : table->gestureRecognizers()) {
        if (auto* tap = dynamic_cast<kit::TapGestureRecognizer*>(recognizer.get())) {
            tap->setShouldBegin([table](kit::GestureRecognizer& g) {
                // Refusing the tap here leaves it to the switch, so flipping a switch does not
                // also select its row.
                for (auto* cell : table->visibleCells()) {
                    if (settingsLookControlUnder(cell, g)) {
                        return false;
                    }
                }
                return true;
            });
        }
    }
    page.contentLayerView->addSubview(table);
    return table;
}

TableViewCell* freshCell(kit::TableView& table, const kit::IndexPath& path, double height,
                         const QString& text) {
    // Rows are never reused: what an earlier build left aside goes.
    while (auto* old = table.dequeueReusableCell(kSettingsLookCellId)) {
        delete old;
    }
    auto* cell = new TableViewCell(kSettingsLookCellId);
    cell->setFrame(QRectF(0, 0, table.frame().width(), height));
    cell->setSelectionStyle(kit::SelectionStyle::None);
    cell->setBackgroundColor(Qt::transparent);
    const bool first = path.row == 0;
    // In a group of three rows, row 0 is first and row 2 is last. A lone row is both, so it gets
    // no cover and keeps all four rounded corners.
    const bool last = path.row == table.numberOfRows(path.section) - 1;
    // The panel: rounded corners show only at the group's ends, since a
    // plain cover hides those of the inner edges.
    auto* panel = new View(QRectF(kGroupInset, 0, kGroupWidth, height));
    panel->setBackgroundColor(Qt::white);
    panel->setCornerRadius(8);
    panel->setUserInteractionEnabled(false);
    cell->contentView()->addSubview(panel);
    if (!first) {
        // The cover is 10 high against a corner radius of 8, so it squares the upper corners
        // completely.
        auto* cover = new View(QRectF(0, 0, kGroupWidth, 10));
        cover->setBackgroundColor(Qt::white);
        panel->addSubview(cover);
    }
    if (!last) {
        auto* cover = new View(QRectF(0, height - 10, kGroupWidth, 10));
        cover->setBackgroundColor(Qt::white);
        panel->addSubview(cover);
        // Added after the cover so that it is drawn on top. In a row 40 high the cover spans 30 to
        // 40 and the line lies at 39.
        auto* separator = new View(QRectF(0, height - 1, kGroupWidth, 1));
        separator->setBackgroundColor(QColor(214, 214, 214));
        panel->addSubview(separator);
    }
    // With an empty text no label is made, and rowText then returns nullptr.
    if (!text.isEmpty()) {
        auto* label = new Label(QRectF(kGroupInset + 12, 0, 180, height), text);
        label->setTag(kSettingsLookTextTag);
        label->setFont(kit::Fonts::bold(16));
        label->setTextColor(rowGrey());
        label->setUserInteractionEnabled(false);
        cell->contentView()->addSubview(label);
    }
    return cell;
}

kit::Label* rowText(TableViewCell& cell) {
    // Looks only at direct children of the content view, which is where freshCell puts the label.
    for (auto* v : cell.contentView()->subviews()) {
        if (v->tag() == kSettingsLookTextTag) {
            return dynamic_cast<Label*>(v);
        }
    }
    return nullptr;
}

void addDisclosure(TableViewCell& cell, double height) {
    // With kPanelRight at 310 the chevron spans x 288 to 297; in a row 40 high its top is at 13.
    auto* chevron = new kit::ImageView(QRectF(kPanelRight - 22, (height - 14) / 2, 9, 14),
                                       "setting_disclosure");
    chevron->setUserInteractionEnabled(false);
    cell.contentView()->addSubview(chevron);
}

kit::Switch* addSwitch(TableViewCell& cell, double height, int tag, bool on) {
    auto* control = new kit::Switch(
        QRectF(kPanelRight - kit::Switch::kWidth - 10, (height - kit::Switch::kHeight) / 2, 0, 0));
    control->setTag(tag);
    // Set before the caller can attach a target, so the starting value does not reach the caller's
    // handler.
    control->setOn(on);
    // The content view takes no touches: the switch stands on the cell.
    cell.addSubview(control);
    return control;
}

kit::Label* addFigure(TableViewCell& cell, double height, const QString& text) {
    // Spans x 200 to 300, which leaves 10 to the panel's edge; a row 40 high puts its top at 5.
    auto* figure = new Label(QRectF(kPanelRight - 110, (height - 30) / 2, 100, 30), text);
    figure->setTextAlignment(kit::TextAlignment::Right);
    figure->setFont(kit::Fonts::system(14));
    figure->setTextColor(QColor(56, 84, 135));
    figure->setUserInteractionEnabled(false);
    cell.contentView()->addSubview(figure);
    return figure;
}

}  // namespace settings_look
