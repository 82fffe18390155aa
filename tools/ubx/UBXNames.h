// Names of the common UBX messages, as the protocol description spells them (NAV-POSLLH), and
// the hexadecimal spelling of the others (NAV-0x99, or 0x21-0x01 for a class without a name).
#pragma once

#include <cstdint>
#include <string>

std::string ubxMessageName(uint16_t key);
// The key a name printed by ubxMessageName() stands for; false when it stands for none.
bool ubxMessageKey(const std::string& name, uint16_t& key);
