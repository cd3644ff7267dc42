/*
 * Intrusive reference counting. scoped_refptr calls AddRef on adopt or copy and Release on reset
 * or destruction. RefCountedObject and FinalRefCountedObject add an atomic RefCounter to T and
 * delete themselves when Release drops the last reference. make_ref_counted picks the wrapper by
 * whether T converts to RefCountInterface*. Counts start at 0, so a newly created object lives
 * only once a scoped_refptr holds it.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace rtc {

// After kDroppedLastRef the object has been deleted and the caller must not touch it.
enum class RefCountReleaseStatus { kDroppedLastRef, kOtherRefsRemained };

// Interface of every reference-counted object of the library.
class RefCountInterface {
 public:
  virtual void AddRef() const = 0;
  virtual RefCountReleaseStatus Release() const = 0;

 protected:
  // Protected, so nobody can delete through the interface; only Release ends the object.
  virtual ~RefCountInterface() = default;
};

// Intrusive pointer: copying adds a reference, destruction releases one.
template <class T>
class scoped_refptr {
 public:
  using element_type = T;

  scoped_refptr() = default;
  scoped_refptr(std::nullptr_t) {}  // NOLINT(runtime/explicit)
  // Adopting adds a reference: a freshly new'd wrapper goes from 0 to 1.
  explicit scoped_refptr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr& r) : scoped_refptr(r.ptr_) {}
  template <typename U>
  scoped_refptr(const scoped_refptr<U>& r) : scoped_refptr(r.get()) {}  // NOLINT
  // Takes the pointer without touching the count and leaves r null.
  scoped_refptr(scoped_refptr&& r) noexcept : ptr_(r.release()) {}
  template <typename U>
  scoped_refptr(scoped_refptr<U>&& r) noexcept : ptr_(r.release()) {}  // NOLINT
  ~scoped_refptr() {
    if (ptr_) ptr_->Release();
  }

  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }

  // Gives up the reference without releasing it.
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

  // AddRef comes before Release so assigning the object already held cannot delete it: count 1,
  // self-assignment goes to 2 then back to 1.
  scoped_refptr& operator=(T* p) {
    if (p) p->AddRef();
    if (ptr_) ptr_->Release();
    ptr_ = p;
    return *this;
  }
  scoped_refptr& operator=(const scoped_refptr& r) { return *this = r.ptr_; }
  template <typename U>
  scoped_refptr& operator=(const scoped_refptr<U>& r) {
    return *this = r.get();
  }
  scoped_refptr& operator=(scoped_refptr&& r) noexcept {
    // The temporary takes r's pointer, the swap hands it over, and the temporary releases the old
    // pointer at the end of the statement.
    scoped_refptr(std::move(r)).swap(*this);
    return *this;
  }
  template <typename U>
  scoped_refptr& operator=(scoped_refptr<U>&& r) noexcept {
    scoped_refptr(std::move(r)).swap(*this);
    return *this;
  }
  scoped_refptr& operator=(std::nullptr_t) {
    if (ptr_) ptr_->Release();
    ptr_ = nullptr;
    return *this;
  }

  void swap(scoped_refptr& r) noexcept { std::swap(ptr_, r.ptr_); }

 private:
  T* ptr_ = nullptr;
};

template <typename T, typename U>
bool operator==(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
  return a.get() == b.get();
}
template <typename T, typename U>
bool operator!=(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
  return !(a == b);
}
template <typename T>
bool operator==(const scoped_refptr<T>& a, std::nullptr_t) {
  return a.get() == nullptr;
}
template <typename T>
bool operator!=(const scoped_refptr<T>& a, std::nullptr_t) {
  return a.get() != nullptr;
}
// Orders by address, so these pointers can be sorted or used as map keys.
template <typename T, typename U>
bool operator<(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
  return a.get() < b.get();
}

namespace webrtc_impl {

class RefCounter {
 public:
  explicit RefCounter(int initial) : count_(initial) {}
  // A caller adding a reference already holds one, so the object cannot vanish meanwhile and the
  // increment needs no ordering.
  void IncRef() { count_.fetch_add(1, std::memory_order_relaxed); }
  RefCountReleaseStatus DecRef() {
    // Release ordering publishes this thread's writes before the count drops; acquire lets the
    // thread that reaches zero see all of them before it deletes. previous == 1 means this call
    // took the count to 0.
    const int previous = count_.fetch_sub(1, std::memory_order_acq_rel);
    return previous == 1 ? RefCountReleaseStatus::kDroppedLastRef
                         : RefCountReleaseStatus::kOtherRefsRemained;
  }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

 private:
  std::atomic<int> count_;
};

}  // namespace webrtc_impl

// Adds an atomic reference count to T; deletes itself when the last reference goes.
// The count starts at 0: the first scoped_refptr takes it to 1.
template <class T>
class RefCountedObject : public T {
 public:
  template <class... Args>
  explicit RefCountedObject(Args&&... args) : T(std::forward<Args>(args)...) {}
  RefCountedObject(const RefCountedObject&) = delete;
  RefCountedObject& operator=(const RefCountedObject&) = delete;

  void AddRef() const override { ref_count_.IncRef(); }
  RefCountReleaseStatus Release() const override {
    const auto status = ref_count_.DecRef();
    // The status is a local, so nothing of the deleted object is read after delete this.
    if (status == RefCountReleaseStatus::kDroppedLastRef) delete this;
    return status;
  }
  virtual bool HasOneRef() const { return ref_count_.HasOneRef(); }

 protected:
  ~RefCountedObject() override = default;

 private:
  // Mutable, so the const AddRef and Release can change the count.
  mutable webrtc_impl::RefCounter ref_count_{0};
};

// Like RefCountedObject, for a final class whose AddRef/Release need not be virtual overrides.
template <class T>
class FinalRefCountedObject final : public T {
 public:
  using T::T;
  template <class P0, class... Args>
  explicit FinalRefCountedObject(P0&& p0, Args&&... args)
      : T(std::forward<P0>(p0), std::forward<Args>(args)...) {}
  FinalRefCountedObject(const FinalRefCountedObject&) = delete;
  FinalRefCountedObject& operator=(const FinalRefCountedObject&) = delete;

  void AddRef() const { ref_count_.IncRef(); }
  RefCountReleaseStatus Release() const {
    const auto status = ref_count_.DecRef();
    if (status == RefCountReleaseStatus::kDroppedLastRef) delete this;
    return status;
  }
  bool HasOneRef() const { return ref_count_.HasOneRef(); }

 private:
  // Private: only Release, through delete this, can destroy the object, and final rules out
  // subclasses.
  ~FinalRefCountedObject() = default;
  mutable webrtc_impl::RefCounter ref_count_{0};
};

// make_ref_counted<T>(args...): T wrapped in RefCountedObject when T is a RefCountInterface,
// else in FinalRefCountedObject.
template <typename T, typename... Args>
scoped_refptr<T> make_ref_counted(Args&&... args)
  requires std::is_convertible_v<T*, RefCountInterface*>
{
  return scoped_refptr<T>(new RefCountedObject<T>(std::forward<Args>(args)...));
}

// For a plain T without AddRef and Release, the pointer is typed as the wrapper, whose non-virtual
// AddRef and Release scoped_refptr calls.
template <typename T, typename... Args>
scoped_refptr<FinalRefCountedObject<T>> make_ref_counted(Args&&... args)
  requires(!std::is_convertible_v<T*, RefCountInterface*>)
{
  return scoped_refptr<FinalRefCountedObject<T>>(
      new FinalRefCountedObject<T>(std::forward<Args>(args)...));
}

}  // namespace rtc

namespace webrtc {
using rtc::RefCountInterface;
using rtc::RefCountReleaseStatus;
}  // namespace webrtc
