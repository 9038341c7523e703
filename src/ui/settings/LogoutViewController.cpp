/*
 * Sets up the page through its base alone, adding nothing.
 */
#include "ui/settings/LogoutViewController.h"

void LogoutViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
}
