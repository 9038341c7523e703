#include "ui/share/WBIsDeviceIPad.h"

bool WBIsDeviceIPad() {
    return false;
}
