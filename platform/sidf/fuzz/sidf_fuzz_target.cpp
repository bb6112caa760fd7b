// libFuzzer entry of the SIDF codec (clang builds only).
#include "platform/sidf/tests/sidf_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::sidf_fuzz::one_input(data, size);
  return 0;
}
