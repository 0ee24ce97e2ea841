// The four functions the compiler may call for the -m16 programs.
#include <cstddef>
#include <cstdint>

extern "C" {

void* memcpy(void* d, const void* s, size_t n) {
  auto* db = static_cast<uint8_t*>(d);
  auto* sb = static_cast<const uint8_t*>(s);
  for (size_t i = 0; i < n; ++i) db[i] = sb[i];
  return d;
}

void* memmove(void* d, const void* s, size_t n) {
  auto* db = static_cast<uint8_t*>(d);
  auto* sb = static_cast<const uint8_t*>(s);
  if (db < sb)
    for (size_t i = 0; i < n; ++i) db[i] = sb[i];
  else
    for (size_t i = n; i > 0; --i) db[i - 1] = sb[i - 1];
  return d;
}

void* memset(void* d, int v, size_t n) {
  auto* db = static_cast<uint8_t*>(d);
  for (size_t i = 0; i < n; ++i) db[i] = static_cast<uint8_t>(v);
  return d;
}

int memcmp(const void* a, const void* b, size_t n) {
  auto* ab = static_cast<const uint8_t*>(a);
  auto* bb = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i)
    if (ab[i] != bb[i]) return ab[i] < bb[i] ? -1 : 1;
  return 0;
}

}
