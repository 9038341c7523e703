#pragma once

#include <QString>

// The device's kind as the device lists and the sending letter name it:
// "Android", "iPhone", "PC", or "Unknown" for any other product type.
QString deviceKindText(int productType);
