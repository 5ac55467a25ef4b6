// The class objects the DLL hands out: each makes its mode's transform, and
// live objects and server locks keep the module loaded.
#include <gtest/gtest.h>

#include "platform_error/com_ptr.hpp"
#include "winapi/windows_api.hpp"
#include "x264_mft/com_base.hpp"
#include "x264_mft/h264_encoder_transform.hpp"

namespace {

template <class T>
using Owned = platform_error::ComPtr<T>;

TEST(ClassFactory, MakesItsModesTransformAndCountsWhatKeepsTheModuleLoaded) {
  // Taken before anything is created, so the counts below are compared with whatever other tests
  // left loaded.
  const long at_start = x264_mft::module_references();
  // Each mode gets its own pass, and each pass must bring the count back to at_start, so one pass
  // cannot leak into the next.
  for (bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
    x264_mft::TransformOptions options;
    options.asynchronous = asynchronous;
    Owned<IClassFactory> factory;
    ASSERT_EQ(x264_mft::create_class_factory(options, IID_IClassFactory, factory.put_void()), S_OK);

    Owned<IUnknown> outer;
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, outer.put_void()), S_OK);
    Owned<IMFTransform> transform;
    // A non-null outer object asks for aggregation, which the factory refuses.
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IMFTransform, transform.put_void()),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMFTransform, transform.put_void()), S_OK);
    Owned<IMFAttributes> attributes;
    ASSERT_EQ(transform->GetAttributes(attributes.put()), S_OK);
    // The attribute is read with a default of 0, so the synchronous pass also holds if the
    // transform leaves it unset.
    EXPECT_EQ(MFGetAttributeUINT32(attributes.get(), MF_TRANSFORM_ASYNC, 0),
              asynchronous ? 1u : 0u);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    attributes.reset();
    transform.reset();
    outer.reset();
    factory.reset();
    // Every object is released, so only the lock from LockServer(TRUE) still counts.
    EXPECT_EQ(x264_mft::module_references(), at_start + 1) << "the server lock holds it";
    Owned<IClassFactory> again;
    // The first factory is gone, so the lock is dropped through a new factory.
    ASSERT_EQ(x264_mft::create_class_factory(options, IID_IClassFactory, again.put_void()), S_OK);
    EXPECT_EQ(again->LockServer(FALSE), S_OK);
    again.reset();
    EXPECT_EQ(x264_mft::module_references(), at_start);
  }
}

}  // namespace
