/*
 * Maps a peer's product type to a fixed, untranslated display name, with a fallback for unlisted
 * values.
 */
#include "ui/shell/DeviceKind.h"

#include "peer/TpDevice.h"

QString deviceKindText(int productType) {
    switch (productType) {
        case TpProductAndroid:
            return "Android";
        case TpProductIPhone:
            return "iPhone";
        case TpProductDesktop:
            return "PC";
        default:
            return "Unknown";
    }
}
