#pragma once
// Holds one reference to a framework object: releases it when emptied,
// replaced or destroyed, and takes another reference when copied.

#include <utility>

template <typename T>
class ObjectHolder {
 public:
  ObjectHolder() = default;
  // Takes over a reference the caller already owns (a factory's out pointer).
  static ObjectHolder Adopt(T* object) {
    ObjectHolder holder;
    holder.object_ = object;
    return holder;
  }
  ObjectHolder(const ObjectHolder& other) : object_(other.object_) {
    if (object_) object_->AddRef();
  }
  ObjectHolder(ObjectHolder&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ObjectHolder& operator=(ObjectHolder other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ObjectHolder() { Reset(); }

  void Reset() {
    if (T* old = std::exchange(object_, nullptr)) old->Release();
  }
  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};
