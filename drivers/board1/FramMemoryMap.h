// The first-generation board's ferroelectric RAM as its data sheet gives it: 32 KiB behind a
// 16-bit address counter, high byte first, whose top bit the chip ignores.
#pragma once

#include <cstddef>
#include <cstdint>

namespace FramMemoryMap {

constexpr size_t kBytes = 32 * 1024;
constexpr uint16_t kAddressMask = kBytes - 1;
constexpr size_t kAddressBytes = 2;

}  // namespace FramMemoryMap
