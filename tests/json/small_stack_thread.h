#pragma once
// Runs a function on a thread with a small stack, to show that work on
// untrusted input does not recurse with the input's depth.

#include <pthread.h>

#include <cstddef>
#include <functional>

inline bool RunOnSmallStack(std::function<void()> work, size_t stackBytes = 256 * 1024) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, stackBytes);
  auto trampoline = [](void* argument) -> void* {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
  };
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, trampoline, &work) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_join(thread, nullptr);
  return started;
}
