/*
 * Builds a field's backdrop in stages and lays out a text field around an optional left view. The
 * backdrop makes its pictures first and its icon or caption after them, and its selected flag
 * decides whether the hover picture shows. The text field derives its rectangles from the insets
 * in its public members and the left view's own width, and layoutSubviews applies them to the left
 * view, the embedded Qt editor and the background picture.
 */
#include "ui/shell/TextFields.h"

#include <QGraphicsProxyWidget>
#include <QLineEdit>

TxtFieldBcakgrountView::TxtFieldBcakgrountView(const QRectF& frame) : kit::View(frame) {
    setUserInteractionEnabled(false);
}

void TxtFieldBcakgrountView::makeImages() {
    mHoverView = new kit::ImageView(bounds());
    // Honours a flag stored before the pictures existed, by setSelected or setIsSelected.
    mHoverView->setHidden(!isSelected);
    addSubview(mHoverView);
    mNormalView = new kit::ImageView(bounds());
    addSubview(mNormalView);
}

void TxtFieldBcakgrountView::makeUIWithIcon() {
    makeImages();
    mIconView = new kit::ImageView();
    addSubview(mIconView);
}

void TxtFieldBcakgrountView::makeUIWithLabel() {
    makeImages();
    mLabelView = new kit::Label();
    mLabelView->setTextColor(QColor(174, 174, 174));
    addSubview(mLabelView);
}

void TxtFieldBcakgrountView::setSelected(bool selected) {
    isSelected = selected;
    if (mHoverView) {
        mHoverView->setHidden(!selected);
    }
}

KSTextField::KSTextField(const QRectF& frame, const std::string& background)
    : kit::TextField(frame) {
    bkgImageView = new kit::ImageView(bounds(), background);
    insertSubview(bkgImageView, 0);
    // The lower z value keeps the picture under its siblings whatever is added later.
    bkgImageView->setZValue(-1);
}

void KSTextField::setLeftView(kit::View* view) {
    mLeftView = view;
    addSubview(view);
    layoutSubviews();
}

QRectF KSTextField::leftViewRectForBounds(const QRectF&) const {
    if (!mLeftView) {
        return {};
    }
    // Only x is replaced; the view keeps the y and size it came with.
    QRectF f = mLeftView->frame();
    return {double(leftViewLeft), f.y(), f.width(), f.height()};
}

QRectF KSTextField::editingRectForBounds(const QRectF& r) const {
    double x = mLeftView ? leftViewLeft + mLeftView->frame().width() + editAreaDisWidthLeftView
                         : editAreaLeft;
    // The right edge stays where it was. With a left view 20 wide, x is 14 + 20 + 10 = 44, so
    // bounds 200 wide at x 0 leave 156 for editing.
    return {x, r.y(), r.width() - (x - r.x()), r.height()};
}

QRectF KSTextField::placeholderRectForBounds(const QRectF& r) const {
    double x = mLeftView ? leftViewLeft + mLeftView->frame().width() + placeHolderDisWithLeftView
                         : placeHolderLeft;
    return {x, r.y(), r.width(), r.height()};
}

void KSTextField::layoutSubviews() {
    kit::TextField::layoutSubviews();
    if (mLeftView) {
        mLeftView->setFrame(leftViewRectForBounds(bounds()));
    }
    QRectF edit = editingRectForBounds(bounds());
    if (auto* proxy = lineEdit()->graphicsProxyWidget()) {
        proxy->setGeometry(edit);
    }
    if (bkgImageView) {
        bkgImageView->setFrame(bounds());
    }
}
