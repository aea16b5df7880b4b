// The Direct3D 12 on 7 guard's ownership manifest in the bottle, which a Windows program
// in the bottle can rewrite: decoded strictly, and what decodes survives a save.
// Written in place without flushing: the product's save flushes every manifest to disk,
// which would make each input cost a disk flush and tell the fuzzer nothing more.
#include "FuzzSupport.h"
#include "base/Json.h"
#include "launch/D3D12On7Guard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace guard = kelmar::launch::D3D12On7Guard;
  const auto& prefix = kelmar::fuzz::scratchFolder();
  const auto url = guard::manifestURL(prefix);
  kelmar::AtomicFile::writeInPlace(url, kelmar::fuzz::text(data, size));
  guard::Manifest manifest;
  try {
    manifest = guard::load(prefix);
  } catch (const guard::Failure&) {
    return 0;
  } catch (const kelmar::Json::DecodingError&) {
    return 0;
  }
  kelmar::AtomicFile::writeInPlace(url, guard::encoded(manifest));
  KELMAR_FUZZ_CHECK(guard::load(prefix) == manifest);
  return 0;
}
