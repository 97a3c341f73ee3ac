// WMI through COM: IWbemLocator::ConnectServer, WQL queries and the
// Terminate method of Win32_Process. Every call runs on a thread of its own
// in the multithreaded apartment, so a stop abandons it without waiting.

#include <mutex>

#include "platform/windows/win_internal.h"
#include "platform/windows/win_util.h"

// After platform.h, which brings <windows.h> in first.
#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>

namespace quorvane::platform::windows {
namespace {

// COM for the calling thread, in the multithreaded apartment.
class ComThread {
 public:
  // Each thread joins the multithreaded apartment on its own. The process-wide security is set at
  // most once, by whichever thread gets here first, and its result is ignored.
  ComThread() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
    static std::once_flag security;
    std::call_once(security, [] {
      // Impersonation is what WMI of another computer needs; a program that
      // set the process security already keeps its own (RPC_E_TOO_LATE).
      CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    });
  }
  // Only a successful CoInitializeEx, S_FALSE included, is balanced by CoUninitialize; a thread
  // already in another apartment is not uninitialized here.
  ~ComThread() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  // RPC_E_CHANGED_MODE means the thread already has COM in another apartment, so COM calls still
  // work and ok() accepts it.
  bool ok() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

// Holds one COM reference and releases it on reset or destruction. Copying is deleted so that a
// reference is never released twice.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Releases the held interface before handing out its slot, so passing put() as an out-parameter
  // never leaks the earlier one.
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The BSTR is built with an explicit length, so embedded NUL characters of the wide string are
// kept.
class Bstr {
 public:
  explicit Bstr(const std::wstring& s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

// Every integer VARIANT widens to int64_t and VT_BOOL becomes bool. Any other variant type,
// VT_NULL and VT_EMPTY among them, gives std::monostate.
WmiValue ToValue(const VARIANT& v, CIMTYPE type) {
  switch (v.vt) {
    case VT_BOOL: return v.boolVal != VARIANT_FALSE;
    case VT_I1: return static_cast<int64_t>(v.cVal);
    case VT_UI1: return static_cast<int64_t>(v.bVal);
    case VT_I2: return static_cast<int64_t>(v.iVal);
    case VT_UI2: return static_cast<int64_t>(v.uiVal);
    case VT_I4: return static_cast<int64_t>(v.lVal);
    case VT_UI4: return static_cast<int64_t>(v.ulVal);
    case VT_INT: return static_cast<int64_t>(v.intVal);
    case VT_UINT: return static_cast<int64_t>(v.uintVal);
    case VT_I8: return static_cast<int64_t>(v.llVal);
    case VT_UI8: return static_cast<int64_t>(v.ullVal);
    case VT_BSTR: {
      std::string text = Narrow(v.bstrVal, SysStringLen(v.bstrVal));
      // WMI hands 64-bit numbers over as text.
      if ((type == CIM_UINT64 || type == CIM_SINT64) && !text.empty()) {
        try {
          // For CIM_SINT64 or CIM_UINT64, the text "1234" becomes the number 1234. Text that stoll
          // rejects, or that is out of its range, is kept as a string.
          return static_cast<int64_t>(std::stoll(text));
        } catch (const std::exception&) {
          return text;
        }
      }
      return text;
    }
    default: return std::monostate{};
  }
}

// Shared by the handle and every call in flight, so an abandoned call keeps the IWbemServices
// proxy alive until it returns.
struct Connection {
  ComPtr<IWbemServices> services;
  bool remote = false;
  // The last owner may be a thread without COM: the proxy goes under COM.
  ~Connection() {
    // The last owner may be a worker thread or the caller's thread; this ComThread keeps COM
    // initialized while the proxy is released.
    ComThread com;
    services.reset();
  }
};

// The proxy of another computer's WMI acts with the caller's identity.
void SetImpersonation(IUnknown* proxy) {
  // Each proxy carries its own blanket, so it is set on the services proxy and on every
  // enumerator. Its result is ignored.
  CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

Error Query(IWbemServices* services, const std::wstring& wql, std::vector<WmiObject>* rows) {
  ComPtr<IEnumWbemClassObject> found;
  Bstr language(L"WQL"), query(wql);
  // Return-immediately makes ExecQuery come back before the results are ready; Next then waits for
  // each object in turn.
  HRESULT hr = services->ExecQuery(language.get(), query.get(),
                                   WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                   found.put());
  if (FAILED(hr)) return ErrorOfHresult(hr);
  SetImpersonation(found.get());
  for (;;) {
    ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    // Asks for one object and waits without limit; returned == 0 marks the end. A failure midway
    // returns its error and leaves the rows already pushed in *rows.
    hr = found->Next(WBEM_INFINITE, 1, object.put(), &returned);
    if (FAILED(hr)) return ErrorOfHresult(hr);
    if (returned == 0) break;
    WmiObject row;
    {
      Variant cls;
      // __CLASS is read on its own because the enumeration below covers only non-system properties
      // and skips every "__" name.
      if (SUCCEEDED(object->Get(L"__CLASS", 0, &cls.v, nullptr, nullptr)) && cls.v.vt == VT_BSTR) {
        row.class_name = Narrow(cls.v.bstrVal, SysStringLen(cls.v.bstrVal));
      }
    }
    if (SUCCEEDED(object->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY))) {
      for (;;) {
        BSTR name = nullptr;
        Variant value;
        CIMTYPE type = 0;
        // Any result other than WBEM_S_NO_ERROR ends the loop, including WBEM_S_NO_MORE_DATA at
        // the end. In that case no name was handed over, so none is freed.
        if (object->Next(0, &name, &value.v, &type, nullptr) != WBEM_S_NO_ERROR) break;
        row.properties.emplace_back(Narrow(name, SysStringLen(name)), ToValue(value.v, type));
        SysFreeString(name);
      }
      object->EndEnumeration();
    }
    rows->push_back(std::move(row));
  }
  return win::ERROR_SUCCESS;
}

class WinWmiConnection final : public WmiConnection {
 public:
  explicit WinWmiConnection(std::shared_ptr<Connection> c) : connection_(std::move(c)) {}

  // The worker fills its own vector held by a shared_ptr. *rows is replaced only on ERROR_SUCCESS,
  // so a cancelled, timed-out or failed query leaves it as it was.
  Error ExecQuery(Ctx ctx, std::string_view wql, std::vector<WmiObject>* rows) override {
    auto result = std::make_shared<std::vector<WmiObject>>();
    Error e = RunAbandonable(ctx, [c = connection_, result, query = Wide(wql)] {
      ComThread com;
      if (!com.ok()) return ErrorOfHresult(com.hr());
      return Query(c->services.get(), query, result.get());
    });
    if (e == win::ERROR_SUCCESS) *rows = std::move(*result);
    return e;
  }

  Error TerminateProcess(Ctx ctx, uint32_t process_id, uint32_t reason,
                         uint32_t* return_value) override {
    auto result = std::make_shared<uint32_t>(0);
    Error e = RunAbandonable(ctx, [c = connection_, result, process_id, reason] {
      ComThread com;
      if (!com.ok()) return ErrorOfHresult(com.hr());
      std::vector<WmiObject> found;
      const std::wstring id = std::to_wstring(process_id);
      // The process is looked up first, so an unknown id gives ERROR_NOT_FOUND before the class
      // and method are fetched.
      if (Error q = Query(c->services.get(),
                          L"SELECT ProcessId FROM Win32_Process WHERE ProcessId = " + id, &found)) {
        return q;
      }
      if (found.empty()) return win::ERROR_NOT_FOUND;
      ComPtr<IWbemClassObject> cls, in_signature, in_params, out_params;
      Bstr class_name(L"Win32_Process");
      HRESULT hr = c->services->GetObject(class_name.get(), 0, nullptr, cls.put(), nullptr);
      if (FAILED(hr)) return ErrorOfHresult(hr);
      hr = cls->GetMethod(L"Terminate", 0, in_signature.put(), nullptr);
      if (FAILED(hr)) return ErrorOfHresult(hr);
      // When the method has no input signature, in_params stays null and ExecMethod is called
      // without arguments.
      if (in_signature) {
        hr = in_signature->SpawnInstance(0, in_params.put());
        if (FAILED(hr)) return ErrorOfHresult(hr);
        Variant v;
        v.v.vt = VT_I4;
        v.v.lVal = static_cast<LONG>(reason);
        in_params->Put(L"Reason", 0, &v.v, 0);
      }
      // Win32_Process is keyed by Handle, which holds the process id as text: id 1234 gives
      // Win32_Process.Handle="1234".
      Bstr path(L"Win32_Process.Handle=\"" + id + L"\"");
      Bstr method(L"Terminate");
      hr = c->services->ExecMethod(path.get(), method.get(), 0, nullptr, in_params.get(),
                                   out_params.put(), nullptr);
      // WBEM_E_NOT_FOUND here covers a process that ended between the lookup and this call.
      if (hr == static_cast<HRESULT>(WBEM_E_NOT_FOUND)) return win::ERROR_NOT_FOUND;
      if (FAILED(hr)) return ErrorOfHresult(hr);
      Variant ret;
      // ReturnValue is converted in place to VT_UI4. When it is missing or cannot be converted,
      // *return_value receives 0.
      if (out_params && SUCCEEDED(out_params->Get(L"ReturnValue", 0, &ret.v, nullptr, nullptr)) &&
          SUCCEEDED(VariantChangeType(&ret.v, &ret.v, 0, VT_UI4))) {
        *result = ret.v.ulVal;
      }
      return win::ERROR_SUCCESS;
    });
    if (e == win::ERROR_SUCCESS) *return_value = *result;
    return e;
  }

 private:
  std::shared_ptr<Connection> connection_;
};

class WinWmi final : public IWmi {
 public:
  Error Connect(Ctx ctx, std::string_view machine, std::string_view wmi_namespace,
                WmiConnectionPtr* out) override {
    // A namespace containing a NUL character is refused with ERROR_INVALID_PARAMETER before any
    // thread starts.
    if (wmi_namespace.find('\0') != std::string_view::npos) return win::ERROR_INVALID_PARAMETER;
    auto connection = std::make_shared<Connection>();
    connection->remote = !IsLocalMachine(machine);
    std::string ns(wmi_namespace);
    while (!ns.empty() && ns.front() == '\\') ns.erase(0, 1);
    // Leading backslashes of the namespace were dropped above. Machine "\\HOST" with namespace
    // "\root\cimv2" gives \\HOST\root\cimv2, and a local machine gives \\.\root\cimv2.
    const std::wstring resource = L"\\\\" +
        (connection->remote ? Wide(BareMachine(machine)) : std::wstring(L".")) + L"\\" + Wide(ns);
    Error e = RunAbandonable(ctx, [connection, resource] {
      ComThread com;
      if (!com.ok()) return ErrorOfHresult(com.hr());
      ComPtr<IWbemLocator> locator;
      HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWbemLocator, reinterpret_cast<void**>(locator.put()));
      if (FAILED(hr)) return ErrorOfHresult(hr);
      Bstr where(resource);
      // Null user, password and authority make ConnectServer use the caller's own identity. The
      // proxy lands directly in the shared Connection.
      hr = locator->ConnectServer(where.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                  connection->services.put());
      if (FAILED(hr)) return ErrorOfHresult(hr);
      SetImpersonation(connection->services.get());
      return win::ERROR_SUCCESS;
    });
    // The handle is made only after success. An abandoned connect leaves the Connection to the
    // worker's lambda, which releases it when the call ends.
    if (e == win::ERROR_SUCCESS) *out = std::make_unique<WinWmiConnection>(connection);
    return e;
  }
};

}  // namespace

std::unique_ptr<IWmi> CreateWmi() { return std::make_unique<WinWmi>(); }

}  // namespace quorvane::platform::windows
