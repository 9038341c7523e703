#pragma once

// The avatar editor tells whoever opened it that the user went back without
// saving, so that another picture may be picked.
class KsMoveAndMergePicViewControllerDelegate {
public:
    virtual ~KsMoveAndMergePicViewControllerDelegate() = default;
    virtual void OnKsMoveAndMergePicViewControllerPopBack() {}
};
