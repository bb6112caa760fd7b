// kestrin's exported interface. Every function, class and object that a user
// of libkestrin.so may call carries QV_KESTRIN_API; everything else stays
// inside the library once it is built with hidden visibility.
#pragma once

#if defined(QV_KESTRIN_BUILD)
#define QV_KESTRIN_API __attribute__((visibility("default")))
#else
#define QV_KESTRIN_API
#endif
