#pragma once

#include <optional>
#include <string>

#include "common/Text.h"
#include "fmdb/FMValue.h"

// Dates of the photo-backup database's rows: "yyyy-MM-dd HH:mm:ss" in the
// local time zone.
std::string dbDateText(FMDate date);
// None for a missing text or one that does not follow the pattern.
std::optional<FMDate> dbDateFromText(const Text& text);
// The text of a date that may be missing: missing stays missing.
Text dbDateText(const std::optional<FMDate>& date);
