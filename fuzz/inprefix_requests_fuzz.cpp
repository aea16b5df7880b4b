// The bodies the launch wrapper writes into the bottle's request folders, as each host
// reads them: the input-source gate's request, the launch-prepare request and receipt,
// the Direct3D 12 on 7 guard's request and receipt. Anything inside the bottle can
// write these files.
#include "FuzzSupport.h"
#include "launch/D3D12On7Guard.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "launch/LaunchPrepareMessages.h"

namespace {
const std::string kFuzzToken(64, 'c');
const std::string kFuzzNonce = "00112233445566778899aabbccddeeff";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = kelmar::fuzz::text(data, size);
  namespace launch = kelmar::launch;

  if (const auto appID = launch::InputSourceLaunchWrapper::requestAppID(body, kFuzzNonce, kFuzzToken)) {
    KELMAR_FUZZ_CHECK(*appID != 0);
    KELMAR_FUZZ_CHECK(body.size() <= launch::InputSourceLaunchWrapper::kMaximumRequestBytes);
  }
  if (const auto request = launch::LaunchPrepare::request(body, kFuzzNonce, kFuzzToken)) {
    KELMAR_FUZZ_CHECK(request->appID != 0 && request->nonce == kFuzzNonce);
    KELMAR_FUZZ_CHECK(!request->executable.empty() && !request->workingDirectory.empty());
  }
  if (const auto outcome = launch::LaunchPrepare::receipt(body, kFuzzNonce, kFuzzToken)) {
    KELMAR_FUZZ_CHECK(launch::LaunchPrepare::outcomeFromRaw(launch::LaunchPrepare::rawValue(*outcome)) == outcome);
  }
  if (const auto request = launch::D3D12On7Guard::request(body, kFuzzNonce, kFuzzToken)) {
    KELMAR_FUZZ_CHECK(request->appID != 0 && request->nonce == kFuzzNonce);
    launch::D3D12On7Guard::Manifest manifest;
    launch::D3D12On7Guard::recordIntent(launch::D3D12On7Guard::Action::add, *request, kFuzzToken, manifest);
    KELMAR_FUZZ_CHECK(manifest.entries.size() == 1);
  }
  launch::D3D12On7Guard::Manifest empty;
  KELMAR_FUZZ_CHECK(!launch::D3D12On7Guard::consumeReceipt(body, empty));
  return 0;
}
