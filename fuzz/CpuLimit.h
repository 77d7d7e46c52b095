#pragma once

// The processor-time limit of one fuzz input (CpuLimit.cpp).

#include <cstddef>
#include <cstdint>
#include <string>

// The input that runs next, named when its limit is passed (the replay names its files).
void SetFuzzInputName(const std::string& name);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
