// The dataset record, its initial state, and the date, time and pressure conversions.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "k4g/k4g.h"

#if defined(__cpp_exceptions)
#error \
    "the dataset library is built with -fno-exceptions: nothing may throw through its C interface"
#endif

namespace {

// Arithmetic of the date and time encodings is 32-bit with truncating division. Sums and
// products are formed in 64 bits and wrapped to 32 before any division and at the end, so that
// absurd inputs (a corrupt file's day numbers) give what 32-bit arithmetic gives instead of
// being undefined.
int wrap32(std::int64_t x) { return static_cast<int>(static_cast<std::uint32_t>(x)); }

}  // namespace

extern "C" {

void k4gInitStruct(k4gstruct *v) noexcept {
  std::memset(v, 0, sizeof *v);
  v->Projection = -1;
  v->VerticalSystem = -1;
  for (int i = 0; i < K4G_MAX_VARIABLES; ++i) {
    v->MinVal[i] = K4G_MISSING_VALUE;
    v->MaxVal[i] = -K4G_MISSING_VALUE;
    v->LowLev[i] = 0;
  }
  std::strcpy(v->FileVersion, "4.3");
  v->CompressMode = 1;
  v->FileDesc = -1;
}

void k4gCopyDescription(k4gstruct *to, const k4gstruct *from) noexcept {
  if (to == from) {
    k4gstruct copy;
    std::memcpy(&copy, from, sizeof copy);
    k4gCopyDescription(to, &copy);
    return;
  }
  k4gInitStruct(to);
  to->NumTimes = from->NumTimes;
  to->NumVars = from->NumVars;
  to->Nr = from->Nr;
  to->Nc = from->Nc;
  std::memcpy(to->Nl, from->Nl, sizeof to->Nl);
  std::memcpy(to->LowLev, from->LowLev, sizeof to->LowLev);
  std::memcpy(to->VarName, from->VarName, sizeof to->VarName);
  std::memcpy(to->Units, from->Units, sizeof to->Units);
  std::memcpy(to->TimeStamp, from->TimeStamp, sizeof to->TimeStamp);
  std::memcpy(to->DateStamp, from->DateStamp, sizeof to->DateStamp);
  std::memcpy(to->TarselFile, from->TarselFile, sizeof to->TarselFile);
  std::memcpy(to->TarselGrid, from->TarselGrid, sizeof to->TarselGrid);
  to->VerticalSystem = from->VerticalSystem;
  std::memcpy(to->VertArgs, from->VertArgs, sizeof to->VertArgs);
  to->Projection = from->Projection;
  std::memcpy(to->ProjArgs, from->ProjArgs, sizeof to->ProjArgs);
  to->CompressMode = from->CompressMode;
}

k4gstruct *k4gNewStruct(void) noexcept {
  auto *v = static_cast<k4gstruct *>(std::malloc(sizeof(k4gstruct)));
  if (v != nullptr) k4gInitStruct(v);
  return v;
}

void k4gFreeStruct(k4gstruct *v) noexcept { std::free(v); }

int k4gYYDDDtoDays(int yyddd) noexcept {
  std::int64_t iy = yyddd / 1000;
  const std::int64_t id = yyddd - 1000 * iy;
  if (iy < 50) iy += 100;
  return wrap32(id + 365 * iy + (iy - 1) / 4);
}

int k4gDaysToYYDDD(int days) noexcept {
  std::int64_t iy = wrap32(4 * static_cast<std::int64_t>(days)) / 1461;
  const std::int64_t id = days - (365 * iy + (iy - 1) / 4);
  if (iy > 99) iy -= 100;
  return wrap32(1000 * iy + id);
}

int k4gHHMMSStoSeconds(int hhmmss) noexcept {
  const std::int64_t t = hhmmss;
  return wrap32(3600 * (t / 10000) + 60 * ((t / 100) % 100) + t % 100);
}

int k4gSecondsToHHMMSS(int seconds) noexcept {
  const std::int64_t s = seconds;
  return wrap32(10000 * (s / 3600) + 100 * ((s / 60) % 60) + s % 60);
}

float pressure_to_height(float pressure) noexcept {
  const double scale = static_cast<double>(-7.2f);
  return static_cast<float>(std::log(static_cast<double>(pressure) / 1012.5) * scale);
}

float height_to_pressure(float height) noexcept {
  return static_cast<float>(std::exp(static_cast<double>(height) / -7.2) * 1012.5);
}

}  // extern "C"
