#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest nickname a device announces, in UTF-8 bytes: its base64 text
// and the NUL after it fill the host record's device_name field.
inline constexpr std::size_t kNicknameMaxBytes = 42;

// Why a name a person gives cannot be the nickname other devices see, in
// words that follow "--nickname " or "a nickname " ("cannot hold a control
// character (a tab)"); empty when it can. Peers print the name on lines of
// their own and show it on screens: no control character of either set,
// UTF-8 text, and no longer than what is announced (a longer one would be
// met cut, and not found by its whole name); the account's relay carries it
// in XML too, which has no room for U+FFFE and U+FFFF.
std::string nicknameFault(std::string_view name);
// The same for what the name holds, whatever its length.
std::string nicknameCharacterFault(std::string_view name);
