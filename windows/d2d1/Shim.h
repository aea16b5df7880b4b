#pragma once
// What the parts of d2d1.dll share: the trace, the COM base class and the factory.
// Direct2D's structure-returning methods (GetSize, GetPixelSize, GetPixelFormat,
// GetColor) must be declared with an explicit result pointer, which is how the
// platform's compilers return them (MSVC passes a hidden pointer for every aggregate a
// member function returns; g++'s own rule would put an 8-byte D2D1_SIZE_F in
// registers). mingw-w64 turns that form on for g++ by default; say so in any case.
#ifndef WIDL_EXPLICIT_AGGREGATE_RETURNS
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#endif
#include <windows.h>

#include <d2d1.h>

namespace kelmar::d2d1 {

// A trace entry subject to the process's trace decision and the per-site rate limit
// (the 1st to 20th occurrence, then every 100th). `counter` is the site's own counter.
void trace_limited(const char* message, volatile LONG* counter);
// One entry in %TEMP%\kelmar-rockstar-d2d1.log, unconditionally.
void append_trace_file(const char* message);

// One call site's trace line; every message begins with "KelmarD2D1: ".
#define KELMAR_D2D1_TRACE_SITE(message)                  \
  do {                                                   \
    static volatile LONG traceCounter = 0;               \
    ::kelmar::d2d1::trace_limited(message, &traceCounter); \
  } while (false)

// Reference counting shared by every object: the count starts at 1, and the last
// Release deletes through the virtual destructor.
class RefCounted {
 public:
  virtual ~RefCounted() = default;
  ULONG addRef() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG release() {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  volatile LONG references_ = 1;
};

// The GDI-backed factory with one reference; null when memory runs out.
ID2D1Factory* createNoopFactory();

// Answers `self` for the listed interfaces with one added reference.
template <class... Interfaces>
HRESULT answerInterface(IUnknown* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  const bool known = IsEqualGUID(iid, __uuidof(IUnknown)) || (IsEqualGUID(iid, __uuidof(Interfaces)) || ...);
  if (!known) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  self->AddRef();
  *out = self;
  return S_OK;
}

}  // namespace kelmar::d2d1
