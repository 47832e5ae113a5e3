# Shared compile settings of every target of the project.
option(SANITIZERS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(WERROR "Treat compiler warnings as errors" OFF)
option(CVL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

add_library(cvl_settings INTERFACE)
target_compile_features(cvl_settings INTERFACE cxx_std_20)
target_compile_options(cvl_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wold-style-cast -Woverloaded-virtual -Wnon-virtual-dtor)
target_compile_definitions(cvl_settings INTERFACE
  QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
# Production code spells out every conversion between bytes and text, so no text is read in the
# wrong encoding by accident. Each library of src/ links this privately; tests, whose tables are
# mostly literals, keep Qt's implicit conversions. Production code also builds text with Qt's
# string builder (one allocation per concatenation), keeps const and non-const iterators apart,
# uses nothing that the installed Qt (6.4) marks deprecated (QT_DISABLE_DEPRECATED_BEFORE is
# what Qt 6.4 reads, QT_DISABLE_DEPRECATED_UP_TO what later versions read), and casts away no
# const and no alignment unnoticed.
add_library(cvl_strict_text INTERFACE)
target_compile_definitions(cvl_strict_text INTERFACE QT_NO_CAST_FROM_ASCII QT_NO_CAST_FROM_BYTEARRAY
  QT_USE_QSTRINGBUILDER QT_STRICT_ITERATORS
  QT_DISABLE_DEPRECATED_BEFORE=0x060500 QT_DISABLE_DEPRECATED_UP_TO=0x060400)
# GCC checks alignment on x86-64 only with =strict; clang's plain -Wcast-align always checks.
target_compile_options(cvl_strict_text INTERFACE -Wcast-qual
  $<IF:$<CXX_COMPILER_ID:GNU>,-Wcast-align=strict,-Wcast-align>)
if(WERROR)
  target_compile_options(cvl_settings INTERFACE -Werror)
endif()
if(SANITIZERS)
  target_compile_options(cvl_settings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(cvl_settings INTERFACE -fsanitize=address,undefined)
endif()

# Adds every subfolder of the current source folder that has a CMakeLists.txt, so that each area of
# tests or benchmarks keeps its own list.
function(cvl_add_area_subdirectories)
  file(GLOB areas LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(area IN LISTS areas)
    if(IS_DIRECTORY ${area} AND EXISTS ${area}/CMakeLists.txt)
      add_subdirectory(${area})
    endif()
  endforeach()
endfunction()
