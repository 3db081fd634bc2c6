// The little of COM the Windows host needs without a COM library: one owned reference, and
// callback objects (WebView2's completion and event handlers) made from a lambda.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include <unknwn.h>

namespace tolvane::app {

// One reference to a COM object, released when it goes.
template <typename T> class ComRef {
public:
  ComRef() = default;
  explicit ComRef(T* adopted) : object_(adopted) {}
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }
  T* operator->() const { return object_; }
  T* get() const { return object_; }
  T** put() {
    reset();
    return &object_;
  }
  void reset() {
    if (object_ != nullptr) {
      object_->Release();
      object_ = nullptr;
    }
  }
  explicit operator bool() const { return object_ != nullptr; }

private:
  T* object_ = nullptr;
};

// A handler interface (IUnknown and one Invoke) implemented by a function. Made with one
// reference, which the maker's ComRef holds; the engine takes its own.
template <typename Interface, typename Method = decltype(&Interface::Invoke)> class Callback;

template <typename Interface, typename... Args>
class Callback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
public:
  Callback(const IID& iid, std::function<HRESULT(Args...)> run) : iid_(iid), run_(std::move(run)) {}
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(asked, IID_IUnknown) || IsEqualIID(asked, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return run_(args...); }

private:
  ~Callback() = default;

  const IID& iid_;
  std::function<HRESULT(Args...)> run_;
  std::atomic<ULONG> references_{1};
};

template <typename Interface, typename Function>
ComRef<Interface> make_callback(const IID& iid, Function run) {
  return ComRef<Interface>(new Callback<Interface>(iid, std::move(run)));
}

} // namespace tolvane::app
