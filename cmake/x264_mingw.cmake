# libx264 for Windows builds: the static library scripts/build_x264_mingw.sh
# installs (build/windows-deps/x264). It gets the target name the Linux build
# gets from pkg_check_modules, PkgConfig::X264, so that code linking x264
# names it the same way on both platforms.
#
# Its x264.pc is read with PKG_CONFIG_LIBDIR set to the prefix alone: the
# host's own x264.pc describes a Linux library. pkg-config runs on every
# configure (no cached answer survives a change of prefix).
set(ZARVIK_X264_PREFIX "" CACHE PATH
    "Windows builds: install prefix of a static libx264 (scripts/build_x264_mingw.sh)")

function(zarvik_x264_pkg_config out_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            "PKG_CONFIG_LIBDIR=${ZARVIK_X264_PREFIX}/lib/pkgconfig" PKG_CONFIG_PATH=
            ${PKG_CONFIG_EXECUTABLE} ${ARGN} x264
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "No usable x264.pc under ZARVIK_X264_PREFIX=${ZARVIK_X264_PREFIX}: ${error}")
  endif()
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

if(ZARVIK_X264_PREFIX AND NOT TARGET PkgConfig::X264)
  find_package(PkgConfig REQUIRED)
  zarvik_x264_pkg_config(x264_libdir --variable=libdir)
  zarvik_x264_pkg_config(x264_includedir --variable=includedir)
  zarvik_x264_pkg_config(x264_link_flags --static --libs-only-l)

  # Linking statically takes what the library itself needs (Libs.private).
  separate_arguments(x264_link_flags UNIX_COMMAND "${x264_link_flags}")
  list(REMOVE_ITEM x264_link_flags -lx264)

  set(x264_library "${x264_libdir}/libx264.a")
  if(NOT EXISTS "${x264_library}")
    message(FATAL_ERROR "No static libx264.a in ${x264_libdir} (ZARVIK_X264_PREFIX=${ZARVIK_X264_PREFIX})")
  endif()

  add_library(PkgConfig::X264 STATIC IMPORTED GLOBAL)
  set_target_properties(PkgConfig::X264 PROPERTIES
    IMPORTED_LOCATION "${x264_library}"
    INTERFACE_INCLUDE_DIRECTORIES "${x264_includedir}"
    INTERFACE_LINK_LIBRARIES "${x264_link_flags}")
  message(STATUS "x264 for Windows: ${x264_library}")
endif()
