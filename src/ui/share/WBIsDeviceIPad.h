#pragma once

// YES when the device reports the tablet interface idiom; this platform has
// no idioms, so the answer is NO.
bool WBIsDeviceIPad();
