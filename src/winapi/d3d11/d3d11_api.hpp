// Direct3D 11 and DXGI: the device, its immediate context, 2D textures and
// the video processor, declared with their published names, members and
// values. Only the part that the probe and the encoder use is declared;
// every method listed keeps its published signature.
#pragma once

#include "winapi/com/base_types.hpp"
#include "winapi/com/unknown.hpp"

// ---------------------------------------------------------------------------
// DXGI

enum DXGI_FORMAT {
  // The enumerators keep their published numbers, so the gaps between them (28 to 49, for one) are
  // formats this layer does not declare, and a value from code written against the published
  // headers names the same format here. Values must not be renumbered.
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R8G8_UNORM = 49,
  DXGI_FORMAT_R8_UNORM = 61,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
  DXGI_FORMAT_B8G8R8X8_UNORM = 88,
  DXGI_FORMAT_AYUV = 100,
  // NV12 is 8-bit 4:2:0. A full-size Y plane is followed by a plane of interleaved U and V samples
  // at half width and half height. P010 is the same layout with 16-bit samples, and YUY2 is packed
  // 4:2:2.
  DXGI_FORMAT_NV12 = 103,
  DXGI_FORMAT_P010 = 104,
  DXGI_FORMAT_YUY2 = 107,
};

// A rate of 30000/1001 gives about 29.97 frames per second, and 30/1 gives exactly 30.
struct DXGI_RATIONAL {
  UINT Numerator;
  UINT Denominator;
};

// A Count of 1 with a Quality of 0 means one sample per pixel, which is no multisampling.
struct DXGI_SAMPLE_DESC {
  UINT Count;    // samples per pixel
  UINT Quality;  // image quality level
};

// The Adapter in adapter.cpp zero-fills this struct and then sets only Description and
// AdapterLuid, so the PCI ids and all three memory sizes read 0. Its description is copied with
// its NUL by std::copy, which checks no bounds, so the text must stay within 128 characters.
struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];        // the adapter's name, NUL-terminated
  UINT VendorId;                 // PCI vendor
  UINT DeviceId;                 // PCI device
  UINT SubSysId;                 // PCI subsystem
  UINT Revision;                 // PCI revision
  SIZE_T DedicatedVideoMemory;   // bytes not shared with the CPU
  SIZE_T DedicatedSystemMemory;  // bytes of system memory reserved for the adapter
  SIZE_T SharedSystemMemory;     // bytes of system memory the adapter may share
  LUID AdapterLuid;              // identifies the adapter until the system restarts
};

// IDXGIObject declares no methods of its own here. It exists so that IDXGIAdapter and IDXGIDevice
// can name it as their base in WINAPI_INTERFACE, which gives QueryInterface the chain
// IDXGIAdapter, IDXGIObject, IUnknown.
struct IDXGIObject : public IUnknown {};
// This is implemented by the Adapter class of adapter.cpp, which make_machine_adapter returns with
// one reference.
struct IDXGIAdapter : public IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) = 0;
};
// The DXGI view of a Direct3D 11 device (QueryInterface on the device).
struct IDXGIDevice : public IDXGIObject {
  // By COM convention the adapter comes back with a reference the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** pAdapter) = 0;
};

// Each WINAPI_INTERFACE line specializes InterfaceTraits and defines IID_<name>. At static
// initialization it also registers the name for the QueryInterface call log. The GUID arguments
// are the published identifiers as they stand, and __uuidof yields exactly these values.
WINAPI_INTERFACE(IDXGIObject, IUnknown, 0xaec22fb8, 0x76f3, 0x4639, 0x9b, 0xe0, 0x28, 0xeb, 0x43,
                 0xa6, 0x7a, 0x2e)
WINAPI_INTERFACE(IDXGIAdapter, IDXGIObject, 0x2411e7e1, 0x12ac, 0x4ccf, 0xbd, 0x14, 0x97, 0x98,
                 0xe8, 0x53, 0x4d, 0xc0)
WINAPI_INTERFACE(IDXGIDevice, IDXGIObject, 0x54ec77fa, 0x1377, 0x44e6, 0x8c, 0x32, 0x88, 0xfd, 0x5f,
                 0x44, 0xc8, 0x4c)

// ---------------------------------------------------------------------------
// Device creation

enum D3D_DRIVER_TYPE {
  // D3D11CreateDevice takes D3D_DRIVER_TYPE_UNKNOWN whenever pAdapter is not null; the adapter
  // then decides which driver is used.
  D3D_DRIVER_TYPE_UNKNOWN = 0,
  D3D_DRIVER_TYPE_HARDWARE = 1,
  D3D_DRIVER_TYPE_REFERENCE = 2,
  D3D_DRIVER_TYPE_NULL = 3,
  D3D_DRIVER_TYPE_SOFTWARE = 4,
  D3D_DRIVER_TYPE_WARP = 5,
};

// The major version sits in bits 12 to 15 and the minor version in bits 8 to 11, so 0xb100 is
// 11.1. Higher levels compare greater, which lets callers order a pFeatureLevels array from
// highest to lowest.
enum D3D_FEATURE_LEVEL {
  D3D_FEATURE_LEVEL_9_1 = 0x9100,
  D3D_FEATURE_LEVEL_9_2 = 0x9200,
  D3D_FEATURE_LEVEL_9_3 = 0x9300,
  D3D_FEATURE_LEVEL_10_0 = 0xa000,
  D3D_FEATURE_LEVEL_10_1 = 0xa100,
  D3D_FEATURE_LEVEL_11_0 = 0xb000,
  D3D_FEATURE_LEVEL_11_1 = 0xb100,
  D3D_FEATURE_LEVEL_12_0 = 0xc000,
  D3D_FEATURE_LEVEL_12_1 = 0xc100,
};

// These bits are ORed into the Flags of D3D11CreateDevice. VIDEO_SUPPORT is the flag a device
// needs before it can hand out the video device and video context interfaces. DEBUG asks for the
// debug layer, which this platform reports as DXGI_ERROR_SDK_COMPONENT_MISSING.
enum D3D11_CREATE_DEVICE_FLAG {
  D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1,
  D3D11_CREATE_DEVICE_DEBUG = 0x2,
  D3D11_CREATE_DEVICE_SWITCH_TO_REF = 0x4,
  D3D11_CREATE_DEVICE_PREVENT_INTERNAL_THREADING_OPTIMIZATIONS = 0x8,
  D3D11_CREATE_DEVICE_BGRA_SUPPORT = 0x20,
  D3D11_CREATE_DEVICE_DEBUGGABLE = 0x40,
  D3D11_CREATE_DEVICE_PREVENT_ALTERING_LAYER_SETTINGS_FROM_REGISTRY = 0x80,
  D3D11_CREATE_DEVICE_DISABLE_GPU_TIMEOUT = 0x100,
  D3D11_CREATE_DEVICE_VIDEO_SUPPORT = 0x800,
};

// This is the value callers pass as SDKVersion to D3D11CreateDevice.
inline constexpr UINT D3D11_SDK_VERSION = 7;

// The debug layer is not installed on this platform.
inline constexpr HRESULT DXGI_ERROR_SDK_COMPONENT_MISSING = hresult_from_bits(0x887A002Du);

// ---------------------------------------------------------------------------
// Resources

enum D3D11_USAGE {
  // Only STAGING resources with CPU access can be mapped. To read frames back, a DEFAULT texture
  // is copied into a staging one with CopySubresourceRegion, and the staging texture is then
  // mapped for reading.
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
};

// Bits are combined in BindFlags. For example, RENDER_TARGET with SHADER_RESOURCE gives 0x28.
enum D3D11_BIND_FLAG {
  D3D11_BIND_VERTEX_BUFFER = 0x1,
  D3D11_BIND_INDEX_BUFFER = 0x2,
  D3D11_BIND_CONSTANT_BUFFER = 0x4,
  D3D11_BIND_SHADER_RESOURCE = 0x8,
  D3D11_BIND_STREAM_OUTPUT = 0x10,
  D3D11_BIND_RENDER_TARGET = 0x20,
  D3D11_BIND_DEPTH_STENCIL = 0x40,
  D3D11_BIND_UNORDERED_ACCESS = 0x80,
  D3D11_BIND_DECODER = 0x200,
  D3D11_BIND_VIDEO_ENCODER = 0x400,
};

// These bits start at 0x10000, clear of every bind flag, and go in CPUAccessFlags rather than
// BindFlags. A readback staging texture sets READ.
enum D3D11_CPU_ACCESS_FLAG {
  D3D11_CPU_ACCESS_WRITE = 0x10000,
  D3D11_CPU_ACCESS_READ = 0x20000,
};

// GetType on an ID3D11Texture2D reports D3D11_RESOURCE_DIMENSION_TEXTURE2D.
enum D3D11_RESOURCE_DIMENSION {
  D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

// NV12 and P010 textures need an even Width and Height, because their chroma plane has half as
// many rows and columns.
struct D3D11_TEXTURE2D_DESC {
  UINT Width;      // pixels
  UINT Height;     // pixels
  UINT MipLevels;  // 1 here: no mipmaps
  UINT ArraySize;  // textures in the array
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;  // multisampling
  D3D11_USAGE Usage;
  UINT BindFlags;       // D3D11_BIND_FLAG bits
  UINT CPUAccessFlags;  // D3D11_CPU_ACCESS_FLAG bits
  UINT MiscFlags;       // D3D11_RESOURCE_MISC_FLAG bits
};

// For a 1280-pixel row of B8G8R8A8 the pitch is at least 5120 bytes. An NV12 frame 720 rows high
// has 720 Y rows followed by 360 UV rows, both at the same pitch.
struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem;    // first byte of the initial pixels
  UINT SysMemPitch;       // bytes from one row to the next
  UINT SysMemSlicePitch;  // bytes from one depth slice to the next (3D only)
};

// How Map gives the CPU a subresource.
enum D3D11_MAP {
  // READ suits a staging texture being read back. WRITE_DISCARD and WRITE_NO_OVERWRITE apply to
  // dynamic resources.
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  D3D11_MAP_WRITE_DISCARD = 4,
  D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

// What Map hands out: the first byte and the distances between rows and
// depth slices, in bytes.
struct D3D11_MAPPED_SUBRESOURCE {
  // RowPitch may exceed the row's pixel bytes, so rows are stepped by RowPitch and never by width
  // times bytes per pixel. pData is valid only until the matching Unmap.
  void* pData;
  UINT RowPitch;
  UINT DepthPitch;
};

// A region in pixels; right, bottom and back are one past the last.
struct D3D11_BOX {
  // A box with left 0 and right 640 spans 640 pixels. For a 2D texture, front is 0 and back is 1.
  UINT left;
  UINT top;
  UINT front;
  UINT right;
  UINT bottom;
  UINT back;
};

// ---------------------------------------------------------------------------
// Video processing

enum D3D11_VIDEO_FRAME_FORMAT {
  // The probe and the encoder feed whole frames, for which PROGRESSIVE is the value.
  D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE = 0,
  D3D11_VIDEO_FRAME_FORMAT_INTERLACED_TOP_FIELD_FIRST = 1,
  D3D11_VIDEO_FRAME_FORMAT_INTERLACED_BOTTOM_FIELD_FIRST = 2,
};

enum D3D11_VIDEO_USAGE {
  D3D11_VIDEO_USAGE_PLAYBACK_NORMAL = 0,
  D3D11_VIDEO_USAGE_OPTIMAL_SPEED = 1,
  D3D11_VIDEO_USAGE_OPTIMAL_QUALITY = 2,
};

// These bits come back in pFlags from CheckVideoProcessorFormat. A format can be read and written
// only if both INPUT and OUTPUT are set.
enum D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT {
  D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT = 0x1,
  D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT = 0x2,
};

// CreateVideoProcessorEnumerator takes this description. GetVideoProcessorContentDesc and
// GetContentDesc later hand it back.
struct D3D11_VIDEO_PROCESSOR_CONTENT_DESC {
  D3D11_VIDEO_FRAME_FORMAT InputFrameFormat;
  DXGI_RATIONAL InputFrameRate;   // frames per second
  UINT InputWidth;                // pixels
  UINT InputHeight;               // pixels
  DXGI_RATIONAL OutputFrameRate;  // frames per second
  UINT OutputWidth;               // pixels
  UINT OutputHeight;              // pixels
  D3D11_VIDEO_USAGE Usage;
};

enum D3D11_VPIV_DIMENSION {
  D3D11_VPIV_DIMENSION_UNKNOWN = 0,
  D3D11_VPIV_DIMENSION_TEXTURE2D = 1,
};

// MipSlice and ArraySlice pick the one subresource of the texture that the input view reads.
struct D3D11_TEX2D_VPIV {
  UINT MipSlice;
  UINT ArraySlice;
};

// ViewDimension tells which union member is meaningful; D3D11_VPIV_DIMENSION_TEXTURE2D selects
// Texture2D.
struct D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC {
  UINT FourCC;  // 0: the texture's own format
  D3D11_VPIV_DIMENSION ViewDimension;
  union {
    D3D11_TEX2D_VPIV Texture2D;
  };
};

enum D3D11_VPOV_DIMENSION {
  D3D11_VPOV_DIMENSION_UNKNOWN = 0,
  D3D11_VPOV_DIMENSION_TEXTURE2D = 1,
  D3D11_VPOV_DIMENSION_TEXTURE2DARRAY = 2,
};

struct D3D11_TEX2D_VPOV {
  UINT MipSlice;
};

struct D3D11_TEX2D_ARRAY_VPOV {
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
};

// With TEXTURE2D, Texture2D is meaningful. With TEXTURE2DARRAY, Texture2DArray is meaningful and
// covers ArraySize slices starting at FirstArraySlice.
struct D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC {
  D3D11_VPOV_DIMENSION ViewDimension;
  union {
    D3D11_TEX2D_VPOV Texture2D;
    D3D11_TEX2D_ARRAY_VPOV Texture2DArray;
  };
};

struct ID3D11VideoProcessorInputView;

// VideoProcessorBlt receives one entry per input stream. PastFrames and FutureFrames give the
// lengths of ppPastSurfaces and ppFutureSurfaces. The Right members are the second view of stereo
// content, and a progressive mono stream leaves them null.
struct D3D11_VIDEO_PROCESSOR_STREAM {
  BOOL Enable;
  UINT OutputIndex;
  UINT InputFrameOrField;
  UINT PastFrames;
  UINT FutureFrames;
  ID3D11VideoProcessorInputView** ppPastSurfaces;
  ID3D11VideoProcessorInputView* pInputSurface;
  ID3D11VideoProcessorInputView** ppFutureSurfaces;
  ID3D11VideoProcessorInputView** ppPastSurfacesRight;
  ID3D11VideoProcessorInputView* pInputSurfaceRight;
  ID3D11VideoProcessorInputView** ppFutureSurfacesRight;
};

// ---------------------------------------------------------------------------
// Interfaces

struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11VideoProcessorEnumerator;
struct ID3D11VideoProcessor;
struct ID3D11VideoProcessorOutputView;

// By COM convention GetDevice adds a reference to the device it returns, which the caller
// releases.
struct ID3D11DeviceChild : public IUnknown {
  virtual void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) = 0;
};

struct ID3D11Resource : public ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* pResourceDimension) = 0;
};

struct ID3D11Texture2D : public ID3D11Resource {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) = 0;
};

struct ID3D11View : public ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetResource(ID3D11Resource** ppResource) = 0;
};

struct ID3D11Device : public IUnknown {
  // A null pInitialData leaves the contents undefined. Otherwise pInitialData supplies one
  // D3D11_SUBRESOURCE_DATA per subresource, which is ArraySize entries when MipLevels is 1.
  virtual HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                                    const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                    ID3D11Texture2D** ppTexture2D) = 0;
  virtual D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() = 0;
  virtual UINT STDMETHODCALLTYPE GetCreationFlags() = 0;
  // The context comes back with a reference added, as with GetDevice.
  virtual void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) = 0;
};

struct ID3D11DeviceContext : public ID3D11DeviceChild {
  // This works only on resources without CPU access. SrcRowPitch is the source's bytes per row,
  // and pDstBox null overwrites the whole subresource.
  virtual void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource,
                                                   UINT DstSubresource, const D3D11_BOX* pDstBox,
                                                   const void* pSrcData, UINT SrcRowPitch,
                                                   UINT SrcDepthPitch) = 0;
  // Flush submits queued commands and waits for none of them to finish.
  virtual void STDMETHODCALLTYPE Flush() = 0;
  // Copies a region of one subresource into another of the same format; a
  // null box copies the whole source.
  virtual void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource,
                                                       UINT DstSubresource, UINT DstX, UINT DstY,
                                                       UINT DstZ, ID3D11Resource* pSrcResource,
                                                       UINT SrcSubresource,
                                                       const D3D11_BOX* pSrcBox) = 0;
  // Only resources made with CPU access (staging textures) can be mapped.
  virtual HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource,
                                        D3D11_MAP MapType, UINT MapFlags,
                                        D3D11_MAPPED_SUBRESOURCE* pMappedResource) = 0;
  // Unmap pairs with a successful Map of the same Subresource, and pData from that Map must not be
  // used afterwards.
  virtual void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) = 0;
};

// Enter and Leave bracket use of the immediate context from several threads.
// SetMultithreadProtected returns the setting that was in effect before the call.
struct ID3D11Multithread : public IUnknown {
  virtual void STDMETHODCALLTYPE Enter() = 0;
  virtual void STDMETHODCALLTYPE Leave() = 0;
  virtual BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL bMTProtect) = 0;
  virtual BOOL STDMETHODCALLTYPE GetMultithreadProtected() = 0;
};

// One enumerator is built from a content description. It both answers format queries and is passed
// to every video processor and view that works with that content.
struct ID3D11VideoProcessorEnumerator : public ID3D11DeviceChild {
  virtual HRESULT STDMETHODCALLTYPE
  GetVideoProcessorContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pContentDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckVideoProcessorFormat(DXGI_FORMAT Format, UINT* pFlags) = 0;
};

struct ID3D11VideoProcessor : public ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc) = 0;
};

struct ID3D11VideoProcessorInputView : public ID3D11View {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* pDesc) = 0;
};

struct ID3D11VideoProcessorOutputView : public ID3D11View {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* pDesc) = 0;
};

struct ID3D11VideoDevice : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(
      const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc, ID3D11VideoProcessorEnumerator** ppEnum) = 0;
  // RateConversionIndex selects a rate-conversion capability of the enumerator; 0 is the first
  // one.
  virtual HRESULT STDMETHODCALLTYPE
  CreateVideoProcessor(ID3D11VideoProcessorEnumerator* pEnum, UINT RateConversionIndex,
                       ID3D11VideoProcessor** ppVideoProcessor) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  CreateVideoProcessorInputView(ID3D11Resource* pResource, ID3D11VideoProcessorEnumerator* pEnum,
                                const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* pDesc,
                                ID3D11VideoProcessorInputView** ppVPIView) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  CreateVideoProcessorOutputView(ID3D11Resource* pResource, ID3D11VideoProcessorEnumerator* pEnum,
                                 const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* pDesc,
                                 ID3D11VideoProcessorOutputView** ppVPOView) = 0;
};

struct ID3D11VideoContext : public ID3D11DeviceChild {
  // OutputFrame indexes the output frame, and pStreams must hold StreamCount entries. Each enabled
  // entry is drawn into pView.
  virtual HRESULT STDMETHODCALLTYPE VideoProcessorBlt(
      ID3D11VideoProcessor* pVideoProcessor, ID3D11VideoProcessorOutputView* pView,
      UINT OutputFrame, UINT StreamCount, const D3D11_VIDEO_PROCESSOR_STREAM* pStreams) = 0;
};

// These are the published identifiers of the device-side interfaces. Their Base arguments follow
// the struct inheritance declared above.
WINAPI_INTERFACE(ID3D11DeviceChild, IUnknown, 0x1841e5c8, 0x16b0, 0x489b, 0xbc, 0xc8, 0x44, 0xcf,
                 0xb0, 0xd5, 0xde, 0xae)
WINAPI_INTERFACE(ID3D11Resource, ID3D11DeviceChild, 0xdc8e63f3, 0xd12b, 0x4952, 0xb4, 0x7b, 0x5e,
                 0x45, 0x02, 0x6a, 0x86, 0x2d)
WINAPI_INTERFACE(ID3D11Texture2D, ID3D11Resource, 0x6f15aaf2, 0xd208, 0x4e89, 0x9a, 0xb4, 0x48,
                 0x95, 0x35, 0xd3, 0x4f, 0x9c)
WINAPI_INTERFACE(ID3D11View, ID3D11DeviceChild, 0x839d1216, 0xbb2e, 0x412b, 0xb7, 0xf4, 0xa9, 0xdb,
                 0xeb, 0xe0, 0x8e, 0xd1)
WINAPI_INTERFACE(ID3D11Device, IUnknown, 0xdb6f6ddb, 0xac77, 0x4e88, 0x82, 0x53, 0x81, 0x9d, 0xf9,
                 0xbb, 0xf1, 0x40)
WINAPI_INTERFACE(ID3D11DeviceContext, ID3D11DeviceChild, 0xc0bfa96c, 0xe089, 0x44fb, 0x8e, 0xaf,
                 0x26, 0xf8, 0x79, 0x61, 0x90, 0xda)
WINAPI_INTERFACE(ID3D11Multithread, IUnknown, 0x9b7e4e00, 0x342c, 0x4106, 0xa1, 0x9f, 0x4f, 0x27,
                 0x04, 0xf6, 0x89, 0xf0)
WINAPI_INTERFACE(ID3D11VideoProcessorEnumerator, ID3D11DeviceChild, 0x31627037, 0x53ab, 0x4200,
                 0x90, 0x61, 0x05, 0xfa, 0xa9, 0xab, 0x45, 0xf9)
WINAPI_INTERFACE(ID3D11VideoProcessor, ID3D11DeviceChild, 0x1d7b0652, 0x185f, 0x41c6, 0x85, 0xce,
                 0x0c, 0x5b, 0xe3, 0xd4, 0xae, 0x6c)
WINAPI_INTERFACE(ID3D11VideoProcessorInputView, ID3D11View, 0x11ec5a5f, 0x51dc, 0x4945, 0xab, 0x34,
                 0x6e, 0x8c, 0x21, 0x30, 0x0e, 0xa5)
WINAPI_INTERFACE(ID3D11VideoProcessorOutputView, ID3D11View, 0xa048285e, 0x25a9, 0x4527, 0xbd, 0x93,
                 0xd6, 0x8b, 0x68, 0xc4, 0x42, 0x54)
WINAPI_INTERFACE(ID3D11VideoDevice, IUnknown, 0x10ec4d5b, 0x975a, 0x4689, 0xb9, 0xe4, 0xd0, 0xaa,
                 0xc3, 0x0f, 0xe3, 0x33)
WINAPI_INTERFACE(ID3D11VideoContext, ID3D11DeviceChild, 0x61f21c45, 0x3c0e, 0x4a74, 0x9c, 0xea,
                 0x67, 0x10, 0x0d, 0x9a, 0xd5, 0xe4)

// ---------------------------------------------------------------------------
// Functions

STDAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software,
                         UINT Flags, const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels,
                         UINT SDKVersion, ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                         ID3D11DeviceContext** ppImmediateContext);
