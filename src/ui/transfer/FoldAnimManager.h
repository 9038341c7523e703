#pragma once

class FoldAnimManager;

// Told by the fold manager how far a run has got. Both operations are
// optional.
class FoldAnimationDelegate {
public:
    virtual ~FoldAnimationDelegate() = default;
    // Both panels are folded.
    virtual void foldViewAnimDidStop(FoldAnimManager* manager) { (void)manager; }
    // The run has ended and every layer is gone.
    virtual void sendViewAnimDidStop(FoldAnimManager* manager) { (void)manager; }
};

// Animates a view as a sheet of paper folded into a letter that flies off.
class FoldAnimManager {
public:
    FoldAnimManager() = default;
    virtual ~FoldAnimManager() = default;

    FoldAnimationDelegate* delegate = nullptr;
};
