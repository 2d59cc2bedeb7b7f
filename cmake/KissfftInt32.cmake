# kissfft with 32-bit integer scalars (FIXED_POINT=32) as the imported target kissfft_int32.
# Debian ships the float build only; scripts/install-deps.sh builds this one from Debian's
# source package into a prefix of the build tree, and is run from here for a tree that has
# none yet. Link no target with both this and Debian's float kissfft: they share symbols.
set(TVO_KISSFFT_INT32_PREFIX "${CMAKE_BINARY_DIR}/_deps/kissfft-int32_t" CACHE PATH
    "Where scripts/install-deps.sh put kissfft's int32_t build")
if(NOT EXISTS "${TVO_KISSFFT_INT32_PREFIX}/lib/pkgconfig/kissfft-int32_t.pc")
  message(STATUS "kissfft int32_t: building it into ${TVO_KISSFFT_INT32_PREFIX}")
  execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/install-deps.sh" --kissfft-int32
                          "${TVO_KISSFFT_INT32_PREFIX}"
                  RESULT_VARIABLE _kissfft_rc)
  if(NOT _kissfft_rc EQUAL 0)
    message(FATAL_ERROR "kissfft int32_t: scripts/install-deps.sh --kissfft-int32 failed")
  endif()
endif()
set(_tvo_pkg_path "$ENV{PKG_CONFIG_PATH}")
set(ENV{PKG_CONFIG_PATH} "${TVO_KISSFFT_INT32_PREFIX}/lib/pkgconfig")
pkg_check_modules(KISSFFT_INT32 REQUIRED IMPORTED_TARGET GLOBAL kissfft-int32_t)
set(ENV{PKG_CONFIG_PATH} "${_tvo_pkg_path}")
add_library(kissfft_int32 ALIAS PkgConfig::KISSFFT_INT32)
