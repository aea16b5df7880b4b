// The NW.js request and completion bodies as the launch service reads them from the
// bottle's `nwjs-requests` folder, and the program of the request's command line.
// Anything inside the bottle can write these files.
#include "FuzzSupport.h"
#include "nwjs/NWJSRuntimeLaunchWrapper.h"

namespace {
const std::string kFuzzToken(64, 'c');
const std::string kFuzzNonce = "00112233445566778899aabbccddeeff";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = kelmar::fuzz::text(data, size);
  namespace W = kelmar::nwjs::NWJSRuntimeLaunchWrapper;

  const auto request = W::request(body, kFuzzNonce, kFuzzToken);
  if (request) {
    KELMAR_FUZZ_CHECK(body.size() <= W::kMaximumBodyBytes);
    KELMAR_FUZZ_CHECK(request->appID != 0 && request->nonce == kFuzzNonce);
    KELMAR_FUZZ_CHECK(request->accountID >= 1 && request->accountID <= 0xFFFFFFFFULL);
    KELMAR_FUZZ_CHECK(!request->workingDirectory.empty() && !request->command.empty());
    KELMAR_FUZZ_CHECK(request->command.find('\r') == std::string::npos);
    // Every full automatic request passes the poller's lighter test.
    if (request->automatic) KELMAR_FUZZ_CHECK(W::authenticatedAutomaticRequest(body, kFuzzNonce, kFuzzToken));
    (void)W::executable(request->command);
    (void)W::acceptsArguments(request->command);
  }
  if (const auto completion = W::completion(body, kFuzzToken, kFuzzNonce)) {
    KELMAR_FUZZ_CHECK(body.size() < W::kCompletionLimitBytes);
  }
  if (const auto program = W::executable(body)) {
    KELMAR_FUZZ_CHECK(program->size() <= body.size());
  }
  return 0;
}
