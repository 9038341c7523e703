#pragma once

#include "ui/kit/Controls.h"

// The backdrop behind an input field: a normal picture, a "hover" picture
// while the field is edited, and an icon or a caption at the left.
class TxtFieldBcakgrountView : public kit::View {
public:
    explicit TxtFieldBcakgrountView(const QRectF& frame);
    void makeUIWithIcon();
    void makeUIWithLabel();
    void setSelected(bool selected);
    // Only stores the flag.
    void setIsSelected(bool selected) { isSelected = selected; }

    kit::ImageView* mHoverView = nullptr;
    kit::ImageView* mNormalView = nullptr;
    kit::ImageView* mIconView = nullptr;
    kit::Label* mLabelView = nullptr;
    bool isSelected = false;

private:
    void makeImages();
};

// A text field with its own background picture and fixed insets for the
// placeholder, the editing area and a left view.
class KSTextField : public kit::TextField {
public:
    KSTextField(const QRectF& frame, const std::string& background);
    void setLeftView(kit::View* view);
    kit::View* leftView() const { return mLeftView; }

    QRectF leftViewRectForBounds(const QRectF& bounds) const;
    QRectF editingRectForBounds(const QRectF& bounds) const;
    QRectF textRectForBounds(const QRectF& bounds) const { return editingRectForBounds(bounds); }
    QRectF placeholderRectForBounds(const QRectF& bounds) const;
    void layoutSubviews() override;

    kit::ImageView* bkgImageView = nullptr;
    int placeHolderLeft = 3;
    int placeHolderDisWithLeftView = 10;
    int editAreaLeft = 3;
    int editAreaDisWidthLeftView = 10;
    int leftViewLeft = 14;
    int editAreaDisWidthRightView = 10;

private:
    kit::View* mLeftView = nullptr;
};
