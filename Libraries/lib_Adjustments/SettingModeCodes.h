#pragma once
#include <cstdint>

// Where the values of a ProcessingSettings came from; stored as these codes, never
// as an index. The engine's requests carry the same codes.
constexpr int32_t AutoSettingMode = 962000;
constexpr int32_t CustomSettingMode = 969421;
constexpr int32_t Q7FSettingMode = 974586;
