// kestrin: allocation of the library's objects.
//
// Device and adapter objects are C++ classes, but their memory comes from
// the foundation's allocator (MEM_Alloc never answers null) and goes back
// through MEM_Free, as the New and Delete functions of the library promise.
// Internal to the library.
#pragma once

#include <new>
#include <type_traits>

#include "foundation/memory.h"

namespace qv::kestrin {

template <class T>
T* new_object() {
  void* memory = MEM_Alloc(sizeof(T));
  return ::new (memory) T();
}

// Runs the (virtual) destructor and frees the whole object, also when it is
// reached through a base class pointer.
template <class T>
void free_object(T* object) {
  if (!object) return;
  void* memory;
  if constexpr (std::is_polymorphic_v<T>) {
    memory = dynamic_cast<void*>(object);
  } else {
    memory = object;
  }
  object->~T();
  MEM_Free(memory);
}

}  // namespace qv::kestrin
