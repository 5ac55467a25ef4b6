// The COM core: apartments, object creation through the class registry,
// task memory, BSTR and VARIANT, and thread error information. Names,
// signatures and values follow the published Windows API documentation.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "winapi/com/base_types.hpp"
#include "winapi/com/unknown.hpp"

// --- Apartments ------------------------------------------------------------

// COINIT: only the apartment bit decides the apartment type; the other two
// are hints.
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// First call on a thread: S_OK; a repeat of the same apartment type: S_FALSE
// (each success needs its CoUninitialize); the other type: RPC_E_CHANGED_MODE.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

// --- Object creation ---------------------------------------------------------

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Creates an in-process object of a registered class. Needs COM started on
// the calling thread (CO_E_NOTINITIALIZED otherwise); no aggregation.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);

// The object an in-process server hands out for each of its classes.
struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                   void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};
WINAPI_INTERFACE(IClassFactory, IUnknown, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00,
                 0x00, 0x00, 0x46)

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and its terminator; returns
// the units written, terminator included, or 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// --- Task memory ---------------------------------------------------------------

// Memory that crosses the API boundary (arrays and strings that the callee
// allocates and the caller frees). Each block counts as a live object.
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// --- BSTR ----------------------------------------------------------------------

// A BSTR points at its UTF-16 units; the 32-bit byte length sits just before
// them and a 0 unit follows them. Each BSTR counts as a live object.
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);

// --- VARIANT -------------------------------------------------------------------

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_BYREF = 0x4000;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr HRESULT DISP_E_BADVARTYPE = hresult_from_bits(0x80020008u);

// A tagged value as on Windows: `vt` names the live member of the union.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;        // VT_I8
    LONG lVal;             // VT_I4
    BYTE bVal;             // VT_UI1
    short iVal;            // VT_I2
    FLOAT fltVal;          // VT_R4
    double dblVal;         // VT_R8
    VARIANT_BOOL boolVal;  // VT_BOOL
    HRESULT scode;         // VT_ERROR
    BSTR bstrVal;          // VT_BSTR, owned: VariantClear frees it
    IUnknown* punkVal;     // VT_UNKNOWN, owned: VariantClear releases it
    char cVal;             // VT_I1
    WORD uiVal;            // VT_UI2
    ULONG ulVal;           // VT_UI4
    ULONGLONG ullVal;      // VT_UI8
    INT intVal;            // VT_INT
    UINT uintVal;          // VT_UINT
    void* byref;           // VT_BYREF | x, not owned
  };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANTARG* pvarg);
// Frees an owned BSTR, releases an owned IUnknown and leaves VT_EMPTY.
HRESULT VariantClear(VARIANTARG* pvarg);

// --- Thread error information ------------------------------------------------------

struct IErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) = 0;
};
WINAPI_INTERFACE(IErrorInfo, IUnknown, 0x1CF2B120, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B,
                 0x2B, 0xD1, 0x19)

struct ICreateErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR szSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR szDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR szHelpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dwHelpContext) = 0;
};
WINAPI_INTERFACE(ICreateErrorInfo, IUnknown, 0x22F03340, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00,
                 0x2B, 0x2B, 0xD1, 0x19)

struct IRestrictedErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                    BSTR* restrictedDescription,
                                                    BSTR* capabilitySid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};
WINAPI_INTERFACE(IRestrictedErrorInfo, IUnknown, 0x82BA7092, 0x4C88, 0x427D, 0xA7, 0xBC, 0x16, 0xDD,
                 0x93, 0xFE, 0xB6, 0x7E)

// A new error object; it also answers IErrorInfo.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Replaces the calling thread's error information (nullptr clears it).
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands the thread's error information to the caller and clears it; S_FALSE
// with *pperrinfo == nullptr when there is none.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

// --- Extensions of this layer (tests and built-in classes) ----------------------------

namespace winapi::com {

// Creates one object of a class and queries it for `riid`.
using ClassFactory = std::function<HRESULT(REFIID riid, void** out)>;

// Adds or replaces a class in the registry behind CoCreateInstance.
void register_class(REFCLSID clsid, ClassFactory factory);
// Removes a class; true when it was registered.
bool unregister_class(REFCLSID clsid);

// Registers a class for one scope and puts back what was registered before.
class ScopedClassRegistration {
 public:
  ScopedClassRegistration(REFCLSID clsid, ClassFactory factory);
  ~ScopedClassRegistration();
  ScopedClassRegistration(const ScopedClassRegistration&) = delete;
  ScopedClassRegistration& operator=(const ScopedClassRegistration&) = delete;

 private:
  CLSID clsid_;
  ClassFactory previous_;
};

// Apartment state of the calling thread: how many CoInitializeEx successes
// are still unbalanced (0: COM not started here).
unsigned apartment_depth();

// What an error object made for a test reports; an absent text comes back
// as a null BSTR, an empty one as an empty BSTR.
struct ErrorDetails {
  std::optional<std::u16string> description;
  std::optional<std::u16string> restricted_description;
  std::optional<std::u16string> capability_sid;
  std::optional<std::u16string> reference;
  HRESULT error = S_OK;               // delivered through GetErrorDetails
  HRESULT details_result = S_OK;      // what GetErrorDetails returns
  HRESULT description_result = S_OK;  // what GetDescription returns
};

// An IErrorInfo (one reference, owned by the caller) that also answers
// IRestrictedErrorInfo with `details`.
IErrorInfo* make_restricted_error_info(const ErrorDetails& details);
// A plain IErrorInfo (no IRestrictedErrorInfo) with `description`.
IErrorInfo* make_error_info(std::optional<std::u16string> description);

}  // namespace winapi::com
